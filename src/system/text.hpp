#pragma once
// Small text helpers for what the system services read: files, tool output
// and the published version.

#include <string_view>

namespace qs::system {

// Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// `text` without Unicode white space at either end. `text` must be valid
// UTF-8.
std::string_view trim_white_space(std::string_view text);

}  // namespace qs::system
