// What a stream connection needs from the service: a ticket, the proof that this device asked
// for it, and the TLS connection the stream speaks over.
#include "json/object.h"
#include "service/api.h"

namespace solvarine {

Result<ticketReply> API::streamTicket(const Context& ctx, const std::string& source,
                                      const std::vector<std::string>& assets) {
  Object body;
  body.set("source", source).set("assets", assets);
  ticketReply ticket;
  if (auto sent = post(ctx, kStreamTicket, body, ticket); !sent) return std::unexpected(sent.error());
  return ticket;
}

Result<std::string> API::ticketProof(const std::string& ticket, const std::string& source) const {
  // Signed with a copy: the lock is held while the identity is copied, not while signing.
  return sign(currentIdentity(), streamProofText(ticket, source));
}

Result<std::unique_ptr<tlsConnection>> API::openConnection(const Context& ctx,
                                                          std::chrono::milliseconds timeout) const {
  if (!hostValid_) return fail("invalid service host");
  return client_->connect(ctx, host_, timeout);
}

}  // namespace solvarine
