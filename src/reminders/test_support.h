#pragma once
// Helpers shared by the reminder tests: a scratch directory and a valid reminder to vary.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "core/error.h"
#include "reminders/reminder.h"

namespace solvarine::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "reminders-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The message of a failed status, "" for success: tables compare whole outcomes.
inline std::string show(const Status& s) { return s ? "" : s.error().message; }

inline absl::Time tehran(int y, int mo, int d, int h, int mi, int s = 0) {
  return absl::FromCivil(absl::CivilSecond(y, mo, d, h, mi, s),
                         absl::FixedTimeZone(12600));  // Iran keeps +03:30 all year since 2022
}

// A pending reminder at 09:05 Tehran on 2025-03-21, delivered once.
inline Reminder sampleReminder(std::string id = "a1") {
  Reminder r;
  r.ID = std::move(id);
  r.Date = "2025-03-21";
  r.Title = "Pay the rent";
  r.Hour = 9;
  r.Minute = 5;
  r.Repeat = 1;
  r.IntervalMinutes = 10;
  return r;
}

}  // namespace solvarine::testing
