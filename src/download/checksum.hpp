#pragma once
// MD5 digests and the published checksum files they are compared with.

#include "bridge/command_error.hpp"
#include "download/http_errors.hpp"
#include "download/retry.hpp"
#include "platform/http_client.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace qs::download {

class Md5 {
public:
    Md5();
    ~Md5();
    Md5(Md5&&) noexcept;
    Md5& operator=(Md5&&) noexcept;
    void update(const void* data, std::size_t size);
    // 32 lower-case hexadecimal digits; the object is spent afterwards.
    std::string hex_digest();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// Starts the thread a hasher reads on. A system that cannot start one is a
// download error, as any other failure of the checksum task.
std::thread start_hashing_thread(std::function<void()> work);

// Read block of the digest of a whole file.
inline constexpr std::size_t kHashReadBlock = 1 << 20;

// The digest of a whole file, read in blocks of kHashReadBlock. Throws an
// input-output CommandError when the file cannot be opened or read.
std::string file_md5_hex(const std::filesystem::path& file);

// Feeds the file to `md5` in read blocks: all of it, or exactly `length`
// bytes (an IO error when the file is shorter).
void md5_update_from_file(Md5& md5, const std::filesystem::path& file, std::optional<std::uint64_t> length);
// The same from the current position of the open `fd`.
void md5_update_from_fd(Md5& md5, int fd, std::optional<std::uint64_t> length);

// A checksum file's bytes as UTF-8 text: decoded by its byte-order mark
// (UTF-8, UTF-16) first, then by `charset` (the one the response names:
// UTF-16 forms, Latin-1 and its kin), else taken as UTF-8.
std::string checksum_text(std::string_view body, std::string_view charset = {});

// The expected digest a checksum file gives: its first word (words are
// separated by any Unicode white space) without the one leading backslash of
// md5sum's escaped-name form, only the part before a further backslash, in
// lower case. Empty when there is no word. Not checked to be a digest.
std::string expected_digest(std::string_view body, std::string_view charset = {});

// 32 hexadecimal digits.
bool is_md5_hex(std::string_view text);

// The checksum itself could not be had (not fetched, a status outside 2xx,
// no digest in it). Nothing is known against the package's bytes, so they
// are kept for the next start.
class ChecksumUnavailable : public bridge::CommandError {
public:
    explicit ChecksumUnavailable(const bridge::CommandError& error, std::optional<RequestFacts> request = std::nullopt)
        : bridge::CommandError(error), request_(request) {}
    // Set when the request failed; unset when the file held no digest.
    const std::optional<RequestFacts>& request() const { return request_; }

private:
    std::optional<RequestFacts> request_;
};

// The package's digest differs from the published one.
class DigestMismatch : public bridge::CommandError {
public:
    explicit DigestMismatch(const bridge::CommandError& error) : bridge::CommandError(error) {}
};

// Fetches the checksum file and returns its digest, 32 lower-case
// hexadecimal digits. Failures that may pass are tried again by `retry`.
// Throws ChecksumUnavailable: HTTP kind when the file cannot be fetched or
// answers outside 2xx, download kind when it holds no digest.
std::string fetch_expected_digest(const std::string& checksum_url, const platform::http::Options& options,
                                  const platform::RetryPolicy& retry, const RetryListener& listener = {});

// Throws DigestMismatch, the download-kind verification error, when the
// digests differ.
void require_digest(const std::string& expected, const std::string& actual);

}  // namespace qs::download
