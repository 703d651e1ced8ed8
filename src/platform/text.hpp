#pragma once
// Unicode-aware helpers for the text the core reads and writes: files, tool
// output, what the page sends.

#include <cstddef>
#include <string>
#include <string_view>

namespace qs {

// Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// `text` without Unicode white space (the White_Space property) at either
// end. Invalid sequences are never white space.
std::string_view trim_white_space(std::string_view text);

// True when `text` holds a control character (U+0000-U+001F, U+007F-U+009F),
// a Unicode line or paragraph separator, or is not valid UTF-8.
bool has_control_or_line_break(std::string_view text);

// The first `count` Unicode scalar values of `text` (an invalid byte counts
// as one).
std::string first_scalar_values(std::string_view text, std::size_t count);

}  // namespace qs
