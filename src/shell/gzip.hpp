#pragma once
// gzip (RFC 1952) for the embedded page bundle: files are compressed when the
// executable is built and inflated when the web view asks for them. gzip's
// CRC lets the server notice a damaged entry instead of serving garbage.

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace qs::shell {

class GzipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::vector<unsigned char> gzip_compress(std::span<const unsigned char> data);

// `expected_size` only sizes the output buffer; throws GzipError for data
// that is not one complete gzip member.
std::string gzip_decompress(std::span<const unsigned char> data, std::size_t expected_size = 0);

}  // namespace qs::shell
