#include "platform/curl_setup.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <mutex>

namespace qs::platform {
namespace {
bool tls_is_openssl() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info != nullptr && info->ssl_version != nullptr && std::strncmp(info->ssl_version, "OpenSSL", 7) == 0;
}

// Adds the extra CA file to the store libcurl has already filled from the
// system trust store, so both are trusted.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* path) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    const bool loaded =
        store != nullptr && X509_STORE_load_locations(store, static_cast<const char*>(path), nullptr) == 1;
    // Left-over queue entries (a certificate already present) would be
    // taken for a later handshake's error.
    ERR_clear_error();
    return loaded ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}
}  // namespace

void init_curl_once() {
    static std::once_flag once;
    // Never undone: curl_global_cleanup at exit would race with senders
    // still running in detached work.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void apply_trust(CURL* handle, const std::string& extra_ca_file) {
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (extra_ca_file.empty()) return;
    if (tls_is_openssl()) {
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca);
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, extra_ca_file.c_str());
    } else {
        // Other TLS libraries: only the extra file is trusted (test builds).
        curl_easy_setopt(handle, CURLOPT_CAINFO, extra_ca_file.c_str());
    }
}
}  // namespace qs::platform
