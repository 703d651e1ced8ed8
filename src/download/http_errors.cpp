#include "download/http_errors.hpp"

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

}  // namespace qs::download
