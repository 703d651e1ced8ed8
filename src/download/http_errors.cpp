#include "download/http_errors.hpp"

#include "platform/retry.hpp"

namespace qs::download {
namespace {
CommandError build_error(const http::Failure& failure) {
    return CommandError::download(std::string("failed to build HTTP client: ") + failure.what());
}
}  // namespace

std::string http_status_detail(long status, const std::string& url) {
    const std::string_view reason = http::reason_phrase(status);
    return "HTTP " + std::to_string(status) + " " +
           (reason.empty() ? std::string("<unknown status code>") : std::string(reason)) + " from " + url;
}

namespace {
CommandError checksum_fetch_error(const http::Failure& failure) {
    if (failure.stage() == http::Failure::Stage::Setup) return build_error(failure);
    return CommandError::http(failure.what());
}

CommandError transfer_error(const http::Failure& failure) {
    switch (failure.stage()) {
        case http::Failure::Stage::Setup: return build_error(failure);
        case http::Failure::Stage::Request: return CommandError::http(failure.what());
        case http::Failure::Stage::Body:
            return failure.timed_out() ? CommandError::http(failure.what()) : CommandError::download(failure.what());
    }
    return CommandError::http(failure.what());
}

[[noreturn]] void throw_as(const http::Failure& failure, const CommandError& error) {
    if (failure.transient()) throw TransientError(error);
    throw error;
}
}  // namespace

void throw_status_error(long status, const CommandError& error, const std::string& retry_after) {
    if (!http::transient_status(status)) throw error;
    throw TransientError(error, retry_after.empty()
                                    ? std::nullopt
                                    : parse_retry_after(retry_after, std::chrono::system_clock::now()));
}

void throw_checksum_fetch_error(const http::Failure& failure) { throw_as(failure, checksum_fetch_error(failure)); }

void throw_transfer_error(const http::Failure& failure) { throw_as(failure, transfer_error(failure)); }

}  // namespace qs::download
