/*
 * Performs HTTPS GETs on a libcurl easy handle and hands each answer to the caller's callbacks as
 * it arrives. stream_get sets the handle up, points it at a Transfer on its own stack and runs
 * curl_easy_perform, during which on_header, on_write and on_progress work on that Transfer. When
 * a caller's callback stops or throws, they record it there and return a value that aborts the
 * transfer, and stream_get looks at these records before libcurl's own result. fetch_text builds
 * on this to collect a bounded body. The Session keeps the handle between requests, while the
 * options of each request are wiped when it ends.
 */
#include "platform/http_client.hpp"

#include "platform/curl_setup.hpp"
#include "platform/proxy.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace qs::platform::http {

// Failures raised without a libcurl code carry 0, which is CURLE_OK, so they never count as
// unresolved.
bool Failure::unresolved() const noexcept {
    return curl_code_ == CURLE_COULDNT_RESOLVE_HOST || curl_code_ == CURLE_COULDNT_RESOLVE_PROXY;
}
namespace {

struct EasyDeleter {
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// The state of one request, shared by stream_get and the libcurl callbacks through their user
// pointer. It refers to the caller's callbacks without copying them, so both must outlive
// curl_easy_perform. stream_get fills it by position: a change in the order of the fields has to
// be made there too.
struct Transfer {
    const StreamCallbacks& callbacks;
    CURL* easy;
    ResponseHead head;
    bool location = false;  // the response being read names a redirect target
    bool head_delivered = false;
    bool stopped = false;
    std::exception_ptr error;

    // Delivers the final response's head once; false when the caller stops.
    bool deliver_head() {
        // Set before the callback runs, so the head is not offered a second time even when on_head
        // throws or stops.
        head_delivered = true;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
            head.content_length = length;
        // A missing on_head counts as consent to go on.
        return !callbacks.on_head || callbacks.on_head(head);
    }

    // The blank line after a response's headers. Interim answers and
    // redirects that libcurl follows are not the final response.
    bool end_of_headers() {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        // A 100 or 103 is skipped, and so is a 302 with a Location. A 304, or a 302 that names no
        // target, has no successor and is delivered as the final response.
        if (status < 200 || (status >= 300 && status < 400 && location)) return true;
        return deliver_head();
    }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    // libcurl takes a return value other than the number of bytes it offered as an order to abort,
    // so lines that are merely ignored still return `n`.
    const std::size_t n = size * count;
    // Lines after the final head are trailers of a chunked body.
    if (t.head_delivered) return n;
    // The data is not null-terminated; the length has to travel with it.
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new response (a redirect's target or after an interim one):
        // only the last one's headers count.
        t.head = ResponseHead{};
        // Without this, the Location of an earlier redirect would make a later 3xx without a
        // target look like one that is followed.
        t.location = false;
        return n;
    }
    if (trim_header_part(line).empty()) {
        // The head goes to the caller as soon as it is complete, so what
        // happens to the body afterwards is judged knowing the status.
        try {
            // Exceptions must not pass through libcurl's C code, so one is kept in `error` and
            // thrown again once curl_easy_perform has returned. Returning 0 aborts, since the line
            // holds at least its line end.
            if (!t.end_of_headers()) {
                t.stopped = true;
                return 0;
            }
        } catch (...) {
            t.error = std::current_exception();
            return 0;
        }
        return n;
    }
    read_header_line(line, t.head, t.location);
    return n;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    try {
        // If body bytes arrive while the head is still undelivered, it goes out first, so on_body
        // never runs before on_head.
        if (!t.head_delivered && !t.deliver_head()) {
            t.stopped = true;
            return 0;
        }
        // The span points into libcurl's buffer and is valid only during this call; a callback
        // that wants the bytes later must copy them. Without an on_body they are read and dropped.
        if (t.callbacks.on_body && !t.callbacks.on_body(std::span<const char>(data, n))) {
            t.stopped = true;
            return 0;
        }
    } catch (...) {
        t.error = std::current_exception();
        return 0;
    }
    return n;
}

// Called by libcurl during the transfer and also while it waits; the byte counts are not used. It
// is installed only when on_tick is set, which is why on_tick is called here without a test. A
// nonzero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    try {
        t.callbacks.on_tick();
    } catch (...) {
        t.error = std::current_exception();
        return 1;
    }
    return 0;
}

// The library's global setup has to come before the first handle, so both happen here.
Easy new_easy() {
    init_curl_once();
    Easy easy(curl_easy_init());
    if (!easy) throw Failure(Failure::Stage::Setup, false, "could not create a libcurl handle");
    return easy;
}

// Sets what depends only on the URL and the options. libcurl copies the URL but keeps the pointer
// to `error_buffer`, so that buffer must stay alive until the handle is reset. An option libcurl
// rejects ends the request as a Setup failure instead of running without it.
void configure(CURL* h, const std::string& url, const Options& options, char* error_buffer) {
    // curl_easy_setopt is variadic and reads numbers as long, so callers of this lambda pass 1L or
    // cast; a plain int would be read with the wrong size.
    auto set = [&](CURLoption option, auto value) {
        if (const CURLcode rc = curl_easy_setopt(h, option, value); rc != CURLE_OK)
            throw Failure(Failure::Stage::Setup, false, curl_easy_strerror(rc), false, rc);
    };
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    // A proxy's answer to CONNECT is not the server's response.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, 30L);
    set(CURLOPT_TCP_KEEPINTVL, 15L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(
                                       std::chrono::duration_cast<std::chrono::milliseconds>(options.connect_timeout).count()));
    if (options.total_timeout.count() > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    // With a window of 60, a transfer that stays under 1 byte/s for 60 seconds ends with
    // CURLE_OPERATION_TIMEDOUT, the same code as the other time limits, so it too is reported as
    // timed out.
    if (options.stall_window.count() > 0) {
        set(CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_window.count()));
    }
    if (options.receive_buffer > 0) set(CURLOPT_BUFFERSIZE, static_cast<long>(options.receive_buffer));
}

// Clears what a request pointed the handle at (its buffers and callbacks'
// data), keeping the connection and caches for the next request.
struct ResetAfter {
    CURL* h;
    ~ResetAfter() { curl_easy_reset(h); }
};

// Decides what Failure::transient() tells the caller. Codes not listed, such as a failed
// certificate check or too many redirects, would most likely end the same way again and count as
// lasting.
bool transient(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_HTTP2:
        case CURLE_PARTIAL_FILE:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_HTTP2_STREAM: return true;
        default: return false;
    }
}

// Whatever libcurl wrote about the request, without the credentials of the
// URL or the proxy: libcurl quotes an address it cannot use as given.
std::string without_credentials(std::string text, const std::string& url, const std::optional<proxy::Choice>& via) {
    const auto replace = [&text](const std::string& address, const std::string& shown) {
        // An empty address would match at every position, and one equal to its redacted form has
        // nothing to hide.
        if (address.empty() || address == shown) return;
        // The search resumes after the inserted text, so a redacted form that contains the address
        // cannot make the loop run forever.
        for (auto pos = text.find(address); pos != std::string::npos; pos = text.find(address, pos + shown.size()))
            text.replace(pos, address.size(), shown);
    };
    replace(url, redacted_url(url));
    if (via) replace(via->address, via->redacted);
    return text;
}

// Older libcurl versions have no code of their own for this and report out of memory. That code is
// ambiguous, so the caller asks only while no head has been delivered.
bool header_too_large(CURLcode rc) {
#if LIBCURL_VERSION_NUM >= 0x080600
    if (rc == CURLE_TOO_LARGE) return true;
#endif
    return rc == CURLE_OUT_OF_MEMORY;
}

}  // namespace

void read_header_line(std::string_view line, ResponseHead& head, bool& location) {
    // Only the first colon separates, so a value may contain more: `ETag: "a:b"` is stored as
    // `"a:b"`, quotes included. Status lines without a colon and blank lines leave here. When a
    // field is repeated, the last one wins.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string name = ascii_lower(trim_header_part(line.substr(0, colon)));
    const std::string value(trim_header_part(line.substr(colon + 1)));
    if (name == "content-type") head.content_type = value;
    else if (name == "content-range") head.content_range = value;
    else if (name == "etag") head.etag = value;
    else if (name == "last-modified") head.last_modified = value;
    else if (name == "retry-after") head.retry_after = value;
    else if (name == "location") location = !value.empty();
}

std::string content_type_charset(std::string_view content_type) {
    const std::string type = ascii_lower(content_type);
    const auto at = type.find("charset=");
    if (at == std::string::npos) return {};
    // 8 is the length of "charset=". From `text/html; charset="UTF-8"; x=1` this leaves `"utf-8";
    // x=1`, the cut at the semicolon `"utf-8"`, and the quotes go last. Without a semicolon, find
    // gives npos and the whole rest is kept.
    std::string_view cs = std::string_view(type).substr(at + 8);
    cs = cs.substr(0, cs.find(';'));
    cs = trim_header_part(cs);
    // The size test keeps a lone quote mark from being taken for both the opening and the closing
    // one.
    if (cs.size() >= 2 && cs.front() == '"' && cs.back() == '"') cs = cs.substr(1, cs.size() - 2);
    return std::string(cs);
}

Session::Session() = default;

Session::~Session() {
    // The handle is made by the first request, so a session that was never used has none to clean
    // up.
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
}

// A session for this one request: its connection closes on return, so a series of requests to one
// host is better served by the overload that takes a Session.
bool stream_get(const std::string& url, const Options& options, const StreamCallbacks& callbacks) {
    Session session;
    return stream_get(session, url, options, callbacks);
}

bool stream_get(Session& session, const std::string& url, const Options& options, const StreamCallbacks& callbacks) {
    // The session owns the handle from here on and keeps it even if this request fails.
    if (session.handle_ == nullptr) session.handle_ = new_easy().release();
    CURL* h = session.handle_;
    // Placed ahead of configure so that each way out, exceptions included, clears the pointers to
    // this call's locals before the next request uses the handle.
    const ResetAfter reset{h};
    // Starts empty, which later tells whether libcurl wrote a message of its own.
    char error_buffer[CURL_ERROR_SIZE] = {};
    configure(h, url, options, error_buffer);
    Transfer transfer{callbacks, h, {}, false, false, false, nullptr};

    curl_slist* list = nullptr;
    for (const auto& header : options.headers) {
        curl_slist* appended = curl_slist_append(list, header.c_str());
        // On failure curl_slist_append leaves the old list untouched, and nothing owns it yet, so
        // it is freed by hand.
        if (appended == nullptr) {
            curl_slist_free_all(list);
            throw Failure(Failure::Stage::Setup, false, "out of memory");
        }
        list = appended;
    }
    // libcurl keeps only a pointer to the list, so this owner has to live until the transfer is
    // over.
    const HeaderList headers(list);
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    apply_trust(h, options.extra_ca_file);
    // A value in `via` is taken below to mean that the request goes through that proxy.
    const std::optional<proxy::Choice> via = proxy::apply(h, url);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (callbacks.on_tick) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
        // libcurl leaves progress calls off by default; without this line on_progress would never
        // run.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    } else {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    }

    const CURLcode rc = curl_easy_perform(h);
    // These two tests must come before the one on `rc`: an abort by a callback makes libcurl
    // report an error as well, and a deliberate stop would otherwise turn into a Failure.
    if (transfer.error) std::rethrow_exception(transfer.error);
    if (transfer.stopped) return false;
    if (rc != CURLE_OK) {
        // libcurl refuses an oversized header line as if memory ran out.
        if (!transfer.head_delivered && header_too_large(rc))
            throw Failure(Failure::Stage::Request, false, "response header too large from " + redacted_url(url), false,
                          rc);
        // 407 is the standard answer; some proxies send 401 for wrong credentials.
        long proxy_status = 0;
        // The status of the proxy's reply to CONNECT is asked for separately, because `rc` alone
        // does not say that credentials were the cause. The message then ends in, for example,
        // "(407 Proxy Authentication Required)".
        if (via && !transfer.head_delivered &&
            curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &proxy_status) == CURLE_OK &&
            (proxy_status == 407 || proxy_status == 401))
            throw Failure(Failure::Stage::Request, false,
                          "the proxy " + via->redacted +
                              " refused the connection because it needs a valid user name and password (" +
                              std::to_string(proxy_status) + " " + std::string(reason_phrase(proxy_status)) + ")",
                          false, rc);
        // libcurl's detailed message is preferred; the general text for the code stands in when
        // the buffer stayed empty.
        std::string description =
            without_credentials(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc), url, via);
        // Through a proxy the only host connected to is the proxy.
        if (via && (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_PROXY))
            description = "could not reach the proxy " + via->redacted + ": " + description;
        // The delivered head divides the stages: a connection reset before it is a Request
        // failure, one halfway through the body a Body failure. Both are transient, and neither is
        // marked as timed out.
        throw Failure(transfer.head_delivered ? Failure::Stage::Body : Failure::Stage::Request,
                      rc == CURLE_OPERATION_TIMEDOUT, description, transient(rc), rc);
    }
    // A response without a body never reached the write callback.
    if (!transfer.head_delivered && !transfer.deliver_head()) return false;
    return true;
}

// An HTTP error status is no Failure: a 404 comes back as an ordinary response, so the caller has
// to check `status`.
TextResponse fetch_text(const std::string& url, const Options& options, std::size_t max_bytes) {
    TextResponse response;
    bool too_large = false;
    StreamCallbacks callbacks{
        .on_head =
            [&](const ResponseHead& head) {
                // Copied out here because the head belongs to the Transfer, which is gone when
                // stream_get returns.
                response.status = head.status;
                response.retry_after = head.retry_after;
                response.charset = content_type_charset(head.content_type);
                return true;
            },
        .on_body =
            [&](std::span<const char> piece) {
                // Tested before appending, so the body never grows past the limit. With a limit of
                // 10 and 8 bytes held, a piece of 2 fits and a piece of 3 stops the transfer.
                if (response.body.size() + piece.size() > max_bytes) {
                    too_large = true;
                    return false;
                }
                response.body.append(piece.data(), piece.size());
                return true;
            },
        .on_tick = {},
    };
    // The result can be ignored: on_head always continues, so the only deliberate stop is the one
    // `too_large` records. That flag is needed because a stop by a callback is no error to
    // stream_get.
    stream_get(url, options, callbacks);
    if (too_large)
        throw Failure(Failure::Stage::Body, false,
                      "response body from " + redacted_url(url) + " is larger than " + std::to_string(max_bytes) +
                          " bytes");
    return response;
}

// The views refer to string literals and stay valid for the whole run. A code outside the table,
// such as 599, gives an empty view, which still converts to an empty std::string.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return {};
    }
}

}  // namespace qs::platform::http
