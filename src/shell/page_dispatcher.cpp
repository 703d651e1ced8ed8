/*
 * Decides whether a message from the page may run and then runs it. The sender's address and the
 * raw text are checked first, then the parsed object and its token, and last `op` selects a branch
 * that calls the bridge, the event batcher or the host. Each refusal replies with an error
 * envelope and returns, so a message gets no second answer from here.
 */
#include "shell/page_dispatcher.hpp"

#include "bridge/events.hpp"
#include "bridge/repeated_keys.hpp"
#include "shell/origin.hpp"

#include <exception>
#include <random>
#include <string>
#include <utility>

namespace qs {

namespace {

// Far deeper than any call the page makes, far shallower than what would
// exhaust a stack in code that walks a JSON value recursively.
constexpr std::size_t kMaxNesting = 256;

// True when arrays and objects nest deeper than `limit`. A linear scan
// before parsing, so no deep value is ever built.
bool nested_deeper_than(std::string_view text, std::size_t limit) {
    // Counts open brackets outside strings without pairing them: `[}` returns to zero here and is
    // left for the parser to refuse.
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // The escaped character is stepped over, so in `"\"["` the inner quote does not close
            // the string and the bracket is not counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // The limit itself is allowed: 256 open levels pass, the 257th ends the scan.
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth test in the condition above keeps a stray closing bracket from wrapping
            // the unsigned counter to a huge value.
            --depth;
        }
    }
    return false;
}

// Reads a string member or explains which one is wrong.
std::optional<std::string> string_member(const Json& message, const char* key) {
    // Null stands for both a missing key and a value that is not a string; the caller words the
    // error.
    const auto it = message.find(key);
    if (it == message.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string missing(std::string_view op, const char* key) {
    return "operation `" + std::string(op) + "` needs a string `" + key + "`";
}

}  // namespace

bool PageDispatcher::from_top_frame(const Json& message) const {
    const auto token = string_member(message, "token");
    // With no page token set, every call is refused. The length test must come before the loop,
    // which indexes both strings by the same position.
    if (!token || token->size() != page_token_.size() || page_token_.empty()) return false;
    // Compared in full whatever differs, so timing tells nothing.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < page_token_.size(); ++i)
        difference |= static_cast<unsigned char>((*token)[i] ^ page_token_[i]);
    return difference == 0;
}

std::string make_page_token() {
    std::random_device source;
    std::string token;
    constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        // Each word yields eight hex digits, lowest four bits first, and eight words give a token
        // of 64 characters.
        const auto word = source();
        for (int shift = 0; shift < 32; shift += 4) token.push_back(kHex[(word >> shift) & 0xFu]);
    }
    return token;
}

// Parsing waits until the nesting is known to be bounded, and `op` is not read until the token
// matches, so an unknown frame gets the same answer whatever it asks for.
void PageDispatcher::handle(std::string_view sender_uri, std::string_view text, const Reply& reply) {
    if (!is_app_origin(sender_uri)) {
        reply(error_envelope("calls are accepted only from the installer's own page"));
        return;
    }
    if (text.find('\0') != std::string_view::npos) {
        reply(error_envelope("a call must not contain NUL characters"));
        return;
    }
    if (nested_deeper_than(text, kMaxNesting)) {
        reply(error_envelope("a call may not nest deeper than " + std::to_string(kMaxNesting) + " levels"));
        return;
    }
    Json message;
    try {
        message = Json::parse(text);
    } catch (const Json::exception&) {
        reply(error_envelope("a call must be JSON text"));
        return;
    }
    if (!message.is_object()) {
        reply(error_envelope("a call must be a JSON object"));
        return;
    }
    // The parsed object cannot show a repeated key, so the text is searched again, by now known to
    // be valid JSON.
    if (const auto repeated = first_repeated_key(text)) {
        reply(error_envelope("a call may not give a key twice: " + *repeated));
        return;
    }
    if (!from_top_frame(message)) {
        reply(error_envelope("calls are accepted only from the installer's own page"));
        return;
    }
    const auto op = string_member(message, "op");
    if (!op) {
        reply(error_envelope("a call needs a string `op`"));
        return;
    }

    if (*op == "invoke") {
        const auto cmd = string_member(message, "cmd");
        if (!cmd) return reply(error_envelope(missing(*op, "cmd")));
        Json args = Json::object();
        // A command without arguments may leave `args` out or send null; both reach the bridge as
        // an empty object.
        if (const auto it = message.find("args"); it != message.end() && !it->is_null()) {
            if (!it->is_object()) return reply(error_envelope("`args` of command " + *cmd + " must be an object"));
            args = std::move(*it);
        }
        // From here the reply belongs to the command, hence the plain return without an answer.
        bridge_.invoke(*cmd, std::move(args), reply);
        return;
    }
    if (*op == "listen" || *op == "unlisten") {
        const auto event = string_member(message, "event");
        // A name that fails validation gets the same error as a missing one, and the listener set
        // stays untouched.
        if (!event || !valid_event_name(*event)) return reply(error_envelope(missing(*op, "event")));
        if (*op == "listen")
            events_.listen(*event);
        else
            events_.unlisten(*event);
        return reply(ok_envelope(nullptr));
    }
    if (*op == "open_url") {
        const auto url = string_member(message, "url");
        if (!url) return reply(error_envelope(missing(*op, "url")));
        if (!may_open_url(*url)) return reply(error_envelope("opening this address is not allowed"));
        // Only the host call is guarded. Its exception turns into the one error reply, and the
        // success reply below cannot be followed by another.
        try {
            host_.open_url(*url);
        } catch (const std::exception& e) {
            return reply(error_envelope(std::string("could not open the address: ") + e.what()));
        }
        return reply(ok_envelope(nullptr));
    }
    if (*op == "page_shown") {
        const auto page = string_member(message, "page");
        if (!page) return reply(error_envelope(missing(*op, "page")));
        if (!bridge_.note_page_shown(*page)) return reply(error_envelope("`page` is not a page of the installer"));
        return reply(ok_envelope(nullptr));
    }
    if (*op == "close_window") {
        // Reply before closing, since afterwards there may be no page left to hear it.
        reply(ok_envelope(nullptr));
        host_.close_window();
        return;
    }
    if (*op == "window_info") {
        const WindowInfo info = host_.window_info();
        return reply(ok_envelope(Json{{"title", info.title}, {"width", info.width}, {"height", info.height}}));
    }
    // Reached only when no branch matched, so a new operation stays refused until it gets a branch
    // above.
    reply(error_envelope("operation `" + *op + "` is not allowed"));
}

}  // namespace qs
