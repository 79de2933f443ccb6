#include "calendar/tehran_zone.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "absl/base/config.h"
#include "absl/time/internal/cctz/include/cctz/zone_info_source.h"

namespace solvarine {
namespace embedded {
extern const std::string_view kTehranTzif;
}

absl::TimeZone reminderZone() {
  static const absl::TimeZone kZone = [] {
    absl::TimeZone tz;
    if (absl::LoadTimeZone("Asia/Tehran", &tz)) return tz;
    return absl::FixedTimeZone(12600);
  }();
  return kZone;
}

ZonedTime localTehranDate(absl::Time now) { return {now, reminderZone()}; }

}  // namespace solvarine

// Abseil loads zones through a factory that programs may replace. Ours asks the default
// (machine zoneinfo, honouring TZDIR) first and serves the compiled-in rules for Asia/Tehran
// only when the machine has none, so an up-to-date system database always wins.
namespace absl {
ABSL_NAMESPACE_BEGIN
namespace time_internal {
namespace cctz_extension {
namespace {

class EmbeddedZoneSource : public cctz::ZoneInfoSource {
 public:
  explicit EmbeddedZoneSource(std::string_view data) : data_(data) {}
  size_t Read(void* ptr, size_t size) override {
    size = std::min(size, data_.size());
    std::memcpy(ptr, data_.data(), size);
    data_.remove_prefix(size);
    return size;
  }
  int Skip(size_t offset) override {
    if (offset > data_.size()) return -1;
    data_.remove_prefix(offset);
    return 0;
  }
  std::string Version() const override { return "embedded"; }

 private:
  std::string_view data_;
};

std::unique_ptr<cctz::ZoneInfoSource> embeddedFallbackFactory(
    const std::string& name,
    const std::function<std::unique_ptr<cctz::ZoneInfoSource>(const std::string&)>& fallback) {
  auto source = fallback(name);
  if (!source && name == "Asia/Tehran") {
    source = std::make_unique<EmbeddedZoneSource>(solvarine::embedded::kTehranTzif);
  }
  return source;
}

}  // namespace

ZoneInfoSourceFactory zone_info_source_factory = embeddedFallbackFactory;

}  // namespace cctz_extension
}  // namespace time_internal
ABSL_NAMESPACE_END
}  // namespace absl
