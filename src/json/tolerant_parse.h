#pragma once
// Reading a command line whose structure is sound but whose values the JSON reader refuses:
// numbers beyond the double range, surrogate escapes without their partner, bytes that are not
// UTF-8. Such a line still carries the front end's id, so it must decode far enough for the
// method to answer that id with its own message.

#include <string_view>

#include "core/error.h"
#include "json/codec.h"

namespace solvarine {

// Like parseJSON, but keeps what it cannot represent as values every decoder refuses:
//  - a number beyond the double range becomes an infinite number ("number out of range" for
//    numeric fields, the type error elsewhere);
//  - each damaged piece of text (a byte that is not part of well-formed UTF-8, a surrogate
//    escape without its partner) becomes the single byte 0xFF in the string or key, so the
//    text fails every UTF-8 check and shows as U+FFFD wherever it is written.
// Anything else that is not one JSON document fails as parseJSON fails.
Result<Json> parseTolerantJSON(std::string_view text);

}  // namespace solvarine
