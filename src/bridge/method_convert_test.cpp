/*
 * Runs the "convert" command through a bridge opened on a fresh temporary directory, with the
 * clock fixed at kNow and the price request replaced by FakePrices. A test sets the reply or the
 * failure, sends the parameters as JSON text and compares the encoded answer or the error message.
 * The fake records each request, which shows what quotes were asked for and when none was.
 * Settings and last-known rates are files, written before the bridge is opened.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "bridge/bridge.h"
#include "core/timestamp.h"

namespace solvarine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// This is 13:30 at +03:30, the offset some of the quotes below use.
const absl::Time kNow =
    absl::FromCivil(absl::CivilSecond(2025, 3, 21, 10, 0, 0), absl::UTCTimeZone());

// Observed ten seconds before kNow, which is the 09:59:50Z in the expected answers and recent
// enough not to be stale. The toman price stays unset unless a test gives one.
Rate quote(std::string id, double price, std::optional<double> toman = std::nullopt) {
  Rate r;
  r.ID = std::move(id);
  r.Price = price;
  r.TomanPrice = toman;
  r.ObservedAt = formatRFC3339(kNow - absl::Seconds(10), 0);
  return r;
}

// Stands in for the service's prices request: answers with `reply` (or `failure`) and records
// every request, and whether the state lock was free while it ran.
struct FakePrices {
  struct request {
    std::string source;
    std::vector<std::string> ids;
    bool hadDeadline;
    bool stateLockFree;
  };
  std::vector<Rate> reply;
  // Once set, it takes precedence over reply for every later request, until a test replaces it.
  std::optional<Error> failure;
  std::vector<request> requests;
  // Filled in by open() once the bridge exists, because the fetcher has to be handed over before
  // that. The lock check uses it, so no request may run earlier.
  bridge* b = nullptr;

  // Whether another thread can take the state lock now: a snapshot there returns at once when
  // the lock is free, and waits for it otherwise (the patience is spent only on a failure).
  bool stateLockFree() {
    // Shared with the thread, because a thread stuck on the lock can outlast this call and still
    // has to set the promise afterwards. It is detached for the same reason: joining it while the
    // caller holds the lock would hang the test instead of failing it.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> snapshotTaken = done->get_future();
    std::thread([b = b, done] {
      b->snapshot();
      done->set_value();
    }).detach();
    return snapshotTaken.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  }

  // The returned function points back at this object, which must therefore outlive the bridge that
  // holds it.
  PriceFetcher fetcher() {
    return [this](const Context& ctx, const std::string& source,
                  const std::vector<std::string>& ids) -> Result<std::vector<Rate>> {
      // Recorded before the failure is looked at, so failed requests are counted too.
      requests.push_back({source, ids, ctx.deadline().has_value(), stateLockFree()});
      if (failure) return std::unexpected(*failure);
      // Returned whole, whatever ids were asked for, so a test can leave out a quote that the
      // conversion needs.
      return reply;
    };
  }
};

class ConvertMethod : public ::testing::Test {
 protected:
  void SetUp() override { dir = makeDataDir(); }
  void TearDown() override { std::filesystem::remove_all(dir); }

  static std::string makeDataDir() {
    std::string pattern = ::testing::TempDir() + "/convert-XXXXXX";
    return mkdtemp(pattern.data());
  }

  void open(bool fixture = false, std::string_view language = "fa") {
    // Persian is what the bridge uses without a settings file, so one is written only for another
    // language.
    if (language != "fa") {
      FILE* f = fopen((dir + "/settings.json").c_str(), "w");
      fprintf(f, "{\"language\":\"%s\"}", std::string(language).c_str());
      fclose(f);
    }
    BridgeOptions options;
    options.clock = [] { return kNow; };
    // Whatever the bridge writes out is discarded; the tests look only at what handle() returns.
    options.sink = [](std::string_view) {};
    options.prices = prices.fetcher();
    auto opened = openBridge(dir, fixture, std::move(options));
    ASSERT_TRUE(opened) << opened.error().message;
    b = std::move(*opened);
    prices.b = b.get();
  }

  // The response data as the front end receives it, or the error text.
  std::string convert(std::string_view params) {
    // The parameters are inserted as raw JSON, so null and values of the wrong type reach the
    // decoder unchanged.
    auto c = decodeCommand(R"({"id":1,"method":"convert","params":)" + std::string(params) + "}");
    EXPECT_TRUE(c);
    auto result = b->handle(*c);
    if (!result) return result.error().message;
    return *encodeJSON(*result);
  }

  std::vector<std::vector<std::string>> requestedIDs() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : prices.requests) out.push_back(r.ids);
    return out;
  }

  std::string dir;
  FakePrices prices;
  // Declared after prices and so destroyed before it, since the bridge's fetcher points into
  // prices.
  std::unique_ptr<bridge> b;
};

// 123.5 toman are 1235 rial, typed and shown in Persian digits. No quote takes part, so
// observed_at is the year 1 placeholder and stale is false. The second conversion is from bitcoin
// to itself, which needs no quote either, whatever the source.
TEST_F(ConvertMethod, TomanToRialInPersianNeedsNoRequest) {
  open();
  EXPECT_EQ(R"({"amount":"۱٬۲۳۵","observed_at":"0001-01-01T00:00:00Z","stale":false})",
            convert(R"({"amount":"۱۲۳٫۵","from":"irt","to":"irr"})"));
  EXPECT_EQ(R"({"amount":"۱٬۰۰۰","observed_at":"0001-01-01T00:00:00Z","stale":false})",
            convert(R"({"amount":"1000","from":"bitcoin","to":"bitcoin","source":"talair"})"));
  EXPECT_THAT(prices.requests, IsEmpty());
}

TEST_F(ConvertMethod, OneRequestForTheQuotesOfThePair) {
  open(false, "en");
  prices.reply = {quote("usd-irt", 600)};
  EXPECT_EQ(R"({"amount":"1,500","observed_at":"2025-03-21T09:59:50Z","stale":false})",
            convert(R"({"amount":"2.5","from":"usd-irt","to":"irt"})"));
  ASSERT_EQ(1u, prices.requests.size());
  EXPECT_EQ("kovalic", prices.requests[0].source);  // an empty source means kovalic
  EXPECT_THAT(prices.requests[0].ids, ElementsAre("usd-irt"));
  EXPECT_TRUE(prices.requests[0].hadDeadline);
  EXPECT_TRUE(prices.requests[0].stateLockFree);

  prices.requests.clear();
  // Tether carries its own toman price, and that is what counts: 10 × 60500 / 66000 = 9.16666667,
  // where 1 dollar at 60000 would have given 9.09090909. The reply is in another order than the
  // ids requested, since quotes are looked up by id.
  prices.reply = {quote("eur-irt", 66000), quote("usd-irt", 60000), quote("tether", 1, 60500)};
  EXPECT_EQ(R"({"amount":"9.16666667","observed_at":"2025-03-21T09:59:50Z","stale":false})",
            convert(R"({"amount":"10","from":"tether","to":"eur-irt","source":"bonbast"})"));
  ASSERT_EQ(1u, prices.requests.size());
  EXPECT_EQ("bonbast", prices.requests[0].source);
  EXPECT_THAT(prices.requests[0].ids, ElementsAre("tether", "usd-irt", "eur-irt"));
}

// Bitcoin has its own toman price here, yet the conversion fails until usd-irt is supplied as
// well. The answer then is the local 7,000,000,000 and not 60000 × 100000 = 6,000,000,000.
TEST_F(ConvertMethod, LocalQuoteStillNeedsTheDollarQuote) {
  open(false, "en");
  prices.reply = {quote("bitcoin", 60000, 7e9)};
  EXPECT_EQ("quote unavailable: usd-irt", convert(R"({"amount":"1","from":"bitcoin","to":"irt"})"));
  prices.reply.push_back(quote("usd-irt", 100000));
  EXPECT_EQ(R"({"amount":"7,000,000,000","observed_at":"2025-03-21T09:59:50Z","stale":false})",
            convert(R"({"amount":"1","from":"bitcoin","to":"irt"})"));
  EXPECT_THAT(requestedIDs(),
              ElementsAre(ElementsAre("bitcoin", "usd-irt"), ElementsAre("bitcoin", "usd-irt")));
}

TEST_F(ConvertMethod, FixtureModeStillAsksTheService) {
  open(true, "en");  // the fixture holds a usd-irt quote of 100000, which must not be used
  // 2 × 600 gives the expected 1,200; the fixture's quote would have given 200,000.
  prices.reply = {quote("usd-irt", 600)};
  EXPECT_EQ(R"({"amount":"1,200","observed_at":"2025-03-21T09:59:50Z","stale":false})",
            convert(R"({"amount":"2","from":"usd-irt","to":"irt","source":"tgju"})"));
  EXPECT_THAT(requestedIDs(), ElementsAre(ElementsAre("usd-irt")));
}

// The requested ids show how far each case gets. A bad source is refused before any request, and
// source names are case-sensitive. The pair with xyz is refused only after its quote was fetched.
// The bad amount makes no request because toman to rial needs no quote.
TEST_F(ConvertMethod, Failures) {
  open();
  prices.reply = {quote("xyz", 1)};
  const struct {
    const char* params;
    std::string_view want;
    std::vector<std::vector<std::string>> requested;
  } cases[] = {
      {R"({"source":"xe","amount":"1","from":"usd-irt","to":"irt"})",
       "invalid converter source",
       {}},
      {R"({"source":"TGJU","amount":"1","from":"usd-irt","to":"irt"})",
       "invalid converter source",
       {}},
      {R"({"amount":1,"from":"usd-irt","to":"irt"})", "", {}},  // the decoder's message
      {R"({"amount":"1","from":"xyz","to":"irt"})", "invalid currency pair", {{"xyz"}}},
      {R"({"amount":"12.","from":"irt","to":"irr"})", "invalid conversion amount", {}},
      {"null", "invalid conversion amount", {}},  // all empty: the empty amount is refused
  };
  for (const auto& c : cases) {
    prices.requests.clear();
    std::string got = convert(c.params);
    // An empty want means the exact text is left open; it only has to name the field.
    if (c.want.empty()) {
      EXPECT_THAT(got, ::testing::HasSubstr("amount")) << c.params;
    } else {
      EXPECT_EQ(c.want, got) << c.params;
    }
    EXPECT_EQ(c.requested, requestedIDs()) << c.params;
  }
}

// The parameters do not allow last-known quotes, so the error of the fetch is returned with its
// status and path.
TEST_F(ConvertMethod, FetchErrorIsTheCommandsError) {
  open();
  prices.failure = Error::fromApi({503, "/prices"});
  EXPECT_EQ("server returned HTTP 503 (/prices)",
            convert(R"({"amount":"1","from":"usd-irt","to":"irt"})"));
}

// Age marks the answer but does not make the conversion fail. 13:15 at +03:30 is 09:45 UTC, and
// observed_at keeps the quote's own offset.
TEST_F(ConvertMethod, StaleQuoteIsUsedAndMarked) {
  open(false, "en");
  Rate old = quote("usd-irt", 600);
  old.ObservedAt = "2025-03-21T13:15:00+03:30";  // 15 minutes old
  prices.reply = {old};
  EXPECT_EQ(R"({"amount":"600","observed_at":"2025-03-21T13:15:00+03:30","stale":true})",
            convert(R"({"amount":"1","from":"usd-irt","to":"irt"})"));
}

// With the service out of reach, a conversion that allows it answers from the last quotes the
// bridge accepted from that source, marked stale and last-known; anything short of that gives
// today's answer.
TEST_F(ConvertMethod, OutOfReachTheLastKnownQuotesAnswerWhenAllowed) {
  // A previous run's: usd-irt observed ten seconds before now, so fresh by its age alone.
  std::ofstream(dir + "/last_rates.json") << R"({"version":1,"sources":{"kovalic":{
      "saved_at":"2025-03-21T09:59:55Z","rates":[
      {"id":"usd-irt","price":600,"observed_at":"2025-03-21T09:59:50Z"},
      {"id":"eur-irt","price":660,"observed_at":"2025-03-21T13:20:00+03:30"}]}}})";
  open(false, "en");
  prices.failure = Error("network request failed", errorCode::transport);
  // 2.5 × 600 is 1,500, and 6 × 600 / 660 is 5.45454545. The pair reports the older of its two
  // times: 13:20 at +03:30 is 09:50 UTC, before 09:59:50. The file has no gold-18k and nothing for
  // tgju, so those cases return the failure of the fetch. The malformed amount keeps its own
  // error, because other quotes would not mend it.
  const struct {
    const char* params;
    std::string want;
  } cases[] = {
      {R"({"amount":"2.5","from":"usd-irt","to":"irt","allow_last_known":true})",
       R"({"amount":"1,500","last_known":true,"observed_at":"2025-03-21T09:59:50Z","stale":true})"},
      {R"({"amount":"6","from":"usd-irt","to":"eur-irt","allow_last_known":true})",
       R"({"amount":"5.45454545","last_known":true,"observed_at":"2025-03-21T13:20:00+03:30","stale":true})"},
      {R"({"amount":"1","from":"usd-irt","to":"irt"})", "network request failed"},
      {R"({"amount":"1","from":"usd-irt","to":"irt","allow_last_known":false})", "network request failed"},
      {R"({"amount":"1","from":"gold-18k","to":"irt","allow_last_known":true})", "network request failed"},
      {R"({"amount":"1","from":"usd-irt","to":"irt","source":"tgju","allow_last_known":true})",
       "network request failed"},
      {R"({"amount":"12.","from":"usd-irt","to":"irt","allow_last_known":true})", "invalid conversion amount"},
      {R"({"amount":"1","from":"usd-irt","to":"irt","allow_last_known":"yes"})",
       R"(invalid JSON value for "allow_last_known": want boolean, got string)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, convert(c.params)) << c.params;

  // A time-out is as good as no answer; an answer of the service, or a request given up on,
  // is not the service out of reach.
  const std::string allowed = R"({"amount":"1","from":"usd-irt","to":"irt","allow_last_known":true})";
  prices.failure = Error("network request failed", errorCode::timedOut);
  EXPECT_EQ(R"({"amount":"600","last_known":true,"observed_at":"2025-03-21T09:59:50Z","stale":true})",
            convert(allowed));
  prices.failure = Error::fromApi({503, "/prices"});
  EXPECT_EQ("server returned HTTP 503 (/prices)", convert(allowed));
  // The text is the same as in the transport failure above but there is no error code. The code
  // decides whether the last-known quotes may answer, not the message.
  prices.failure = Error("network request failed");
  EXPECT_EQ("network request failed", convert(allowed));
}

// The file holds a usd-irt quote like the one that serves in the test before. In fixture mode it
// is not used, so the failure of the fetch stands even though the parameters allow last-known
// quotes.
TEST_F(ConvertMethod, FixtureModeHasNoLastKnownQuotes) {
  std::ofstream(dir + "/last_rates.json") << R"({"version":1,"sources":{"kovalic":{
      "saved_at":"2025-03-21T09:59:55Z","rates":[{"id":"usd-irt","price":600,"observed_at":"2025-03-21T09:59:50Z"}]}}})";
  open(true, "en");
  prices.failure = Error("network request failed", errorCode::transport);
  EXPECT_EQ("network request failed",
            convert(R"({"amount":"1","from":"usd-irt","to":"irt","allow_last_known":true})"));
}

}  // namespace
}  // namespace solvarine
