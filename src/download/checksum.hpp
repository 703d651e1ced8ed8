#pragma once
// The checksum file published beside a package: fetched, decoded, and its
// digest read out.

#include "bridge/command_error.hpp"
#include "download/http_errors.hpp"
#include "download/retry.hpp"
#include "platform/http_client.hpp"
#include "platform/retry.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qs::download {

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

// Fetches the checksum file and returns its digest, 32 lower-case
// hexadecimal digits. Failures that may pass are tried again within `retry`.
// Throws ChecksumUnavailable: HTTP kind when the file cannot be fetched or
// answers outside 2xx, download kind when it holds no digest.
std::string fetch_expected_digest(const std::string& checksum_url, const platform::http::Options& options,
                                  const platform::RetryPolicy& retry, const RetryListener& listener = {});

}  // namespace qs::download
