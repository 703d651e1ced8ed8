/*
 * Gets the digest a package is checked against. The fetch runs inside the retry loop, then the
 * body is decoded to UTF-8, its first word is cut out and lowered, and only 32 hexadecimal digits
 * pass. Request and command errors leave as ChecksumUnavailable, which the engine takes as a
 * reason to keep the package's bytes.
 */
#include "download/checksum.hpp"

#include "download/request.hpp"
#include "platform/text.hpp"

#include <algorithm>

namespace qs::download {

std::string checksum_text(std::string_view body, std::string_view charset) {
    // A mark outranks the charset and is cut off: it is not white space, so it would stick to the
    // digest.
    if (body.starts_with("\xEF\xBB\xBF")) return std::string(body.substr(3));
    if (body.starts_with("\xFF\xFE")) return platform::utf16_to_utf8(body.substr(2), false);
    if (body.starts_with("\xFE\xFF")) return platform::utf16_to_utf8(body.substr(2), true);
    // Charset names are compared exactly, so they have to arrive in lower case.
    if (charset == "utf-16le") return platform::utf16_to_utf8(body, false);
    // Unmarked UTF-16 is big-endian.
    if (charset == "utf-16be" || charset == "utf-16") return platform::utf16_to_utf8(body, true);
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" || charset == "windows-1252")
        return platform::latin1_to_utf8(body);
    // An unknown or empty charset ends here too, with the bytes copied unchecked.
    return std::string(body);
}

std::string expected_digest(std::string_view raw, std::string_view charset) {
    const std::string text = checksum_text(raw, charset);
    const std::string_view body = text;
    std::size_t i = 0;
    std::size_t word_start = std::string_view::npos;
    // Stays at the end of the text when no white space follows the word, as in a file holding just
    // the digest.
    std::size_t word_end = body.size();
    while (i < body.size()) {
        // The character's first byte, kept because i moves past it before the character is judged.
        // For " AB12 x.pkg" the word runs from 1 to 5 and the result is "ab12".
        const std::size_t at = i;
        const platform::Utf8Character c = platform::next_character(body.substr(i));
        i += c.length;
        if (platform::is_white_space(c.code_point)) {
            if (word_start != std::string_view::npos) {
                word_end = at;
                break;
            }
        } else if (word_start == std::string_view::npos) {
            word_start = at;
        }
    }
    if (word_start == std::string_view::npos) return {};
    std::string_view word = body.substr(word_start, word_end - word_start);
    // md5sum marks a line whose file name it had to escape with a backslash
    // before the digest.
    if (word.starts_with('\\')) word.remove_prefix(1);
    // Without a further backslash find gives npos, and substr then keeps the whole word.
    return platform::ascii_lower(word.substr(0, word.find('\\')));
}

bool is_md5_hex(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::string fetch_expected_digest(const std::string& checksum_url, const platform::http::Options& options,
                                  const platform::RetryPolicy& retry, const RetryListener& listener) {
    // Lives outside the retried lambda so that the last attempt's answer is still there for
    // decoding.
    platform::http::TextResponse response;
    try {
        Retries(retry, checksum_url, listener).run([&] {
            try {
                response = platform::http::fetch_text(checksum_url, options);
            } catch (const platform::http::Failure& failure) {
                throw_checksum_fetch_error(failure);
            }
            // An error page's first word is no digest: the file was not had at all.
            require_success(response.status, checksum_url, bridge::CommandError::Kind::Http, response.retry_after);
        });
    } catch (const RequestError& e) {
        // Caught ahead of the general error to carry the request's facts along: without them the
        // engine reports the failure as "verification".
        throw ChecksumUnavailable(e, e.facts());
    } catch (const bridge::CommandError& e) {
        throw ChecksumUnavailable(e);
    }
    // Read after the retries have ended, so a file that arrived without a digest is not asked for
    // again.
    std::string expected = expected_digest(response.body, response.charset);
    if (!is_md5_hex(expected))
        throw ChecksumUnavailable(bridge::CommandError::download(
            "Download verification failed \u2014 the checksum file " + checksum_url + " holds no MD5 digest"));
    return expected;
}

}  // namespace qs::download
