/*
 * Sorts failures of the HTTP client, and final statuses, into the command errors thrown to
 * callers. The error's kind comes from the stage the failure reached, while a separate test
 * decides whether it is thrown as TransientError. That type is what retry loops catch to ask
 * again; a plain CommandError passes through them and ends the tries.
 */
#include "download/http_errors.hpp"

#include "platform/retry.hpp"

namespace qs::download {
namespace {
bridge::CommandError build_error(const platform::http::Failure& failure) {
    return bridge::CommandError::download(std::string("failed to build HTTP client: ") + failure.what());
}
}  // namespace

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
    // Reached only by a stage value outside the three cases, so that the function returns an error
    // whatever comes in.
    return bridge::CommandError::http(failure.what());
}

[[noreturn]] void throw_as(const platform::http::Failure& failure, const bridge::CommandError& error) {
    // The wrapper copies the error, so its text is the same whether or not it is retried.
    if (failure.transient()) throw TransientError(error);
    throw error;
}
}  // namespace

void throw_status_error(long status, const bridge::CommandError& error, const std::string& retry_after) {
    if (!platform::http::transient_status(status)) throw error;
    // Retry-After may hold a date instead of seconds, so the current time is needed to turn it
    // into a wait.
    throw TransientError(error, retry_after.empty()
                                    ? std::nullopt
                                    : platform::parse_retry_after(retry_after, std::chrono::system_clock::now()));
}

void throw_checksum_fetch_error(const platform::http::Failure& failure) {
    throw_as(failure, checksum_fetch_error(failure));
}

void throw_transfer_error(const platform::http::Failure& failure) { throw_as(failure, transfer_error(failure)); }

}  // namespace qs::download
