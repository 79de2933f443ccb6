#pragma once
// How incoming quotes are judged: whether one is recent enough to rely on, which prices moved
// since the previous batch, and which alert limits were crossed. Pure functions; the caller
// passes the time so a fake clock drives them in tests.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "market/records.h"
#include "settings/settings.h"

namespace solvarine {

// True when the quote has a valid price, is not marked stale by the service, was observed no
// more than kFutureTolerance after `now`, and is no older than its own window or else the
// source's (both in settings/price_sources.h).
bool rateFresh(std::string_view source, absl::Time now, const Rate& rate);

// Asset id -> -1 (fell) or +1 (rose) for each incoming quote that is fresh, observed strictly
// later than the previous quote of the same id, and priced differently. "tether" is compared
// by its "toman_price", every other asset by its "price".
std::map<std::string, int64_t> priceMovements(const std::vector<Rate>& previous,
                                              const std::vector<Rate>& incoming,
                                              std::string_view source, absl::Time now);

// The threshold crossings of the incoming quotes against the previous ones, in incoming order;
// empty when the settings' alerts are off. Names follow the settings' language.
std::vector<AlertEvent> crossingAlerts(const std::vector<Rate>& previous,
                                       const std::vector<Rate>& incoming, const Settings& settings,
                                       absl::Time now);

}  // namespace solvarine
