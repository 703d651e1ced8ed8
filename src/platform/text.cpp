#include "platform/text.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace qs {
namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// The code point at the start of `text`, or nullopt for an invalid sequence.
std::optional<Decoded> decode_one(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return Decoded{lead, 1};
    std::size_t extra = 0;
    char32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07u;
    } else {
        return std::nullopt;
    }
    if (text.size() <= extra) return std::nullopt;
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        if ((c & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (c & 0x3Fu);
    }
    constexpr std::array<char32_t, 4> least = {0, 0x80, 0x800, 0x10000};
    if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return Decoded{cp, extra + 1};
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Length of the white space character that ends `text`, 0 when none does.
std::size_t white_space_at_end(std::string_view text) {
    // A character is at most four bytes: try each possible start.
    for (std::size_t length = 1; length <= std::min<std::size_t>(4, text.size()); ++length) {
        const std::string_view tail = text.substr(text.size() - length);
        if (auto d = decode_one(tail); d && d->length == length) return is_white_space(d->code_point) ? length : 0;
    }
    return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const auto d = decode_one(text);
        if (!d) return false;
        text.remove_prefix(d->length);
    }
    return true;
}

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        const auto d = decode_one(text);
        if (!d || !is_white_space(d->code_point)) break;
        text.remove_prefix(d->length);
    }
    while (const std::size_t length = white_space_at_end(text)) text.remove_suffix(length);
    return text;
}

bool has_control_or_line_break(std::string_view text) {
    while (!text.empty()) {
        const auto d = decode_one(text);
        if (!d) return true;  // not text at all: refused like a control character
        const char32_t cp = d->code_point;
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) return true;
        text.remove_prefix(d->length);
    }
    return false;
}

std::string first_scalar_values(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t n = 0; n < count && end < text.size(); ++n) {
        const auto d = decode_one(text.substr(end));
        end += d ? d->length : 1;
    }
    return std::string(text.substr(0, end));
}

}  // namespace qs
