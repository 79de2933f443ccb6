// The service's answers: the HTTP operations, the signature checks and the stream upgrade.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "market_state.h"

namespace solvarine::fake {
namespace {

// Applies in both directions and includes the limit: a request time 300 seconds away from now
// passes, 301 does not.
constexpr int64_t kTimeWindowSeconds = 300;

// Successful answers wrap their content in "data", while fail() puts a message in "error", so a
// client can tell them apart by the body as well as the status.
HttpAnswer ok(Json data) { return HttpAnswer{200, {}, dumpJson(Json{{"data", std::move(data)}})}; }

HttpAnswer fail(int status, std::string_view message) {
  return HttpAnswer{status, {}, dumpJson(Json{{"error", message}})};
}

// Without a question mark find() gives npos, and substr then keeps the whole target.
std::string pathOf(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

// The name must be given in lower case, as the session stores it. A missing header and an empty
// one look the same to the caller.
std::string header(const IncomingRequest& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string() : it->second;
}

// True for an empty string as well, so callers have to check the length themselves.
bool isBase64Url(std::string_view s) {
  return std::ranges::all_of(s, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// A missing key and a value of another type both give nullopt; an empty string counts as present.
std::optional<std::string> stringField(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// One element that is not a string rejects the whole list, so a request is never half understood.
// An empty array is a valid, empty list.
std::optional<std::vector<std::string>> stringList(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const Json& v : *it) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Turns a%2Cb into "a,b" and a plus into a space. A percent sign without two hex digits after it
// is kept as it stands; that test also keeps stoi from throwing on client input.
std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Leaves the characters of asset ids and the comma between them as they are.
std::string queryEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Taken as unsigned so that isalnum gets a valid argument and the shift gives an index from 0 to
  // 15. A space, 0x20, becomes %20, and a UTF-8 character is encoded byte by byte.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == ',') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Splits at & and = before decoding, so an encoded %26 inside a value does not cut it short. The
// first parameter of that name wins. A name without an equals sign gives an empty string, which
// differs from nullopt for an absent one.
std::optional<std::string> queryParam(std::string_view target, std::string_view name) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    if (percentDecode(pair.substr(0, eq)) == name) {
      return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Makes the log entry as the request arrived. The outcome (verified, failure, device) is filled in
// by the caller before the entry is logged.
Request recordOf(const IncomingRequest& in, const std::string& path) {
  Request r;
  r.method = in.method;
  r.path = path;
  r.target = in.target;
  r.headers = in.headers;
  r.body = in.body;
  return r;
}

// The values of a Sec-WebSocket-Protocol header, blanks around the commas removed.
std::vector<std::string> offeredProtocols(const std::string& value) {
  std::vector<std::string> out;
  size_t start = 0;
  // The comparison includes the end so that an empty value or a trailing comma still ends the loop
  // properly: the last round sets start one past the size. "market.v1 , ticket.ab," gives two
  // items, as blank ones are dropped.
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    std::string item = value.substr(start, comma - start);
    const size_t first = item.find_first_not_of(" \t");
    const size_t last = item.find_last_not_of(" \t");
    if (first != std::string::npos) out.push_back(item.substr(first, last - first + 1));
    start = comma + 1;
  }
  return out;
}

}  // namespace

// Every operation of the service, one row each: its path under kApiPrefix, whether its requests
// must carry the four signing headers (checked before the handler runs), and its handler.
const MarketState::Route MarketState::kRoutes[] = {
    {"/challenge", false, &MarketState::challenge},
    {"/enroll", false, &MarketState::enroll},
    {"/prices", true, &MarketState::prices},
    {"/history", true, &MarketState::history},
    {"/announcements", true, &MarketState::announcements},
    {"/announcement", true, &MarketState::announcement},
    {"/ws-ticket", true, &MarketState::wsTicket},
};

// Compares the rest of the path exactly, leading slash included: /api/v1/desktop/prices gives
// /prices, while a further slash at the end finds nothing. The result points into the static
// table, so it stays valid.
const MarketState::Route* MarketState::routeFor(const std::string& path) {
  if (!path.starts_with(kApiPrefix)) return nullptr;
  const std::string_view op = std::string_view(path).substr(kApiPrefix.size());
  auto it = std::ranges::find(kRoutes, op, &Route::op);
  return it == std::ranges::end(kRoutes) ? nullptr : &*it;
}

// Answers one request in fixed order: take a script, perhaps fail, check the signature, log,
// answer. The lock is held throughout because the checks and handlers use the shared maps without
// locking themselves. The delay is only noted in the answer, and the session waits it out after
// the lock is released.
HttpAnswer MarketState::handleHttp(const IncomingRequest& request) {
  const std::string path = pathOf(request.target);
  std::lock_guard lock(mu);
  std::optional<Reply> scripted;
  // Each request to a path uses up one script, whether or not the request itself turns out valid.
  if (auto it = scripts.find(path); it != scripts.end() && !it->second.empty()) {
    scripted = std::move(it->second.front());
    it->second.pop_front();
  }
  // A pass-through script changes only the delivery of the real answer; other scripts replace the
  // answer altogether.
  const bool normal = !scripted || scripted->passThrough;

  const Route* route = routeFor(path);
  Request record = recordOf(request, path);
  // A scripted request is exempt from the simulated outages, which keeps the count of scripted
  // requests exact. The signature is not looked at in this case, so no nonce is used and the
  // client may send the same request again.
  if (!scripted && nextFails()) {
    record.failure = "simulated outage";
    log.push_back(std::move(record));
    changed.notify_all();
    HttpAnswer answer = outage();
    answer.delay = lateness(path);
    return answer;
  }
  Check check;
  if (route && route->isSigned) {
    // Runs even if a script will replace the answer, so that the log shows whether the client
    // signed correctly. Planned rejections are then left for a later request.
    check = checkSigned(request, path, normal);
    record.verified = check.ok;
    record.failure = check.failure;
    record.deviceId = check.deviceId;
  }
  // Logged before the answer goes out, so a test waiting for the request is woken while a delayed
  // answer is still being held.
  log.push_back(std::move(record));
  changed.notify_all();

  if (!normal) {
    return HttpAnswer{scripted->status, scripted->headers, scripted->body, scripted->delay, scripted->hangUp};
  }
  HttpAnswer answer = answerDefault(route, request, check);
  answer.delay = lateness(path);
  if (scripted) {
    // The script's headers are added after the answer's own, and its delay replaces the usual
    // lateness rather than adding to it. Status and body stay those of the handler.
    answer.headers.insert(answer.headers.end(), scripted->headers.begin(), scripted->headers.end());
    answer.delay = scripted->delay;
    answer.hangUp = scripted->hangUp;
  }
  return answer;
}

// Stops at the first failed check, going from cheap ones to the signature. The caller must hold
// the lock, since devices, nonces and rejections are read and changed here.
MarketState::Check MarketState::checkSigned(const IncomingRequest& request, const std::string& path,
                                            bool allowRejection) {
  Check check;
  // Filled in first, so the log names the claimed device even when a later check fails.
  check.deviceId = header(request, "x-widget-device");
  auto device = std::ranges::find(devices_, check.deviceId, &Device::id);
  const std::string time = header(request, "x-widget-time");
  const std::string nonce = header(request, "x-widget-nonce");
  const int64_t now = unixNow();
  auto failed = [&](std::string why) {
    check.failure = std::move(why);
    return check;
  };
  if (check.deviceId.empty()) return failed("missing device");
  if (device == devices_.end()) return failed("unknown device");
  if (device->expiresAt <= now) return failed("expired device");
  // At most 18 digits always fit in 64 bits, so stoll cannot throw and the subtraction below
  // cannot overflow. The digit test also keeps out signs and blanks.
  if (time.empty() || time.size() > 18 ||
      !std::ranges::all_of(time, [](char c) { return c >= '0' && c <= '9'; })) {
    return failed("bad time");
  }
  if (std::llabs(std::stoll(time) - now) > kTimeWindowSeconds) return failed("time out of window");
  if (nonce.size() != 43 || !isBase64Url(nonce)) return failed("bad nonce");
  if (nonces.contains(nonce)) return failed("replayed nonce");
  // Ties the signature to path, time, nonce and body, so none of them can be changed or reused
  // alone. The client must build exactly this text, line breaks included. The method is fixed
  // because answerDefault refuses others anyway.
  const std::string signedText =
      "widget-request:v2\nPOST\n" + path + "\n" + time + "\n" + nonce + "\n" + sha256Hex(request.body);
  if (!verifySignature(device->key.get(), signedText, header(request, "x-widget-signature"))) {
    return failed("bad signature");
  }
  // Stored only after the signature has been verified, so a badly signed request does not use up
  // the nonce. It stays used even if the request is rejected below or its body turns out invalid,
  // so a retry needs a new one.
  nonces.insert(nonce);
  if (allowRejection) {
    // At most one planned rejection is used per request: the device's own count comes first, and
    // the second key is tried only when that one is absent or zero.
    for (const std::string& who : {check.deviceId, std::string()}) {
      auto it = rejections.find(who);
      if (it != rejections.end() && it->second > 0) {
        --it->second;
        return failed("rejected by test");
      }
    }
  }
  check.ok = true;
  return check;
}

// The order decides which error a client sees: unknown path, wrong method, failed signature, then
// bad body. Handlers can therefore count on a JSON object and, on signed routes, on a verified
// device.
HttpAnswer MarketState::answerDefault(const Route* route, const IncomingRequest& request,
                                      const Check& check) {
  if (!route) return fail(404, "not found");
  if (request.method != "POST") return fail(405, "method not allowed");
  if (route->isSigned && !check.ok) return fail(401, check.failure);
  // With exceptions turned off, bad or empty text gives a discarded value, which the next line
  // turns into a 400.
  const Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return fail(400, "invalid request");
  return (this->*route->handler)(body, check.deviceId);
}

// First half of enrolment: the key is kept under a random token, and enroll() later takes it from
// there, so the client proves it holds the private key to the very key it sent here.
HttpAnswer MarketState::challenge(const Json& body, const std::string&) {
  const auto pem = stringField(body, "public_key");
  PublicKey key = pem ? parsePublicKeyPem(*pem) : nullptr;
  if (!key) return fail(400, "invalid public key");
  std::string token = randomToken();
  challenges[token] = std::move(key);
  return ok(Json{{"challenge", token}});
}

HttpAnswer MarketState::enroll(const Json& body, const std::string&) {
  const auto challengeText = stringField(body, "challenge");
  const auto signature = stringField(body, "signature");
  if (!challengeText || !signature) return fail(400, "invalid request");
  auto it = challenges.find(*challengeText);
  if (it == challenges.end()) return fail(401, "unknown challenge");
  // The key is moved out before its entry is erased. Erasing before the signature check gives each
  // challenge a single try; after a wrong signature the client has to ask for a new one.
  PublicKey key = std::move(it->second);
  challenges.erase(it);
  if (!verifySignature(key.get(), "widget-enroll:v2\n" + *challengeText, *signature)) {
    return fail(401, "bad signature");
  }
  Device device{randomToken(), std::move(key), unixNow() + options.enrollLifetime.count()};
  // Built before the device is moved into the list, because its id can no longer be relied on
  // afterwards.
  Json data{{"device_id", device.id}, {"expires_at", device.expiresAt}};
  devices_.push_back(std::move(device));
  return ok(std::move(data));
}

// Follows the order of the requested ids and leaves out those without a quote, so the list can be
// shorter than the request. An unknown source gives an empty list, not an error.
Json MarketState::rateList(const std::string& source, const std::vector<std::string>& ids) const {
  Json items = Json::array();
  auto bySource = quotes.find(source);
  if (bySource == quotes.end()) return items;
  for (const std::string& id : ids) {
    if (auto it = bySource->second.find(id); it != bySource->second.end())
      items.push_back(toJson(it->second));
  }
  return items;
}

HttpAnswer MarketState::prices(const Json& body, const std::string&) {
  const auto source = stringField(body, "source");
  const auto assets = stringList(body, "assets");
  if (!source || !assets) return fail(400, "invalid request");
  Json items = Json::array();
  // The whole catalogue goes along with each answer, whichever assets were asked for.
  for (const CatalogItem& c : catalog) items.push_back(toJson(c));
  return ok(Json{{"items", rateList(*source, *assets)}, {"catalog", std::move(items)}});
}

HttpAnswer MarketState::history(const Json& body, const std::string&) {
  const auto source = stringField(body, "source");
  const auto asset = stringField(body, "asset");
  auto days = body.find("days");
  if (!source || !asset || days == body.end() || !days->is_number_integer()) {
    return fail(400, "invalid request");
  }
  Json out = Json::array();
  // A stored history is returned whole, whatever source and number of days were asked for.
  if (auto it = histories.find(*asset); it != histories.end()) {
    for (const HistoryDay& d : it->second) out.push_back(toJson(d));
    return ok(Json{{"days", std::move(out)}});
  }
  // Made-up days around the current quote, oldest first, so a chart has something to draw.
  double base = 100;
  // The base stays 100 if the source has no quote for the asset or the quote has no price.
  if (auto q = quotes.find(*source); q != quotes.end()) {
    if (auto r = q->second.find(*asset); r != q->second.end() && r->second.Price) base = *r->second.Price;
  }
  // Limits the work a request can cause: a negative number gives no days, and 1000 gives 366.
  const int64_t count = std::clamp<int64_t>(days->get<int64_t>(), 0, 366);
  const auto now = clockNow();
  for (int64_t i = count - 1; i >= 0; --i) {
    const auto day = now - std::chrono::hours(24 * i);
    // A slight rise towards today with a wave on top. With a base of 100, today (i = 0) is exactly
    // 100, the day before 100 * (1 - 0.002 + 0.00841) = 100.64, so the chart ends at the current
    // quote, rounded to two decimals.
    const double price =
        base * (1 - 0.002 * static_cast<double>(i) + 0.01 * std::sin(static_cast<double>(i)));
    out.push_back(toJson(HistoryDay{isoDate(day), std::round(price * 100) / 100, rfc3339(day)}));
  }
  return ok(Json{{"days", std::move(out)}});
}

HttpAnswer MarketState::announcements(const Json&, const std::string&) {
  Json items = Json::array();
  for (const NewsItem& n : news) items.push_back(toJson(n));
  return ok(Json{{"items", std::move(items)}});
}

HttpAnswer MarketState::announcement(const Json& body, const std::string&) {
  const auto id = stringField(body, "id");
  if (!id) return fail(400, "invalid request");
  // Articles are kept apart from the list of news, so a listed item without an article gives 404
  // here.
  auto it = articles.find(*id);
  if (it == articles.end()) return fail(404, "not found");
  return ok(toJson(it->second));
}

// Issues a ticket for one stream. The ticket keeps the device's key and the asset list, so the
// upgrade needs no device lookup and takes the assets from here, not from the address.
HttpAnswer MarketState::wsTicket(const Json& body, const std::string& deviceId) {
  const auto source = stringField(body, "source");
  const auto assets = stringList(body, "assets");
  if (!source || !assets) return fail(400, "invalid request");
  // Not compared with end() because checkSigned found this device under the same lock a moment
  // ago.
  auto device = std::ranges::find(devices_, deviceId, &Device::id);
  std::string ticket = randomToken();
  std::string list;
  for (const std::string& a : *assets) list += (list.empty() ? "" : ",") + a;
  const std::string url = "wss://" + options.host + ":" + std::to_string(port_) + std::string(kStreamPath) +
                          "?assets=" + queryEncode(list) + "&source=" + queryEncode(*source);
  tickets[ticket] = Ticket{deviceId, device->key, *source, *assets, false};
  return ok(Json{{"ticket", ticket}, {"url", url}});
}

// Decides on a stream upgrade; the session then carries the decision out. Each path leaves through
// `finish`, which moves the record into the log and wakes waiting tests, so it may run only once
// per call.
UpgradeAnswer MarketState::handleUpgrade(const IncomingRequest& request) {
  const std::string path = pathOf(request.target);
  std::lock_guard lock(mu);
  Request record = recordOf(request, path);
  UpgradeAnswer answer;
  auto finish = [&](int status, std::string failure) {
    answer.http.status = status;
    // A body set by a script is kept. Status 101 and the 0 of a hang-up get none, since no
    // ordinary reply follows them.
    if (answer.http.body.empty() && status >= 200) answer.http.body = dumpJson(Json{{"error", failure}});
    record.failure = std::move(failure);
    log.push_back(std::move(record));
    changed.notify_all();
    return answer;
  };
  if (path != kStreamPath) return finish(404, "not found");

  answer.http.delay = faults.delay;
  // A waiting script takes precedence over the simulated outages, as in handleHttp.
  if (streamScripts.empty() && nextFails()) {
    answer.http = outage();
    return finish(503, "simulated outage");
  }
  std::optional<StreamScript> scripted;
  if (!streamScripts.empty()) {
    scripted = std::move(streamScripts.front());
    streamScripts.pop_front();
    answer.http.headers = scripted->headers;
    answer.http.delay = scripted->delay;
    answer.http.hangUp = scripted->hangUp;
    // No status goes out in this case: the session closes the socket before looking at it, so 0
    // appears only internally. Scripted hang-ups and refusals come before the ticket is looked up,
    // so the ticket stays usable for the next try.
    if (scripted->hangUp) return finish(0, "scripted hang-up");
    if (scripted->refuseStatus) {
      answer.http.body = scripted->body;
      return finish(*scripted->refuseStatus, "scripted refusal");
    }
  }

  const auto offered = offeredProtocols(header(request, "sec-websocket-protocol"));
  // The ticket travels as one of the offered subprotocols, in the form "ticket." plus the token;
  // the 7 below is the length of that prefix.
  auto ticketIt =
      std::ranges::find_if(offered, [](const std::string& p) { return p.starts_with("ticket."); });
  if (ticketIt == offered.end()) return finish(401, "missing ticket");
  const std::string ticketText = ticketIt->substr(7);
  auto ticket = tickets.find(ticketText);
  if (ticket == tickets.end()) return finish(401, "unknown ticket");
  record.deviceId = ticket->second.deviceId;
  if (ticket->second.used) return finish(401, "used ticket");
  // Marked before the proof is checked, so a wrong proof costs the ticket too, and the client has
  // to request another.
  ticket->second.used = true;
  const std::string source = queryParam(request.target, "source").value_or("");
  // The source is taken from the address and is part of the signed text, so changing it there
  // without signing anew fails the check.
  const std::string proofText = "widget-ws:v2\n" + ticketText + "\n" + source;
  if (!verifySignature(ticket->second.key.get(), proofText, header(request, "x-widget-proof"))) {
    return finish(403, "bad proof");
  }

  record.verified = true;
  answer.accept = true;
  answer.snapshot = !(scripted && scripted->skipSnapshot);
  // A script may name a subprotocol the client did not offer. Otherwise market.v1 is chosen only
  // if offered, and the ticket entry is never echoed back.
  if (scripted && scripted->subprotocol) {
    answer.subprotocol = *scripted->subprotocol;
  } else if (std::ranges::find(offered, "market.v1") != offered.end()) {
    answer.subprotocol = "market.v1";
  }
  // Taken before the stream is added, so the first one gets 1. The stream is listed here, under
  // the lock, even though a delayed answer has yet to reach the client.
  answer.id = streams_.size() + 1;
  Stream stream;
  stream.info.id = answer.id;
  stream.info.deviceId = ticket->second.deviceId;
  stream.info.source = source;
  stream.info.assets = ticket->second.assets;
  stream.info.subprotocol = answer.subprotocol;
  streams_.push_back(std::move(stream));
  return finish(101, "");
}

}  // namespace solvarine::fake
