/*
 * Text helpers built round one strict UTF-8 decoder. decode_one reads the character at the front
 * of a view, and the validating, trimming, testing and lossy decoding loops advance by the length
 * it reports, which is at least one even for invalid input, so they end. Encoding goes through
 * append_utf8, shared by the Latin-1 and UTF-16 converters. The trimming functions return views
 * into the caller's bytes, which must outlive them. No state is kept between calls.
 */
#include "platform/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qs::platform {
namespace {

struct Decoded {
    char32_t code_point;  // U+FFFD when not valid
    std::size_t length;   // for an invalid sequence: its maximal invalid subpart
    bool valid;
};

// The character at the start of `text` (not empty). Strict: overlong forms,
// surrogates and code points past U+10FFFF are invalid.
Decoded decode_one(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return Decoded{lead, 1, true};
    std::size_t extra = 0;
    char32_t cp = 0;
    // The range allowed for the second byte. Narrowing it by lead byte rejects bad forms early,
    // with no test of the finished code point: E0 80 80 fails at once because 80 is below A0.
    unsigned char lower = 0x80, upper = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII; like stray
    // continuation bytes, they end in the last branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        cp = lead & 0x0Fu;
        if (lead == 0xE0) lower = 0xA0;  // overlong
        if (lead == 0xED) upper = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        cp = lead & 0x07u;
        if (lead == 0xF0) lower = 0x90;  // overlong
        if (lead == 0xF4) upper = 0x8F;  // above U+10FFFF
    } else {
        return Decoded{kReplacementCharacter, 1, false};
    }
    for (std::size_t k = 1; k <= extra; ++k) {
        if (k >= text.size()) return Decoded{kReplacementCharacter, k, false};
        const auto c = static_cast<unsigned char>(text[k]);
        // k is the number of bytes accepted so far, so the offending byte is not consumed: E2 82
        // 41 reports length 2 and leaves 41 to be read as a letter.
        if (c < lower || c > upper) return Decoded{kReplacementCharacter, k, false};
        // Each continuation byte adds six bits: E2 82 AC goes from 2 to 82 to 20AC, the euro sign.
        cp = (cp << 6) | (c & 0x3Fu);
        // The narrowed range holds for the second byte only.
        lower = 0x80;
        upper = 0xBF;
    }
    return Decoded{cp, extra + 1, true};
}

// `text` without the bytes of `front` at its start and of `back` at its end.
std::string_view trim_bytes(std::string_view text, std::string_view front, std::string_view back) {
    const std::size_t first = text.find_first_not_of(front);
    if (first == std::string_view::npos) return {};
    text.remove_prefix(first);
    const std::size_t last = text.find_last_not_of(back);
    // Nothing may be left when the two sets differ: in trim_header_part a lone line break passes
    // the front test and is then trimmed whole from the back.
    return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

constexpr std::string_view kBlanks = " \t";

// Length of the white space character that ends `text`, 0 when none does.
std::size_t white_space_at_end(std::string_view text) {
    // A character is at most four bytes: try each possible start.
    for (std::size_t length = 1; length <= std::min<std::size_t>(4, text.size()); ++length) {
        const std::string_view tail = text.substr(text.size() - length);
        // The tail must be exactly one character. A continuation byte cannot start one, so the
        // shortest valid tail is the last character: for E3 80 80 (U+3000) lengths 1 and 2 fail
        // and 3 fits.
        if (const auto d = decode_one(tail); d.valid && d.length == length)
            return is_white_space(d.code_point) ? length : 0;
    }
    return 0;
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The text must not be empty. Invalid input gives U+FFFD, as a genuine U+FFFD in the text does, so
// the code point alone does not tell them apart.
Utf8Character next_character(std::string_view text) {
    const Decoded d = decode_one(text);
    return Utf8Character{d.code_point, d.length};
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const auto d = decode_one(text);
        if (!d.valid) return false;
        text.remove_prefix(d.length);
    }
    return true;
}

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        const auto d = decode_one(text);
        // An invalid byte stops the trimming and stays in the text.
        if (!d.valid || !is_white_space(d.code_point)) break;
        text.remove_prefix(d.length);
    }
    while (const std::size_t length = white_space_at_end(text)) text.remove_suffix(length);
    return text;
}

std::string_view trim_ascii_space(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    return trim_bytes(text, space, space);
}

std::string_view trim_blanks(std::string_view text) { return trim_bytes(text, kBlanks, kBlanks); }

// Line breaks are trimmed at the end only; one at the start stays.
std::string_view trim_header_part(std::string_view text) { return trim_bytes(text, kBlanks, " \t\r\n"); }

bool has_control_or_line_break(std::string_view text) {
    while (!text.empty()) {
        const auto d = decode_one(text);
        if (!d.valid) return true;  // not text at all: refused like a control character
        const char32_t cp = d.code_point;
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) return true;
        text.remove_prefix(d.length);
    }
    return false;
}

std::string first_scalar_values(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t n = 0; n < count && end < text.size(); ++n) {
        const auto d = decode_one(text.substr(end));
        // Each invalid byte counts as one value, unlike in decode_utf8_lossy, where a whole
        // invalid subpart becomes one character: E2 82 with a count of 1 keeps just E2.
        end += d.valid ? d.length : 1;
    }
    return std::string(text.substr(0, end));
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {
// The page's roundHalfUp, step for step.
double round_half_up(double value, int digits) {
    const double scale = digits == 0 ? 1.0 : std::pow(10.0, digits);
    // The tiny addend rescues halves that binary fractions leave just short: 1.005 * 100 is
    // slightly under 100.5, yet gives 1.01 with two digits.
    return std::floor(value * scale + 0.5 + 1e-9) / scale;
}
}  // namespace

std::string format_bytes(std::uint64_t bytes) {
    if (bytes == 0) return "0 MB";
    constexpr double kMib = 1'048'576.0;
    const double mib = static_cast<double>(bytes) / kMib;
    char text[48];
    // Exactly 1024 MiB still prints as "1024 MB", while 1536 MiB prints as "1.5 GB". Below half a
    // MiB the other branch gives "0 MB".
    if (mib > 1024) std::snprintf(text, sizeof text, "%.1f GB", round_half_up(mib / 1024, 1));
    else std::snprintf(text, sizeof text, "%.0f MB", round_half_up(mib, 0));
    return text;
}

// The caller must pass a valid scalar value, as nothing is tested here; utf16_to_utf8 replaces
// lone surrogates before it calls.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // A Latin-1 byte is its own code point. The cast keeps bytes from 80 up from turning negative:
    // E9 becomes C3 A9.
    for (const char ch : bytes) append_utf8(out, static_cast<unsigned char>(ch));
    return out;
}

std::string utf16_to_utf8(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size() / 2);
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return big_endian ? char32_t((a << 8) | b) : char32_t((b << 8) | a);
    };
    // An odd byte at the end is dropped. A byte order mark is converted like any other character.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries ten bits: D83D DE00 gives 10000 + F400 + 200 = 1F600.
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A lone surrogate becomes one U+FFFD, and the unit after it is read on its own.
        append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacementCharacter : u);
    }
    return out;
}

std::string to_lower_hex(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        // Without the cast a byte from 80 up could give a negative index into kHex.
        const auto c = static_cast<unsigned char>(ch);
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
    return out;
}

std::optional<std::string> from_lower_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        // Upper-case digits are refused, so accepted input is exactly what to_lower_hex would
        // write for the result.
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]);
        const int lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>((hi << 4) | lo));
    }
    return out;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string text;
    // Only a first guess: one invalid byte grows to three.
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto d = decode_one(bytes);
        // The maximal invalid subpart becomes one U+FFFD; the byte that
        // broke it starts afresh.
        text.append(d.valid ? bytes.substr(0, d.length) : replacement);
        bytes.remove_prefix(d.length);
    }
    return text;
}

}  // namespace qs::platform
