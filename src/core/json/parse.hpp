#pragma once

#include "core/json/value.hpp"
#include "platform/error.hpp"

#include <cstddef>
#include <string_view>

namespace velmox_core::json {

// What the reader does with a member name that repeats an earlier one in the same object.
enum class Duplicates {
    Replace, // the later value replaces the earlier one, which keeps its place
    Keep,    // both stay, in order; records refuse them when they read the field
    Refuse,  // the text is refused with "duplicate field `name`"
};

struct ParseOptions {
    // Arrays and objects may nest this deep; opening one more level is refused
    // with "recursion limit exceeded".
    std::size_t max_depth = 127;
    Duplicates duplicates = Duplicates::Replace;
};

// Reads exactly one JSON value (RFC 8259) from the text: white space around it is
// allowed, anything else after it fails with "trailing characters". Numbers keep
// their kind (see Kind); a number too large for a double fails with "number out
// of range". Strings must be valid UTF-8. Every value carries its position.
//
// Failures carry one message naming the fault and where it was found, for example
// "expected value at line 1 column 1" or "EOF while parsing a list at line 3
// column 0" (line and column count from 1; column 0 means just after a line feed
// or in an empty text). No partial value is returned. Any thread.
velmox::Result<Value> parse(std::string_view text, ParseOptions const& options = {});

// "{message} at line {line} column {column}": the form of every positioned failure.
std::string at_position(std::string_view message, Position position);

}
