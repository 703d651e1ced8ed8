#pragma once
// How the HTTP client's failures read as command errors, and what they met.

#include "bridge/command_error.hpp"
#include "platform/http_client.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qs::download {

// What a failed try met, when it may pass.
enum class Cause {
    Unresolved,      // a name (the host's or the proxy's) did not resolve
    Unreachable,     // nothing else connected: refused, the connect or handshake limit, no proxy
    ConnectionLost,  // a connection was made, then broke or stalled
    Busy,            // the server answered a status that may pass (408, 429, 5xx)
};

// As the retry event names it: "unreachable" (a name not resolved too),
// "connection-lost", "busy".
std::string_view cause_name(Cause cause);

// The cause of a failure libcurl ended with `curl_code` at `stage`; nullopt
// when the line is not what failed (the peer's certificate, a refused
// redirect, a client that could not be built). A time limit before any
// answer counts as unreachable: the connect and handshake limits end there.
std::optional<Cause> line_cause(int curl_code, platform::http::Failure::Stage stage);

// What a report names of a failed request beside its text.
struct RequestFacts {
    long http_status = 0;        // the final status; 0: none was had
    int curl_code = 0;           // libcurl's code; 0: libcurl did not fail
    std::optional<Cause> cause;  // set when the failure may pass
};

// The report's kind: "http-status", "unreachable", "connection-lost", or
// "request" (the client refused or could not make it).
std::string_view request_kind(const RequestFacts& facts);

// A failed request: its text, and the facts behind it.
class RequestError : public bridge::CommandError {
public:
    RequestError(const bridge::CommandError& error, const RequestFacts& facts)
        : bridge::CommandError(error), facts_(facts) {}
    const RequestFacts& facts() const { return facts_; }

private:
    RequestFacts facts_;
};

// A failure that may pass if the request is made again a little later: the
// line broke or stalled, or the server said it is busy. Its text is the one
// reported when no more tries are left.
class TransientError : public RequestError {
public:
    TransientError(const bridge::CommandError& error, Cause cause, long http_status, int curl_code,
                   std::optional<std::chrono::milliseconds> retry_after = std::nullopt)
        : RequestError(error, {http_status, curl_code, cause}), retry_after_(retry_after) {}
    Cause cause() const { return *facts().cause; }
    // The wait the server asked for (429, 503 with Retry-After).
    std::optional<std::chrono::milliseconds> retry_after() const { return retry_after_; }

private:
    std::optional<std::chrono::milliseconds> retry_after_;
};

// The error for a final status outside 2xx: `error` with the status, as a
// TransientError carrying the Retry-After wait when the status may pass.
[[noreturn]] void throw_status_error(long status, const bridge::CommandError& error, const std::string& retry_after);

// "HTTP {code} {reason phrase} from {url}"; "<unknown status code>" stands
// for a missing phrase.
std::string http_status_detail(long status, const std::string& url);

// The client could not be built: download kind. Anything else about the
// checksum request: HTTP kind.
// A failure that may pass is thrown as TransientError, any other as RequestError.
[[noreturn]] void throw_checksum_fetch_error(const platform::http::Failure& failure);

// The artifact request: no answer is HTTP kind; a body that breaks off is
// download kind, except a stall, which is HTTP kind like the other limits.
// A failure that may pass is thrown as TransientError, any other as RequestError.
[[noreturn]] void throw_transfer_error(const platform::http::Failure& failure);

}  // namespace qs::download
