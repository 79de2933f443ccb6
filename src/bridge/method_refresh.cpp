// "refresh": fresh quotes and catalogue entries from the service, outside the live feed.
#include "bridge/methods.h"

namespace solvarine {

Result<Value> methodRefresh(const methodContext& m, const command&) {
  if (m.fixture()) return m.snapshot();
  std::shared_ptr<const Settings> s = m.settings();
  auto reply = m.service().prices(m.ctx(), s->Source, s->Assets);
  if (!reply) return std::unexpected(reply.error());
  // The catalogue stays merged even if accept refuses the quotes; no "catalog" event here,
  // the front end reads the catalogue from the snapshot this returns.
  m.mergeCatalog(reply->Catalog);
  // accept writes "rates" now, so the event precedes this command's response.
  if (auto accepted = m.accept(fetchedQuotes{s->Source, std::move(reply->Items)}, *s); !accepted) {
    return std::unexpected(accepted.error());
  }
  return m.snapshot();
}

}  // namespace solvarine
