#pragma once
// How every request of a download is made and its answer first judged: the
// options of a package request and of a checksum request, the range a
// resumed or split transfer asks for, and the status that must be 2xx.

#include "bridge/command_error.hpp"
#include "download/context.hpp"
#include "platform/http_client.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qs::download {

// The package itself: no total limit, the stall window, the large receive
// buffer; `headers` added.
platform::http::Options package_request(const TransferContext& context, std::vector<std::string> headers = {});

// A checksum file: short, with no stall window.
platform::http::Options checksum_request(const Tuning& tuning, const std::string& extra_ca_file);

// "Range: bytes=FROM-[LAST]" and "If-Range: VALIDATOR": the rest of the file
// from `from` (up to `last`, inclusive) as long as it is still the version
// `validator` names.
std::vector<std::string> range_headers(std::uint64_t from, std::optional<std::uint64_t> last,
                                       const std::string& validator);

// Returns for a 2xx status. Otherwise throws the status error of `url`
// (throw_status_error) in `kind`'s words: download kind for the package,
// HTTP kind for its checksum.
void require_success(long status, const std::string& url, bridge::CommandError::Kind kind,
                     const std::string& retry_after);

}  // namespace qs::download
