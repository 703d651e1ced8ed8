#pragma once
// How the HTTP client's failures read as command errors.

#include "bridge/command_error.hpp"
#include "platform/http_client.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace qs::download {

// A failure that may pass if the request is made again a little later: the
// line broke or stalled, or the server said it is busy. Its text is the one
// reported when no more tries are left.
class TransientError : public bridge::CommandError {
public:
    explicit TransientError(const bridge::CommandError& error,
                            std::optional<std::chrono::milliseconds> retry_after = std::nullopt)
        : bridge::CommandError(error), retry_after_(retry_after) {}
    // The wait the server asked for (429, 503 with Retry-After).
    std::optional<std::chrono::milliseconds> retry_after() const { return retry_after_; }

private:
    std::optional<std::chrono::milliseconds> retry_after_;
};

// The error for a final status outside 2xx: `error` itself, or a
// TransientError carrying it and the Retry-After wait when the status may pass.
[[noreturn]] void throw_status_error(long status, const bridge::CommandError& error, const std::string& retry_after);

// "HTTP {code} {reason phrase} from {url}"; "<unknown status code>" stands
// for a missing phrase.
std::string http_status_detail(long status, const std::string& url);

// The client could not be built: download kind. Anything else about the
// checksum request: HTTP kind.
// A failure that may pass is thrown as TransientError.
[[noreturn]] void throw_checksum_fetch_error(const platform::http::Failure& failure);

// The artifact request: no answer is HTTP kind; a body that breaks off is
// download kind, except a stall, which is HTTP kind like the other limits.
// A failure that may pass is thrown as TransientError.
[[noreturn]] void throw_transfer_error(const platform::http::Failure& failure);

}  // namespace qs::download
