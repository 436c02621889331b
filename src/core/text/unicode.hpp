#pragma once

#include <string>
#include <string_view>

// Unicode helpers for texts that come from outside (window titles, file names, the output
// of child processes) and must be shown or used as names.
namespace velmox_core::text {

// The bytes as UTF-8, each maximal ill-formed subsequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Whether the scalar value has the Unicode White_Space property (tab, line feed, no-break
// space, the typographic spaces, line and paragraph separators, ideographic space, ...).
bool is_white_space(char32_t c);

// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// Unicode compatibility normalisation (NFKC); ill-formed input is read lossily first.
std::string nfkc(std::string_view text);

// Decodes one scalar value of well-formed UTF-8 starting at `position` and moves
// `position` past it. Ill-formed bytes decode as U+FFFD, one byte at a time.
char32_t next_scalar(std::string_view text, std::size_t& position);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

// The text between double quotes, with quotes, backslashes and control characters escaped,
// so that a name holding a line feed or a NUL shows what it really is; ill-formed bytes are
// read lossily.
std::string quoted(std::string_view text);

}
