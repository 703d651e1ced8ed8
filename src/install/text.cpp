/*
 * Trims, checks and shortens UTF-8 text by whole scalar values. The public functions walk forwards
 * with next; trimming the end also steps backwards with previous_start.
 */
#include "install/text.hpp"

#include <cstdint>

namespace qs::install {
namespace {

// Decodes the scalar value at `i` of valid UTF-8 and moves `i` past it.
std::uint32_t next(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The lead byte gives the number of continuation bytes: 0xC3 0xA9 has one, so cp starts at 3
    // and becomes (3 << 6) | 0x29 = 0xE9.
    int extra = b0 < 0x80 ? 0 : b0 < 0xE0 ? 1 : b0 < 0xF0 ? 2 : 3;
    std::uint32_t cp = extra == 0 ? b0 : extra == 1 ? (b0 & 0x1Fu) : extra == 2 ? (b0 & 0x0Fu) : (b0 & 0x07u);
    ++i;
    // The size check stops a sequence cut short from being read past the end.
    for (; extra > 0 && i < s.size(); --extra, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3Fu);
    return cp;
}

// Start of the scalar value that ends just before `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
    // Needs `end` above 0, which the caller's `end > begin` ensures.
    std::size_t i = end - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t i = begin;
        if (!is_white_space(next(text, i))) break;
        begin = i;
    }
    std::size_t end = text.size();
    // Text that is all white space has begin at its end already, giving an empty view.
    while (end > begin) {
        const std::size_t start = previous_start(text, end);
        std::size_t i = start;
        if (!is_white_space(next(text, i))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool has_control_or_line_break(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Bytes alone would mislead: U+00C0 is 0xC3 0x80, whose second byte looks like a control
        // character.
        const std::uint32_t cp = next(text, i);
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) return true;
    }
    return false;
}

std::string first_scalar_values(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n) next(text, i);
    return std::string(text.substr(0, i));
}

}  // namespace qs::install
