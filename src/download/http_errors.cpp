/*
 * Turns a failed request into the exception its caller sees. For a client failure, the stage it
 * reached picks the kind of command error; a final status arrives with that error already made.
 * Whether the failure may pass then picks the class, TransientError or RequestError, and the facts
 * stored in it are what request_kind later reads.
 */
#include "download/http_errors.hpp"

#include "platform/retry.hpp"

#include <curl/curl.h>

namespace qs::download {
namespace {
bridge::CommandError build_error(const platform::http::Failure& failure) {
    return bridge::CommandError::download(std::string("failed to build HTTP client: ") + failure.what());
}
}  // namespace

std::string_view cause_name(Cause cause) {
    switch (cause) {
        case Cause::Unresolved:
        case Cause::Unreachable: return "unreachable";
        case Cause::ConnectionLost: return "connection-lost";
        case Cause::Busy: return "busy";
    }
    // Reached only by a value outside the enumerators; without a default, the compiler can warn
    // when a new cause is not handled above.
    return "connection-lost";
}

std::optional<Cause> line_cause(int curl_code, platform::http::Failure::Stage stage) {
    switch (static_cast<CURLcode>(curl_code)) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return Cause::Unresolved;
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR: return Cause::Unreachable;
        case CURLE_OPERATION_TIMEDOUT:
            // One libcurl code stands for every time limit, so the stage has to tell a stalled
            // body from a connection that never gave an answer.
            return stage == platform::http::Failure::Stage::Body ? Cause::ConnectionLost : Cause::Unreachable;
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR: return Cause::ConnectionLost;
        default: return std::nullopt;
    }
}

std::string_view request_kind(const RequestFacts& facts) {
    // The status is tested first because a busy answer has a cause as well: a 503 carries Busy,
    // yet reads as "http-status".
    if (facts.http_status != 0) return "http-status";
    if (facts.cause) return cause_name(*facts.cause);
    return "request";
}

std::string http_status_detail(long status, const std::string& url) {
    const std::string_view reason = platform::http::reason_phrase(status);
    return "HTTP " + std::to_string(status) + " " +
           (reason.empty() ? std::string("<unknown status code>") : std::string(reason)) + " from " + url;
}

namespace {
bridge::CommandError checksum_fetch_error(const platform::http::Failure& failure) {
    if (failure.stage() == platform::http::Failure::Stage::Setup) return build_error(failure);
    return bridge::CommandError::http(failure.what());
}

bridge::CommandError transfer_error(const platform::http::Failure& failure) {
    switch (failure.stage()) {
        case platform::http::Failure::Stage::Setup: return build_error(failure);
        case platform::http::Failure::Stage::Request: return bridge::CommandError::http(failure.what());
        case platform::http::Failure::Stage::Body:
            return failure.timed_out() ? bridge::CommandError::http(failure.what())
                                       : bridge::CommandError::download(failure.what());
    }
    return bridge::CommandError::http(failure.what());
}

// TransientError::cause() dereferences its cause without a check, so a transient failure whose
// code line_cause does not map is given ConnectionLost.
[[noreturn]] void throw_as(const platform::http::Failure& failure, const bridge::CommandError& error) {
    // The client alone knows which failures may pass (a proxy's refusal of
    // the credentials ends in a connect code, yet never passes).
    if (failure.transient())
        throw TransientError(error, line_cause(failure.curl_code(), failure.stage()).value_or(Cause::ConnectionLost), 0,
                             failure.curl_code());
    // The cause stays empty even where line_cause would map the code, so request_kind answers
    // "request" and not "unreachable" for a lasting failure with a connect code.
    throw RequestError(error, {.http_status = 0, .curl_code = failure.curl_code(), .cause = std::nullopt});
}
}  // namespace

void throw_status_error(long status, const bridge::CommandError& error, const std::string& retry_after) {
    if (!platform::http::transient_status(status))
        throw RequestError(error, {.http_status = status, .curl_code = 0, .cause = std::nullopt});
    // Retry-After may hold a date as well as a number of seconds, so the parser needs the current
    // time to work out a wait; an empty header leaves the wait unset.
    throw TransientError(error, Cause::Busy, status, 0,
                         retry_after.empty()
                             ? std::nullopt
                             : platform::parse_retry_after(retry_after, std::chrono::system_clock::now()));
}

void throw_checksum_fetch_error(const platform::http::Failure& failure) {
    throw_as(failure, checksum_fetch_error(failure));
}

void throw_transfer_error(const platform::http::Failure& failure) { throw_as(failure, transfer_error(failure)); }

}  // namespace qs::download
