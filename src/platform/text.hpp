#pragma once
// Unicode-aware helpers for the text the core reads and writes: files, tool
// output, what the page sends.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qs::platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The Unicode White_Space property.
bool is_white_space(char32_t c);

struct Utf8Character {
    char32_t code_point;  // kReplacementCharacter for an invalid sequence
    std::size_t length;   // bytes taken: an invalid sequence's maximal invalid subpart
};

// The character `text` (not empty) starts with, decoded strictly (see
// is_valid_utf8).
Utf8Character next_character(std::string_view text);

// Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// `text` without Unicode white space (the White_Space property) at either
// end. Invalid sequences are never white space.
std::string_view trim_white_space(std::string_view text);

// `text` without ASCII white space (space, \t, \n, \v, \f, \r) at either end.
std::string_view trim_ascii_space(std::string_view text);

// `text` without blanks (spaces and tabs: HTTP's optional white space) at
// either end.
std::string_view trim_blanks(std::string_view text);

// A header line's name or value without the blanks around it and without
// the line end after it (blanks at its start, blanks, CR and LF at its end).
std::string_view trim_header_part(std::string_view text);

// True when `text` holds a control character (U+0000-U+001F, U+007F-U+009F),
// a Unicode line or paragraph separator, or is not valid UTF-8.
bool has_control_or_line_break(std::string_view text);

// The first `count` Unicode scalar values of `text` (an invalid byte counts
// as one).
std::string first_scalar_values(std::string_view text, std::size_t count);

// `text` with A-Z as a-z and every other byte as it was: for the ASCII names
// protocols compare without case (schemes, hosts, header names), whatever
// locale the toolkit set.
std::string ascii_lower(std::string_view text);

// A size as the page's formatBytes (page/src/format/bytes.ts) writes it, so
// the core's texts and the page count alike: "0 MB" for nothing, whole
// mebibytes up to 1024 MiB ("734 MB"), gibibytes with one decimal above
// ("1.5 GB"), halves rounded up.
std::string format_bytes(std::uint64_t bytes);

// Appends the UTF-8 form of the code point `c` (up to U+10FFFF).
void append_utf8(std::string& out, char32_t c);

// Single-byte text whose upper half is Latin-1 (ISO 8859-1 and its kin:
// only white space and the ASCII digits matter to its readers), as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

// UTF-16 of either byte order as UTF-8; lone surrogates become U+FFFD and an
// odd last byte is dropped.
std::string utf16_to_utf8(std::string_view bytes, bool big_endian);

// Bytes as two lower-case hexadecimal digits each, and back; nullopt for
// text that is not such digits, an even number of them.
std::string to_lower_hex(std::string_view bytes);
std::optional<std::string> from_lower_hex(std::string_view hex);

// UTF-8 with every invalid sequence replaced by U+FFFD (one per maximal
// invalid subpart, as web browsers decode).
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace qs::platform
