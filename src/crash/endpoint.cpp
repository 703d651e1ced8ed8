/*
 * Parses and checks the crash-report endpoint, and builds the addresses derived from it.
 * parse_endpoint splits the text from left to right into scheme, key, host, port, path prefix and
 * project id, and passes each bad part to reject, which throws. The plain-http rule comes last
 * because it needs both scheme and host. Endpoint::dsn and Endpoint::envelope_url only join the
 * stored parts and check nothing again, so they rely on fields that parse_endpoint filled.
 */
#include "crash/endpoint.hpp"

#include "platform/text.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace qs::crash {
namespace {

// Being noreturn, it lets callers use a find result right after the npos check. Pass fixed wording
// only, since the text ends up in the exception.
[[noreturn]] void reject(std::string_view what) {
    throw InvalidEndpoint("invalid crash-report endpoint: " + std::string(what));
}

// The cast matters: std::isalnum is undefined for negative values other than EOF, and char may be
// signed.
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True for an empty view, so callers that need at least one character check that themselves.
bool all_of(std::string_view s, bool (*pred)(char)) { return std::all_of(s.begin(), s.end(), pred); }

bool key_char(char c) { return is_alnum(c) || c == '-' || c == '_'; }
bool host_char(char c) { return is_alnum(c) || c == '-' || c == '.'; }
bool path_char(char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%'; }

void check_port(std::string_view port) {
    // At most five digits reach std::stoi, so it can neither overflow nor meet a sign; 99999 still
    // converts and fails the range check.
    if (port.empty() || port.size() > 5 || !all_of(port, is_digit)) reject("bad port");
    const int value = std::stoi(std::string(port));
    if (value < 1 || value > 65535) reject("bad port");
}

// A non-empty prefix must start with '/', because the first character is skipped without a look.
void check_path_prefix(std::string_view prefix) {
    // "" or "/seg/seg": every segment non-empty and plain.
    std::size_t pos = 0;
    // `pos` stands on the slash before a segment. "/a/b" gives "a" with pos 0, then "b" with pos
    // 2, then ends at 4. "/a//b" gives an empty segment and is rejected.
    while (pos < prefix.size()) {
        const std::size_t next = prefix.find('/', pos + 1);
        const std::string_view segment = prefix.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1);
        if (segment.empty() || !all_of(segment, path_char)) reject("bad path");
        pos = next == std::string_view::npos ? prefix.size() : next;
    }
}

}  // namespace

bool is_loopback_host(std::string_view host) {
    if (platform::ascii_lower(host) == "localhost") return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        in6_addr v6{};
        const std::string inner(host.substr(1, host.size() - 2));
        return inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
    }
    in_addr v4{};
    const std::string text(host);
    if (inet_pton(AF_INET, text.c_str(), &v4) != 1) return false;
    return (ntohl(v4.s_addr) >> 24) == 127;
}

Endpoint parse_endpoint(std::string_view text) {
    if (text.empty()) reject("empty");
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            reject("contains spaces, control or non-ASCII characters");
    if (text.find('?') != std::string_view::npos) reject("must not have a query");
    if (text.find('#') != std::string_view::npos) reject("must not have a fragment");

    Endpoint e;
    const std::size_t scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) reject("missing scheme (expected https://)");
    e.scheme = platform::ascii_lower(text.substr(0, scheme_end));
    if (e.scheme != "https" && e.scheme != "http") reject("unsupported scheme (expected https://)");

    const std::string_view rest = text.substr(scheme_end + 3);
    // Without a slash the authority is all of `rest` and the path is empty, which ends in "missing
    // project id" below.
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);

    // The last '@' separates key and host; an earlier one stays in the key and fails key_char.
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos || at == 0) reject("missing public key");
    const std::string_view userinfo = authority.substr(0, at);
    // Tested before the character check, which would also refuse ':' but with a less helpful
    // message.
    if (userinfo.find(':') != std::string_view::npos) reject("must not contain a secret key (KEY:SECRET@)");
    if (!all_of(userinfo, key_char)) reject("public key contains characters that are not allowed");
    e.public_key = std::string(userinfo);

    const std::string_view hostport = authority.substr(at + 1);
    std::string_view port_part;
    bool has_port = false;
    // An IPv6 address contains colons itself, so its port is looked for only after the bracket:
    // "[::1]:8080" gives host "[::1]" and port "8080".
    if (!hostport.empty() && hostport.front() == '[') {
        const std::size_t close = hostport.find(']');
        if (close == std::string_view::npos) reject("malformed IPv6 host");
        e.host = std::string(hostport.substr(0, close + 1));
        in6_addr v6{};
        if (inet_pton(AF_INET6, std::string(hostport.substr(1, close - 1)).c_str(), &v6) != 1) reject("malformed IPv6 host");
        const std::string_view after = hostport.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') reject("malformed IPv6 host");
            has_port = true;
            port_part = after.substr(1);
        }
    } else {
        const std::size_t colon = hostport.find(':');
        e.host = std::string(hostport.substr(0, colon));
        if (colon != std::string_view::npos) {
            // Kept apart from the port text so that "host:" fails as a bad port instead of passing
            // for the default one.
            has_port = true;
            port_part = hostport.substr(colon + 1);
        }
        if (e.host.empty()) reject("missing host");
        if (!all_of(e.host, host_char) || e.host.front() == '.' || e.host.front() == '-')
            reject("host contains characters that are not allowed");
    }
    if (has_port) {
        check_port(port_part);
        e.port = std::string(port_part);
    }

    // The last segment is the project id, the rest the prefix: "/a/b/42" gives "42" and "/a/b",
    // while "/42" leaves an empty prefix.
    const std::size_t last = path.rfind('/');
    if (last == std::string_view::npos || last + 1 == path.size()) reject("missing project id");
    const std::string_view project = path.substr(last + 1);
    if (!all_of(project, is_digit)) reject("project id must be a number");
    e.project_id = std::string(project);
    check_path_prefix(path.substr(0, last));
    e.path = std::string(path.substr(0, last));

    if (e.scheme == "http" && !is_loopback_host(e.host)) reject("plain http is allowed only for loopback hosts; use https");
    return e;
}

std::string Endpoint::dsn() const {
    std::string out = scheme + "://" + public_key + "@" + host;
    if (!port.empty()) out += ":" + port;
    return out + path + "/" + project_id;
}

std::string Endpoint::envelope_url() const {
    std::string out = scheme + "://" + host;
    if (!port.empty()) out += ":" + port;
    return out + path + "/api/" + project_id + "/envelope/";
}

}  // namespace qs::crash
