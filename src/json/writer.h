#pragma once
// The JSON writer shared by the line protocol and the data files. Compact output has no
// blanks at all; indented output uses two spaces per level, one member per line and no final
// newline. Strings escape "<", ">", "&", U+2028 and U+2029 so that the text is safe to embed
// anywhere; numbers use the shortest form that reads back to the same double.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace solvarine {

class JsonWriter {
 public:
  explicit JsonWriter(bool indent = false) : indent_(indent) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view k);

  void string(std::string_view s);
  void integer(int64_t v);
  void unsignedInteger(uint64_t v);
  // A non-finite number cannot be written: the writer is marked failed and the caller must
  // discard everything written so far.
  void number(double v);
  void boolean(bool v);
  void null();

  bool failed() const { return failed_; }
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();
  void newline();
  void open(char c);
  void close(char c);

  struct Level {
    bool empty = true;
  };
  bool indent_;
  bool failed_ = false;
  bool afterKey_ = false;
  std::vector<Level> levels_;
  std::string out_;
};

// Appends `s` as a quoted JSON string. Invalid UTF-8 bytes become U+FFFD.
void appendJsonString(std::string& out, std::string_view s);
// Appends the shortest round-trip form of a finite double: plain notation from 1e-6 up to
// 1e21, exponent notation (1e-7, 1e+21) outside.
void appendJsonNumber(std::string& out, double v);

}  // namespace solvarine
