#include "reminders/reminder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "reminders/test_support.h"

namespace solvarine {
namespace {

using testing::sampleReminder;
using testing::show;

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Sets TZ for one test; Abseil reads it on every LocalTimeZone() call.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* zone) {
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
  }
  ~ScopedTZ() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(ReminderValidate, FirstBrokenRuleDecides) {
  const absl::Time delivered = testing::tehran(2025, 1, 1, 10, 0);
  const struct {
    const char* name;
    std::function<void(Reminder&)> change;
    const char* want;
  } cases[] = {
      {"valid", [](Reminder&) {}, ""},
      {"date before 1900", [](Reminder& r) { r.Date = "1899-12-31"; }, "invalid reminder date"},
      {"date after 2200", [](Reminder& r) { r.Date = "2201-01-01"; }, "invalid reminder date"},
      {"first day of 1900", [](Reminder& r) { r.Date = "1900-01-01"; }, ""},
      {"last day of 2200", [](Reminder& r) { r.Date = "2200-12-31"; }, ""},
      {"leap day", [](Reminder& r) { r.Date = "2024-02-29"; }, ""},
      {"no leap day", [](Reminder& r) { r.Date = "2025-02-29"; }, "invalid reminder date"},
      {"short fields", [](Reminder& r) { r.Date = "2025-3-1"; }, "invalid reminder date"},
      {"month 13", [](Reminder& r) { r.Date = "2025-13-01"; }, "invalid reminder date"},
      {"empty date", [](Reminder& r) { r.Date = ""; }, "invalid reminder date"},
      {"date before title",
       [](Reminder& r) {
         r.Date = "2025-02-30";
         r.Title = "";
       },
       "invalid reminder date"},
      {"140 emoji", [](Reminder& r) { r.Title = repeat("😀", 140); }, ""},
      {"141 emoji", [](Reminder& r) { r.Title = repeat("😀", 141); }, "invalid reminder text"},
      {"blank title", [](Reminder& r) { r.Title = "   "; }, "invalid reminder text"},
      {"ideographic space title", [](Reminder& r) { r.Title = "\u3000\u00a0"; },
       "invalid reminder text"},
      {"empty title", [](Reminder& r) { r.Title = ""; }, "invalid reminder text"},
      {"NUL in title", [](Reminder& r) { r.Title = std::string("a\0b", 3); },
       "invalid reminder text"},
      {"broken UTF-8 in notes", [](Reminder& r) { r.Notes = "\xff"; }, "invalid reminder text"},
      {"2000 notes", [](Reminder& r) { r.Notes = repeat("ی", 2000); }, ""},
      {"2001 notes", [](Reminder& r) { r.Notes = repeat("x", 2001); }, "invalid reminder text"},
      {"text before details",
       [](Reminder& r) {
         r.Title = " ";
         r.Color = "red";
       },
       "invalid reminder text"},
      {"300 location", [](Reminder& r) { r.Location = repeat("ت", 300); }, ""},
      {"301 location", [](Reminder& r) { r.Location = repeat("x", 301); },
       "invalid reminder details"},
      {"NUL in location", [](Reminder& r) { r.Location = std::string(1, '\0'); },
       "invalid reminder details"},
      {"bad link", [](Reminder& r) { r.Link = "ftp://example.com/"; }, "invalid reminder details"},
      {"colour red", [](Reminder& r) { r.Color = "red"; }, "invalid reminder details"},
      {"colour Teal", [](Reminder& r) { r.Color = "Teal"; }, "invalid reminder details"},
      {"colour violet", [](Reminder& r) { r.Color = "violet"; }, ""},
      {"details before schedule",
       [](Reminder& r) {
         r.Color = "red";
         r.Hour = 24;
       },
       "invalid reminder details"},
      {"empty id", [](Reminder& r) { r.ID = ""; }, "invalid reminder schedule"},
      {"hour 24", [](Reminder& r) { r.Hour = 24; }, "invalid reminder schedule"},
      {"hour -1", [](Reminder& r) { r.Hour = -1; }, "invalid reminder schedule"},
      {"minute 60", [](Reminder& r) { r.Minute = 60; }, "invalid reminder schedule"},
      {"repeat 0", [](Reminder& r) { r.Repeat = 0; }, "invalid reminder schedule"},
      {"repeat 24", [](Reminder& r) { r.Repeat = 24; }, ""},
      {"repeat 25", [](Reminder& r) { r.Repeat = 25; }, "invalid reminder schedule"},
      {"interval 4", [](Reminder& r) { r.IntervalMinutes = 4; }, "invalid reminder schedule"},
      {"interval 5", [](Reminder& r) { r.IntervalMinutes = 5; }, ""},
      {"interval 1440", [](Reminder& r) { r.IntervalMinutes = 1440; }, ""},
      {"interval 1441", [](Reminder& r) { r.IntervalMinutes = 1441; }, "invalid reminder schedule"},
      {"sent -1", [](Reminder& r) { r.Sent = -1; }, "invalid reminder schedule"},
      {"sent above repeat",
       [=](Reminder& r) {
         r.Sent = 2;
         r.LastSent = delivered;
       },
       "invalid reminder schedule"},
      {"schedule before delivery state",
       [=](Reminder& r) {
         r.Hour = 24;
         r.LastSent = delivered;
       },
       "invalid reminder schedule"},
      {"pending with a delivery time", [=](Reminder& r) { r.LastSent = delivered; },
       "invalid delivery state"},
      {"sent without a delivery time", [](Reminder& r) { r.Sent = 1; }, "invalid delivery state"},
      {"sent with a delivery time",
       [=](Reminder& r) {
         r.Sent = 1;
         r.LastSent = delivered;
       },
       ""},
  };
  for (const auto& c : cases) {
    Reminder r = sampleReminder();
    c.change(r);
    EXPECT_EQ(c.want, show(validate(r))) << c.name;
  }
}

TEST(ReminderLink, AbsoluteWebLinksOnly) {
  const std::string base = "https://example.com/";
  const struct {
    std::string link;
    bool want;
  } cases[] = {
      {"", true},
      {"https://example.com", true},
      {"HTTPS://EXAMPLE.COM/Path", true},
      {"http://example.com:8080/a/b?q=1&r=2", true},
      {"https://example.com/a#section", true},
      {"https://[::1]:8443/", true},
      {"https://مثال.ایران/مسیر", true},
      {base + std::string(2048 - base.size(), 'a'), true},
      {base + std::string(2049 - base.size(), 'a'), false},
      {"ftp://example.com/file", false},
      {"mailto:someone@example.com", false},
      {"https://user@example.com/", false},
      {"https://user:secret@example.com/", false},
      {"https://:secret@example.com/", false},
      {"https://@example.com/", false},
      {"https:///path", false},
      {"https://:443/", false},
      {"https://", false},
      {"https:/example.com", false},
      {"/just/a/path", false},
      {"example.com/path", false},
      {"https://example.com/a\nb", false},
      {"https://example.com/a\rb", false},
      {std::string("https://example.com/\0", 21), false},
      {"https://example.com/\xff", false},
      {"https://exa mple.com/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, validReminderLink(c.link)) << c.link;
}

TEST(ReminderID, ThirtyTwoLowercaseHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto id = reminderID();
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(32u, id->size());
    EXPECT_EQ(std::string::npos, id->find_first_not_of("0123456789abcdef")) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(100u, seen.size());
}

TEST(ReminderJSON, FieldOrderEmptyKeysAndZeroTime) {
  Reminder r = sampleReminder();
  EXPECT_EQ(
      R"({"id":"a1","date":"2025-03-21","title":"Pay the rent","hour":9,"minute":5,"repeat":1,)"
      R"("interval_minutes":10,"sent":0,"last_sent":"0001-01-01T00:00:00Z"})",
      encodeJSON(r).value());

  ScopedTZ utc("UTC");
  r.Notes = "n";
  r.Link = "https://example.com/?a=1&b=2";
  r.Location = "l";
  r.Color = "rose";
  r.Silent = true;
  r.Sent = 1;
  r.LastSent = testing::tehran(2025, 3, 21, 9, 5) + absl::Milliseconds(250);
  EXPECT_EQ(
      R"({"id":"a1","date":"2025-03-21","title":"Pay the rent","notes":"n",)"
      R"("link":"https://example.com/?a=1\u0026b=2","location":"l","color":"rose","silent":true,)"
      R"("hour":9,"minute":5,"repeat":1,"interval_minutes":10,"sent":1,)"
      R"("last_sent":"2025-03-21T05:35:00.25Z"})",
      encodeJSON(r).value());
}

TEST(ReminderJSON, LastSentUsesTheMachineOffset) {
  const absl::Time at = testing::tehran(2025, 3, 21, 9, 5);
  const struct {
    const char* zone;
    const char* want;
  } cases[] = {
      {"UTC", "\"2025-03-21T05:35:00Z\""},
      {"Asia/Tehran", "\"2025-03-21T09:05:00+03:30\""},
      {"America/New_York", "\"2025-03-21T01:35:00-04:00\""},
  };
  for (const auto& c : cases) {
    ScopedTZ tz(c.zone);
    EXPECT_EQ(c.want, encodeJSON(at).value()) << c.zone;
  }
}

TEST(ReminderJSON, ReadsAnyRFC3339LastSent) {
  const absl::Time at = testing::tehran(2025, 3, 21, 9, 5);
  const struct {
    const char* json;
    std::optional<absl::Time> want;  // nullopt: the decode fails
  } cases[] = {
      {R"("2025-03-21T09:05:00+03:30")", at},
      {R"("2025-03-21T05:35:00Z")", at},
      {R"("2025-03-21t05:35:00.000000001z")", at + absl::Nanoseconds(1)},
      {R"("0001-01-01T03:30:00+03:30")", zeroTime()},
      {"null", zeroTime()},
      {R"("2025-03-21 05:35:00Z")", std::nullopt},
      {R"("yesterday")", std::nullopt},
      {"17", std::nullopt},
  };
  for (const auto& c : cases) {
    Reminder r = sampleReminder();
    std::string text = std::string(R"({"last_sent":)") + c.json + "}";
    auto decoded = decodeJSON(std::string_view(text), r);
    EXPECT_EQ(c.want.has_value(), decoded.has_value()) << c.json;
    if (c.want) {
      EXPECT_EQ(*c.want, r.LastSent) << c.json;
    }
  }
}

}  // namespace
}  // namespace solvarine
