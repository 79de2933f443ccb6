#include "bridge/bridge.h"

#include <unistd.h>

#include <cerrno>

#include "calendar/jalali.h"
#include "calendar/tehran_zone.h"
#include "prayer/cities.h"
#include "settings/themes.h"

namespace solvarine {
namespace {

void writeStdout(std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the front end went away; the line is lost
    line.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

bridge::bridge(std::string dir, bool fixture, BridgeOptions options)
    : api(options.serviceHost, options.clock),
      dir(std::move(dir)),
      serviceHost(options.serviceHost),
      fixture(fixture),
      clock(std::move(options.clock)),
      fetchPrices(options.prices ? std::move(options.prices) : [this](const Context& ctx,
                                                                      const std::string& source,
                                                                      const std::vector<std::string>& ids)
                                                                   -> Result<std::vector<Rate>> {
        Settings asked;
        asked.Source = source;
        asked.Assets = ids;
        auto reply = api.prices(ctx, asked);
        if (!reply) return std::unexpected(reply.error());
        return std::move(reply->Items);
      }),
      feedTimes(std::move(options.feed)),
      sink_(options.sink ? std::move(options.sink) : LineSink(writeStdout)) {}

void bridge::write(const Value& v) {
  std::lock_guard lock(output);
  auto line = encodeJSON(v);
  if (!line) return;
  line->push_back('\n');
  sink_(*line);
}

Object bridge::snapshot() {
  absl::Time now = clock();
  std::lock_guard lock(mu);
  Object o;
  o.set("version", std::string(kVersion))
      .set("settings", settings)
      .set("catalog", catalog)
      .set("rates", rates)
      .set("connected", connected)
      .set("date", formatDate(localTehranDate(now), settings->Calendar, settings->Language))
      .set("reminders", sharedItems(reminders))
      .set("cities", std::cref(prayerCities()))
      .set("themes", themeIDs())
      .set("theme_names", themeNames(settings->Language));
  return o;
}

}  // namespace solvarine
