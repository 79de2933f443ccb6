#pragma once
// One reminder as the user keeps it, the rules every stored reminder satisfies, and its ids.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "core/error.h"
#include "core/timestamp.h"
#include "json/codec.h"

namespace solvarine {

inline constexpr size_t kMaxTitleChars = 140;
inline constexpr size_t kMaxNotesChars = 2000;
inline constexpr size_t kMaxLocationChars = 300;
inline constexpr size_t kMaxLinkBytes = 2048;

// The label colours the front end offers; "" is no colour. Compared exactly.
inline constexpr std::array<std::string_view, 6> reminderColors = {"",     "teal", "blue",
                                                                   "gold", "rose", "violet"};

struct Reminder {
  std::string ID;
  std::string Date;  // yyyy-mm-dd, the Tehran day of the first delivery
  std::string Title;
  std::string Notes;
  std::string Link;
  std::string Location;
  std::string Color;
  bool Silent = false;  // kept and shown, never delivered
  int64_t Hour = 0;     // Tehran clock time of the first delivery
  int64_t Minute = 0;
  int64_t Repeat = 0;  // total number of deliveries
  int64_t IntervalMinutes = 0;
  int64_t Sent = 0;                  // deliveries made so far
  absl::Time LastSent = zeroTime();  // the zero time until the first delivery

  bool operator==(const Reminder&) const = default;
};

// "last_sent" is an absl::Time: written in the machine's own UTC offset at that instant (so the
// file reads naturally to the user who owns it) unless that form would not read back, read from
// any RFC 3339 text.
template <>
struct Codec<absl::Time> {
  static void write(JsonWriter& w, absl::Time t);
  static void read(const Json& j, absl::Time& t, Decoder& d);
  static bool empty(absl::Time t) { return t == zeroTime(); }
};

template <>
struct JsonRecord<Reminder> {
  static constexpr auto fields = std::make_tuple(
      field("id", &Reminder::ID), field("date", &Reminder::Date), field("title", &Reminder::Title),
      omitEmpty("notes", &Reminder::Notes), omitEmpty("link", &Reminder::Link),
      omitEmpty("location", &Reminder::Location), omitEmpty("color", &Reminder::Color),
      omitEmpty("silent", &Reminder::Silent), field("hour", &Reminder::Hour),
      field("minute", &Reminder::Minute), field("repeat", &Reminder::Repeat),
      field("interval_minutes", &Reminder::IntervalMinutes), field("sent", &Reminder::Sent),
      field("last_sent", &Reminder::LastSent));
};

// A fresh id: 16 bytes from the kernel's secure random source as 32 lowercase hex digits.
Result<std::string> reminderID();

// The first rule `r` breaks, checked in a fixed order: "invalid reminder date",
// "invalid reminder text", "invalid reminder details", "invalid reminder schedule",
// "invalid delivery state".
Status validate(const Reminder& r);

// The day of an ISO date yyyy-mm-dd with a year from 1900 to 2200, or nullopt.
std::optional<absl::CivilDay> parseReminderDate(std::string_view text);

// Empty, or an absolute http(s) URL with a host and no user information, at most 2,048 bytes
// of valid UTF-8 without CR, LF or NUL.
bool validReminderLink(std::string_view link);

}  // namespace solvarine
