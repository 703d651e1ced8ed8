#pragma once
// MD5 digests: the packages' checks against their published checksums, and
// the digests the installation hands its privileged step.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace qs::platform {

class Md5 {
public:
    // Throws std::runtime_error when the library offers no MD5.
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

// The digest of `bytes`, as Md5::hex_digest gives it.
std::string md5_hex(std::string_view bytes);

}  // namespace qs::platform
