// The published checksum file: its bytes decoded by byte-order mark or
// charset, and the digest read from its first word. Input: the charset on
// the first line, then the file's bytes. A line as md5sum writes it, in any
// of the encodings, gives back the digest it was written with.

#include "download/checksum.hpp"
#include "platform/md5.hpp"
#include "platform/text.hpp"

#include "fuzz_support.hpp"

#include <algorithm>
#include <iterator>
#include <string>

namespace qs {
namespace {

constexpr std::string_view kCharsets[] = {"",         "utf-8",      "utf-16le",    "utf-16be",   "utf-16",
                                          "latin1",   "iso-8859-1", "us-ascii",    "windows-1252"};

// ASCII text as UTF-16 code units.
std::string utf16(std::string_view ascii, bool big_endian) {
    std::string out;
    for (const char c : ascii) {
        if (big_endian) out.push_back('\0');
        out.push_back(c);
        if (!big_endian) out.push_back('\0');
    }
    return out;
}

}  // namespace
}  // namespace qs

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qs;
    const auto f = fuzz::fields(fuzz::text_of(data, size), '\n', 2);
    const std::string_view charset = f[0];
    const std::string_view body = f[1];

    const std::string text = download::checksum_text(body, charset);
    const std::string digest = download::expected_digest(body, charset);
    // Whatever was decoded (not taken as it came) is UTF-8.
    const bool utf16_mark = body.starts_with("\xFF\xFE") || body.starts_with("\xFE\xFF");
    const bool decoding_charset = std::find(std::begin(kCharsets) + 2, std::end(kCharsets), charset) != std::end(kCharsets);
    if (utf16_mark || (!body.starts_with("\xEF\xBB\xBF") && decoding_charset))
        QS_FUZZ_CHECK(platform::is_valid_utf8(text));
    // The first word: no white space in it, no backslash, no capitals.
    for (const char c : digest) QS_FUZZ_CHECK(c != '\\' && c != ' ' && c != '\n' && !(c >= 'A' && c <= 'Z'));
    QS_FUZZ_CHECK(text.size() >= digest.size());

    // md5sum's line for a file named by the rest of the input.
    platform::Md5 md5;
    md5.update(body.data(), body.size());
    const std::string sum = md5.hex_digest();
    QS_FUZZ_CHECK(download::is_md5_hex(sum));
    std::string name;
    for (const char c : body)
        if (c >= 0x21 && c <= 0x7e) name.push_back(c);  // printable ASCII
    for (const std::string& line : {sum + "  " + name + "\n", "\\" + sum + "  " + name + "\n", sum + " *" + name}) {
        for (const std::string_view cs : kCharsets)
            if (!cs.starts_with("utf-16")) QS_FUZZ_CHECK(download::expected_digest(line, cs) == sum);
        QS_FUZZ_CHECK(download::expected_digest("\xEF\xBB\xBF" + line) == sum);
        QS_FUZZ_CHECK(download::expected_digest("\xFF\xFE" + utf16(line, false)) == sum);
        QS_FUZZ_CHECK(download::expected_digest("\xFE\xFF" + utf16(line, true)) == sum);
        QS_FUZZ_CHECK(download::expected_digest(utf16(line, false), "utf-16le") == sum);
        QS_FUZZ_CHECK(download::expected_digest(utf16(line, true), "utf-16") == sum);
    }
    // Upper-case digits and surrounding white space change nothing.
    std::string upper = sum;
    for (char& c : upper)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    QS_FUZZ_CHECK(download::expected_digest("\r\n\t " + upper + "\r\n") == sum);
    return 0;
}
