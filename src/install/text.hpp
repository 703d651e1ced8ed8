#pragma once
// Unicode-aware text helpers for what the installation receives from the
// page. Inputs are valid UTF-8 (the bridge's JSON reader refuses anything else).

#include <string>
#include <string_view>

namespace qs::install {

// `text` without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// True when `text` holds a control character (U+0000-U+001F, U+007F-U+009F)
// or a Unicode line or paragraph separator.
bool has_control_or_line_break(std::string_view text);

// The first `count` Unicode scalar values of valid UTF-8 `text`.
std::string first_scalar_values(std::string_view text, std::size_t count);

}  // namespace qs::install
