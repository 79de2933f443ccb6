// "refresh": fresh quotes and catalogue entries from the service, outside the live feed.
#include "bridge/bridge.h"

namespace solvarine {

Result<Value> bridge::methodRefresh(const Context& ctx, const command&) {
  if (fixture) return snapshot();
  std::shared_ptr<const Settings> s;
  {
    std::lock_guard lock(mu);
    s = settings;
  }
  auto reply = api.prices(ctx, s->Source, s->Assets);
  if (!reply) return std::unexpected(reply.error());
  // The catalogue stays merged even if accept refuses the quotes; no "catalog" event here,
  // the front end reads the catalogue from the snapshot this returns.
  mergeReceivedCatalog(reply->Catalog);
  // accept writes "rates" now, so the event precedes this command's response.
  if (auto accepted = accept(streamMessage{"snapshot", s->Source, "", "", std::move(reply->Items)}, *s);
      !accepted) {
    return std::unexpected(accepted.error());
  }
  return snapshot();
}

}  // namespace solvarine
