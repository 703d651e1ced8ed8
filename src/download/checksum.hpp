#pragma once
// MD5 digests and the published checksum files they are compared with.

#include "platform/http_client.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// Read block of the digest of a whole file.
inline constexpr std::size_t kHashReadBlock = 1 << 20;

// The digest of a whole file, read in blocks of kHashReadBlock. Throws an
// input-output CommandError when the file cannot be opened or read.
std::string file_md5_hex(const std::filesystem::path& file);

// Feeds the file to `md5` in read blocks: all of it, or exactly `length`
// bytes (an IO error when the file is shorter).
void md5_update_from_file(Md5& md5, const std::filesystem::path& file, std::optional<std::uint64_t> length);

// The expected digest a checksum file gives: its first word (words are
// separated by any Unicode white space), only the part before a backslash,
// in lower case. Empty when there is no word. `charset` is the one the
// response names; UTF-8 when empty.
std::string expected_digest(std::string_view body, std::string_view charset = {});

// Fetches the checksum file (whatever its status) and returns its expected
// digest. Throws an HTTP-kind CommandError when it cannot be fetched.
std::string fetch_expected_digest(const std::string& checksum_url, const http::Options& options);

// Throws the download-kind verification error when the digests differ.
void require_digest(const std::string& expected, const std::string& actual);

// Checks a file that is already complete: hashes it unless the expected
// digest is empty.
void verify_checksum(const std::filesystem::path& file, const std::string& checksum_url,
                     const http::Options& options);

}  // namespace qs::download
