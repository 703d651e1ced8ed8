/*
 * Computes MD5 digests through OpenSSL's EVP interface: the constructor readies a context, update
 * feeds it bytes in as many pieces as the caller likes, and hex_digest finalises it and returns
 * the result as text. Finalising ends the context, so md5_hex makes a new object per call.
 */
#include "platform/md5.hpp"

#include "platform/text.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace qs::platform {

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
// Defaulted here because unique_ptr can delete Context only where its definition is visible.
Md5::~Md5() = default;
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;

void Md5::update(const void* data, std::size_t size) {
    // An empty view may hold a null pointer; skipping it leaves the digest unchanged.
    if (size > 0) EVP_DigestUpdate(context_->ctx.get(), data, size);
}

std::string Md5::hex_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->ctx.get(), digest, &length);
    return to_lower_hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string md5_hex(std::string_view bytes) {
    Md5 md5;
    md5.update(bytes.data(), bytes.size());
    return md5.hex_digest();
}

}  // namespace qs::platform
