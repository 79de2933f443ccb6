/*
 * Builds the canned replies and stream answers that tests queue up, and passes the public calls on
 * to a shared state object and a server behind one pointer. Scripts, quotes, faults and device
 * changes go into the state, and recorded requests and streams are read back from it. Controls for
 * open streams become Outgoing messages handed to the state together with a stream id, where
 * kAllStreams addresses every open one. The server is asked directly only for its port.
 */
#include "fake_market.h"

#include "market_state.h"
#include "server.h"

namespace solvarine::fake {

// The payload goes under a single "data" key, so a test passes just the inner object. The fields
// left out of the braces keep their defaults, so the reply has no delay and does not hang up.
Reply Reply::data(const Json& data) { return Reply{200, {}, dumpJson(Json{{"data", data}})}; }

Reply Reply::error(int status, std::string retryAfter) {
  Reply r{status, {}, R"({"error":"scripted"})"};
  // An empty value adds no header at all, which lets a test tell "no Retry-After" apart from a
  // header with a blank value.
  if (!retryAfter.empty()) r.headers.emplace_back("Retry-After", std::move(retryAfter));
  return r;
}

Reply Reply::raw(int status, std::string body) { return Reply{status, {}, std::move(body)}; }

Reply Reply::hangUpAfter(std::chrono::milliseconds delay) {
  Reply r;
  r.delay = delay;
  r.hangUp = true;
  return r;
}

// Unlike the other builders this one sets no answer of its own: passThrough asks for the normal
// one, so status and body keep their defaults.
Reply Reply::delayed(std::chrono::milliseconds delay) {
  Reply r;
  r.delay = delay;
  r.passThrough = true;
  return r;
}

// Having a value in refuseStatus is what makes the script a refusal; the number is just the status
// to send.
StreamScript StreamScript::refuse(int status, Headers headers) {
  StreamScript s;
  s.refuseStatus = status;
  s.headers = std::move(headers);
  return s;
}

// The optional is filled even for "", so selecting("") means "select none", while a script that
// never sets the field still gets "market.v1".
StreamScript StreamScript::selecting(std::string subprotocol) {
  StreamScript s;
  s.subprotocol = std::move(subprotocol);
  return s;
}

StreamScript StreamScript::withoutSnapshot() {
  StreamScript s;
  s.skipSnapshot = true;
  return s;
}

// The state is declared first so that it outlives the server, whose sessions report to it
// while they are torn down.
struct FakeMarket::Impl {
  // Members are built in declaration order, so the state is ready before the server receives it.
  // The options are read by all three, which is why they are passed as const and the certificate
  // data is copied.
  explicit Impl(const Options& options) : state(options), server(state, options), pki(options.pki) {}
  MarketState state;
  Server server;
  TestPki pki;
};

FakeMarket::FakeMarket(Options options) : impl_(std::make_unique<Impl>(options)) {}
// Defaulted here rather than in the header because unique_ptr needs the complete Impl to delete
// it. Members go in reverse order: pki, server, then state.
FakeMarket::~FakeMarket() = default;

// The server knows the real port; the one in Options may be 0, which asks for a free one.
uint16_t FakeMarket::port() const { return impl_->server.port(); }
std::string FakeMarket::host() const { return impl_->state.host(); }
std::string FakeMarket::baseUrl() const { return "https://" + host() + std::string(kApiPrefix); }
// The reference points into Impl, so it is valid only while this FakeMarket lives.
const TestPki& FakeMarket::pki() const { return impl_->pki; }

void FakeMarket::script(std::string_view path, Reply reply) { impl_->state.script(path, std::move(reply)); }
void FakeMarket::scriptStream(StreamScript script) { impl_->state.scriptStream(std::move(script)); }
void FakeMarket::clearScripts() { impl_->state.clearScripts(); }
void FakeMarket::setFaults(Faults faults) { impl_->state.setFaults(std::move(faults)); }

void FakeMarket::setQuote(std::string_view source, Rate rate) {
  // The braces make a one-element vector, so a single quote takes the same path as a batch.
  impl_->state.setQuotes(source, {std::move(rate)});
}
void FakeMarket::setQuotes(std::string_view source, std::vector<Rate> rates) {
  impl_->state.setQuotes(source, std::move(rates));
}
void FakeMarket::clearQuotes() { impl_->state.clearQuotes(); }
std::optional<Rate> FakeMarket::quote(std::string_view source, std::string_view id) const {
  return impl_->state.quote(source, id);
}
void FakeMarket::setCatalog(std::vector<CatalogItem> catalog) { impl_->state.setCatalog(std::move(catalog)); }
void FakeMarket::setHistory(std::string_view asset, std::vector<HistoryDay> days) {
  impl_->state.setHistory(asset, std::move(days));
}
void FakeMarket::setAnnouncements(std::vector<NewsItem> items) {
  impl_->state.setAnnouncements(std::move(items));
}
void FakeMarket::setArticle(Article article) { impl_->state.setArticle(std::move(article)); }
void FakeMarket::setEnrollLifetime(std::chrono::seconds lifetime) {
  impl_->state.setEnrollLifetime(lifetime);
}
void FakeMarket::setClock(Clock clock) { impl_->state.setClock(std::move(clock)); }
std::chrono::system_clock::time_point FakeMarket::now() const { return impl_->state.now(); }

std::vector<std::string> FakeMarket::devices() const { return impl_->state.devices(); }
void FakeMarket::rejectNextSigned(int count, std::string deviceId) {
  impl_->state.rejectNextSigned(count, std::move(deviceId));
}
void FakeMarket::expireDevices() { impl_->state.expireDevices(); }
void FakeMarket::forgetDevices() { impl_->state.forgetDevices(); }

std::vector<Request> FakeMarket::requests(std::string_view path) const { return impl_->state.requests(path); }
bool FakeMarket::waitRequests(std::string_view path, size_t count, std::chrono::milliseconds timeout) const {
  return impl_->state.waitRequests(path, count, timeout);
}
void FakeMarket::clearRequests() { impl_->state.clearRequests(); }

std::vector<StreamInfo> FakeMarket::streams() const { return impl_->state.streams(); }
size_t FakeMarket::openStreams() const { return impl_->state.openStreams(); }
bool FakeMarket::waitOpenStreams(size_t count, std::chrono::milliseconds timeout) const {
  return impl_->state.waitOpenStreams(count, timeout);
}
bool FakeMarket::waitStreamsAccepted(size_t count, std::chrono::milliseconds timeout) const {
  return impl_->state.waitStreamsAccepted(count, timeout);
}
void FakeMarket::sendText(std::string text, StreamId id) {
  impl_->state.control(Outgoing{Outgoing::Kind::Text, std::move(text)}, id);
}
void FakeMarket::sendBinary(std::string bytes, StreamId id) {
  impl_->state.control(Outgoing{Outgoing::Kind::Binary, std::move(bytes)}, id);
}
void FakeMarket::sendOversized(size_t bytes, StreamId id) {
  std::string text = R"({"type":"update","items":[]})";
  // The text is 28 bytes long, and the spaces go in just before its closing brace, where JSON
  // allows them, so the message still parses. The default of 131073 inserts 131045 spaces at index
  // 27. A request for 28 bytes or fewer sends the 28 bytes unpadded.
  if (bytes > text.size()) text.insert(text.size() - 1, bytes - text.size(), ' ');
  sendText(std::move(text), id);
}
void FakeMarket::ping(std::string payload, StreamId id) {
  impl_->state.control(Outgoing{Outgoing::Kind::Ping, std::move(payload)}, id);
}
void FakeMarket::closeStream(uint16_t code, StreamId id) {
  // The empty braces fill the text field so that the code lands in the third one.
  impl_->state.control(Outgoing{Outgoing::Kind::Close, {}, code}, id);
}
void FakeMarket::dropStream(StreamId id) { impl_->state.control(Outgoing{Outgoing::Kind::Drop, {}}, id); }
std::vector<std::string> FakeMarket::pongs(StreamId id) const { return impl_->state.pongs(id); }
bool FakeMarket::waitPongs(size_t count, std::chrono::milliseconds timeout, StreamId id) const {
  return impl_->state.waitPongs(count, timeout, id);
}

}  // namespace solvarine::fake
