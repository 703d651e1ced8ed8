#include "download/checksum.hpp"

#include "bridge/command_error.hpp"
#include "download/http_errors.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace qs::download {

struct Md5::Context {
    struct Free {
        void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
};

Md5::Md5() : context_(std::make_unique<Context>()) {
    if (!context_->ctx || EVP_DigestInit_ex(context_->ctx.get(), EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available");
}
Md5::~Md5() = default;
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;

void Md5::update(const void* data, std::size_t size) {
    if (size > 0) EVP_DigestUpdate(context_->ctx.get(), data, size);
}

std::string Md5::hex_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->ctx.get(), digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0xf]);
    }
    return out;
}

void md5_update_from_file(Md5& md5, const std::filesystem::path& file, std::optional<std::uint64_t> length) {
    const platform::UniqueFd file_fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (file_fd.get() < 0) throw bridge::CommandError::io_errno(errno);
    md5_update_from_fd(md5, file_fd.get(), length);
}

void md5_update_from_fd(Md5& md5, int fd, std::optional<std::uint64_t> length) {
#if defined(POSIX_FADV_SEQUENTIAL)
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    std::vector<char> block(kHashReadBlock);
    std::uint64_t left = length.value_or(UINT64_MAX);
    while (left > 0) {
        const std::size_t want = left < block.size() ? static_cast<std::size_t>(left) : block.size();
        const ssize_t n = ::read(fd, block.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw bridge::CommandError::io_errno(errno);
        }
        if (n == 0) {
            if (length) throw bridge::CommandError::io("the partial file is shorter than expected");
            break;
        }
        md5.update(block.data(), static_cast<std::size_t>(n));
        left -= static_cast<std::uint64_t>(n);
    }
}

std::thread start_hashing_thread(std::function<void()> work) {
    try {
        return std::thread(std::move(work));
    } catch (const std::system_error& e) {
        throw bridge::CommandError::download(std::string("checksum task failed: ") + e.what());
    }
}

std::string file_md5_hex(const std::filesystem::path& file) {
    Md5 md5;
    md5_update_from_file(md5, file, std::nullopt);
    return md5.hex_digest();
}

namespace {

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Single-byte character sets whose upper half is mapped as Latin-1: only
// white space and the ASCII digits matter here.
std::string latin1_to_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (const char ch : s) append_utf8(out, static_cast<unsigned char>(ch));
    return out;
}

// UTF-16 of either byte order; lone surrogates become U+FFFD and an odd last
// byte is dropped.
std::string utf16_to_utf8(std::string_view s, bool big_endian) {
    std::string out;
    out.reserve(s.size() / 2);
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(s[i]);
        const auto b = static_cast<unsigned char>(s[i + 1]);
        return big_endian ? char32_t((a << 8) | b) : char32_t((b << 8) | a);
    };
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
        const char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < s.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? platform::kReplacementCharacter : u);
    }
    return out;
}

bool starts_with_bytes(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string checksum_text(std::string_view body, std::string_view charset) {
    if (starts_with_bytes(body, "\xEF\xBB\xBF")) return std::string(body.substr(3));
    if (starts_with_bytes(body, "\xFF\xFE")) return utf16_to_utf8(body.substr(2), false);
    if (starts_with_bytes(body, "\xFE\xFF")) return utf16_to_utf8(body.substr(2), true);
    if (charset == "utf-16le") return utf16_to_utf8(body, false);
    // Unmarked UTF-16 is big-endian.
    if (charset == "utf-16be" || charset == "utf-16") return utf16_to_utf8(body, true);
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" || charset == "windows-1252")
        return latin1_to_utf8(body);
    return std::string(body);
}

std::string expected_digest(std::string_view raw, std::string_view charset) {
    const std::string text = checksum_text(raw, charset);
    const std::string_view body = text;
    std::size_t i = 0;
    std::size_t word_start = std::string_view::npos;
    std::size_t word_end = body.size();
    while (i < body.size()) {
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
    word = word.substr(0, word.find('\\'));
    std::string out(word);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_md5_hex(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::string fetch_expected_digest(const std::string& checksum_url, const platform::http::Options& options,
                                  const platform::RetryPolicy& retry, const RetryListener& listener) {
    platform::http::TextResponse response;
    try {
        response = with_retries(retry, checksum_url, listener, [&] {
            platform::http::TextResponse r;
            try {
                r = platform::http::fetch_text(checksum_url, options);
            } catch (const platform::http::Failure& failure) {
                throw_checksum_fetch_error(failure);
            }
            // An error page's first word is no digest: the file was not had at all.
            if (r.status < 200 || r.status > 299)
                throw_status_error(r.status, bridge::CommandError::http(http_status_detail(r.status, checksum_url)),
                                   r.retry_after);
            return r;
        });
    } catch (const ChecksumUnavailable&) {
        throw;
    } catch (const RequestError& e) {
        throw ChecksumUnavailable(e, e.facts());
    } catch (const bridge::CommandError& e) {
        throw ChecksumUnavailable(e);
    }
    std::string expected = expected_digest(response.body, response.charset);
    if (!is_md5_hex(expected))
        throw ChecksumUnavailable(bridge::CommandError::download(
            "Download verification failed \u2014 the checksum file " + checksum_url + " holds no MD5 digest"));
    return expected;
}

void require_digest(const std::string& expected, const std::string& actual) {
    if (expected != actual)
        throw DigestMismatch(bridge::CommandError::download(
            "Download verification failed \u2014 the file may be corrupted (expected " + expected + ", got " +
            actual + ")"));
}

}  // namespace qs::download
