#pragma once
// How the HTTP client's failures read as command errors.

#include "bridge/command_error.hpp"
#include "platform/http_client.hpp"

#include <string>

namespace qs::download {

// "HTTP {code} {reason phrase} from {url}"; "<unknown status code>" stands
// for a missing phrase.
std::string http_status_detail(long status, const std::string& url);

// The client could not be built: download kind. Anything else about the
// checksum request: HTTP kind.
CommandError checksum_fetch_error(const http::Failure& failure);

// The artifact request: no answer is HTTP kind; a body that breaks off is
// download kind, except a stall, which is HTTP kind like the other limits.
CommandError transfer_error(const http::Failure& failure);

}  // namespace qs::download
