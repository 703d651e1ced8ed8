/*
 * Builds the options and range headers for a download's requests and turns a status outside 2xx
 * into an exception; it sends nothing and keeps no state.
 */
#include "download/request.hpp"

#include "download/http_errors.hpp"

namespace qs::download {

platform::http::Options package_request(const TransferContext& context, std::vector<std::string> headers) {
    return platform::http::Options{
        .connect_timeout = context.tuning.connect_timeout,
        .total_timeout = {},
        .stall_window = context.tuning.stall_window,
        .extra_ca_file = context.extra_ca_file,
        .headers = std::move(headers),
        .receive_buffer = context.tuning.receive_buffer,
    };
}

platform::http::Options checksum_request(const Tuning& tuning, const std::string& extra_ca_file) {
    return platform::http::Options{
        .connect_timeout = tuning.connect_timeout,
        .total_timeout = tuning.checksum_timeout,
        .stall_window = {},
        .extra_ca_file = extra_ca_file,
        .headers = {},
        .receive_buffer = 0,
    };
}

// Bytes 100 up to but not including 200 need `last` = 199 and give "bytes=100-199"; without `last`
// it is "bytes=100-", up to the end of the file.
std::vector<std::string> range_headers(std::uint64_t from, std::optional<std::uint64_t> last,
                                       const std::string& validator) {
    return {"Range: bytes=" + std::to_string(from) + "-" + (last ? std::to_string(*last) : std::string()),
            "If-Range: " + validator};
}

void require_success(long status, const std::string& url, bridge::CommandError::Kind kind,
                     const std::string& retry_after) {
    // A 206 and a 200 both pass. A server whose file no longer matches If-Range answers 200 with
    // the whole file, so a caller that asked for a range must tell the two apart.
    if (status >= 200 && status <= 299) return;
    throw_status_error(status, bridge::CommandError(kind, http_status_detail(status, url)), retry_after);
}

}  // namespace qs::download
