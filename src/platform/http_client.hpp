#pragma once
// A small HTTPS client over libcurl: whole-text fetches with a time limit and
// streaming GETs. Peer and host verification are always on; the trust store
// is the system's plus, when named, one extra CA file (test builds only).
// Redirects are followed only to https. Requests go through the proxy the
// system names (platform/proxy.hpp); one that asks for credentials ends in a
// Request failure naming the proxy, never its credentials. No failure's text
// holds the credentials of the URL or the proxy (platform/url.hpp).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qs::platform::http {

struct Options {
    std::chrono::seconds connect_timeout{30};
    // Limit on the whole request, from sending to the end of the body; 0: none.
    std::chrono::milliseconds total_timeout{0};
    // Abort when less than 1 byte/s arrives over this window; 0: never.
    std::chrono::seconds stall_window{0};
    std::string extra_ca_file;         // added to the system trust store when not empty
    std::vector<std::string> headers;  // "Name: value"
    std::size_t receive_buffer = 0;    // libcurl's receive buffer; 0: its default
};

class Failure : public std::runtime_error {
public:
    enum class Stage {
        Setup,    // the client could not be built
        Request,  // no response arrived (resolution, connection, TLS, redirects)
        Body,     // the response began but its body could not be read
    };
    Failure(Stage stage, bool timed_out, const std::string& description, bool transient = false, int curl_code = 0)
        : std::runtime_error(description),
          stage_(stage),
          timed_out_(timed_out),
          transient_(transient),
          curl_code_(curl_code) {}
    Stage stage() const noexcept { return stage_; }
    // A time limit or the stall window ended the request.
    bool timed_out() const noexcept { return timed_out_; }
    // The line rather than the request failed (a connection reset or
    // refused, a name not resolved, a stall, a time limit): worth another try.
    bool transient() const noexcept { return transient_; }
    // libcurl's CURLcode the request ended with; 0 when libcurl gave none.
    int curl_code() const noexcept { return curl_code_; }
    // The host's (or the proxy's) name did not resolve: more likely wrong or
    // gone than a line that comes back, so worth only a brief retry.
    bool unresolved() const noexcept;

private:
    Stage stage_;
    bool timed_out_;
    bool transient_;
    int curl_code_;
};

struct ResponseHead {
    long status = 0;
    std::int64_t content_length = -1;  // -1 when not announced
    std::string content_type;
    std::string content_range;
    std::string etag;
    std::string last_modified;
    std::string retry_after;  // as sent, for 429 and 503
};

// One line of a response head as libcurl hands it over: a "Name: value"
// field that ResponseHead keeps is stored in `head` (trimmed; the name in any
// letter case), a Location field sets `location` to whether it names a
// target; any other line changes nothing.
void read_header_line(std::string_view line, ResponseHead& head, bool& location);

// The charset a Content-Type value names, in lower case and unquoted; empty
// when it names none.
std::string content_type_charset(std::string_view content_type);

struct TextResponse {
    long status = 0;
    std::string body;     // as received
    std::string charset;  // from Content-Type, lower case; empty when not named
    std::string retry_after;
};

// GETs `url` and reads the whole body (at most `max_bytes`). Throws Failure.
TextResponse fetch_text(const std::string& url, const Options& options, std::size_t max_bytes = 1 << 20);

// Streaming GET. `on_head` sees the final response's head as soon as its
// headers are complete, before any body piece, and returns false to stop the
// transfer there (no error). A failure after that is of the Body stage; a
// header too large to read is a Request failure "response header too large
// from {url}". `on_body`
// receives the pieces in order and returns false to stop. Exceptions thrown
// by the callbacks stop the transfer and are rethrown. Returns true when the
// body was read to its end, false when a callback stopped it. `on_tick`, if
// set, is called between pieces and while the transfer waits for bytes (at
// least once a second), on the transfer's thread.
struct StreamCallbacks {
    std::function<bool(const ResponseHead&)> on_head;
    std::function<bool(std::span<const char>)> on_body;
    std::function<void()> on_tick;
};
bool stream_get(const std::string& url, const Options& options, const StreamCallbacks& callbacks);

// A libcurl handle kept across the requests of one thread: a request to the
// host of the previous one reuses its open connection (no new TLS handshake,
// no second load of the trust store). Not for two threads at once.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

private:
    friend bool stream_get(Session& session, const std::string& url, const Options& options,
                           const StreamCallbacks& callbacks);
    void* handle_ = nullptr;  // CURL*
};
// stream_get on the session's handle.
bool stream_get(Session& session, const std::string& url, const Options& options, const StreamCallbacks& callbacks);

// 408, 429 and 5xx: statuses the server may answer otherwise a little later.
inline bool transient_status(long status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

// The standard reason phrase of a status code; empty when there is none.
std::string_view reason_phrase(long status);

}  // namespace qs::platform::http
