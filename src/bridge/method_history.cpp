// "history": the daily prices of one asset from the current settings' price source.
#include "bridge/methods.h"

namespace solvarine {
namespace {

struct historyParams {
  std::string Asset;
  int64_t Days = 0;  // absent counts as 0, which no period allows
};

}  // namespace

template <>
struct JsonRecord<historyParams> {
  static constexpr auto fields =
      std::make_tuple(field("asset", &historyParams::Asset), field("days", &historyParams::Days));
};

Result<Value> methodHistory(const methodContext& m, const command& c) {
  historyParams params;
  if (auto decoded = decodeParams(c, params); !decoded) return std::unexpected(decoded.error());
  const std::string source = m.settings()->Source;
  // The state lock is free while the service answers, so events keep flowing.
  auto days = m.service().history(m.ctx(), source, params.Asset, params.Days);
  if (!days) return std::unexpected(days.error());
  return Value(std::move(*days));
}

}  // namespace solvarine
