/*
 * Carries the page's calls in and the answers and events back out. PageChannel::receive hands a
 * message to PageDispatcher::handle, which runs its checks in a fixed order, finds the operation
 * in a table and calls the matching member function. The answer then returns through a task posted
 * to the host, which flushes waiting events before it replies. EventBatcher shares its listener
 * set and pending array between the delivering threads and the flush, both under one mutex.
 */
#include "shell/page_channel.hpp"

#include "bridge/json.hpp"
#include "bridge/repeated_keys.hpp"
#include "shell/origin.hpp"
#include "shell/page_wire.hpp"

#include <array>
#include <exception>
#include <random>
#include <string>
#include <utility>

namespace qs::shell {

// ---- Events out ----

void EventBatcher::listen(std::string_view name) {
    std::lock_guard lock(mutex_);
    listened_.emplace(name);
}

// Events of this name that are already in the batch stay there and still go out with the next
// flush.
void EventBatcher::unlisten(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (auto it = listened_.find(name); it != listened_.end()) listened_.erase(it);
}

// The batch goes too, so events gathered for the old document don't reach the new one. A flush
// that was already scheduled then finds nothing and does nothing.
void EventBatcher::forget_listeners() {
    std::lock_guard lock(mutex_);
    listened_.clear();
    pending_.clear();
}

void EventBatcher::deliver(std::string_view name, const std::string& payload_json) {
    // Read back, so that the batch is built as one JSON value. The text is
    // the emitter's own dump(); anything else is dropped. Parsed outside the
    // lock the UI thread waits on to flush.
    bridge::Json payload = bridge::Json::parse(payload_json, nullptr, false);
    if (payload.is_discarded()) return;
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        if (!listened_.contains(name)) return;
        // Read before the push, because only the step from empty to non-empty asks for a flush.
        // Three events before a flush give true, false, false and so one request; once
        // take_batch() has emptied the array, the next event asks again.
        first = pending_.empty();
        pending_.push_back(bridge::Json{{"event", std::string(name)}, {"payload", std::move(payload)}});
    }
    // Called after the lock is released: a callback that flushed at once would otherwise lock
    // `mutex_` a second time on the same thread.
    if (first) schedule_flush_();
}

std::optional<std::string> EventBatcher::take_batch() {
    bridge::Json batch = bridge::Json::array();
    {
        std::lock_guard lock(mutex_);
        if (pending_.empty()) return std::nullopt;
        // The swap leaves a fresh empty array in `pending_` and lets the slower dump() run without
        // holding up deliver().
        batch.swap(pending_);
    }
    // With `replace`, invalid UTF-8 in a string becomes U+FFFD; the default handler would throw
    // and lose the whole batch.
    return batch.dump(-1, ' ', false, bridge::Json::error_handler_t::replace);
}

// ---- Messages in ----

namespace {

// Far deeper than any call the page makes, far shallower than what would
// exhaust a stack in code that walks a JSON value recursively.
constexpr std::size_t kMaxNesting = 256;

// True when arrays and objects nest deeper than `limit`. A linear scan
// before parsing, so no deep value is ever built.
bool nested_deeper_than(std::string_view text, std::size_t limit) {
    // With a limit of 2, "[[]]" passes and "[[[" is refused at its third bracket. Brackets inside
    // strings don't count, and whether the text is balanced is left to the parser.
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that \" doesn't end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Reached only above zero, since a stray closing bracket would wrap the unsigned depth
            // round to a huge value.
            --depth;
        }
    }
    return false;
}

// Reads a string member or explains which one is wrong.
std::optional<std::string> string_member(const bridge::Json& message, const char* key) {
    // An absent key and a value of another type look the same to the caller: both give nullopt.
    const auto it = message.find(key);
    if (it == message.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string missing(std::string_view op, const char* key) {
    return "operation `" + std::string(op) + "` needs a string `" + key + "`";
}

}  // namespace

// Every operation the page may ask for; anything else is refused.
struct PageDispatcher::Operation {
    std::string_view name;
    // One signature for the whole table, which is why some operations take parameters they ignore.
    void (PageDispatcher::*run)(std::string_view op, bridge::Json& message, const Reply& reply);
};

// Matches the exact name, case included. The table is static, so the returned pointer stays valid.
// Its size must equal the number of rows: a larger one would add a row with an empty name and a
// null `run`, which an empty `op` would match.
const PageDispatcher::Operation* PageDispatcher::find_operation(std::string_view op) {
    static constexpr std::array<Operation, 7> kOperations{{
        {"invoke", &PageDispatcher::invoke},
        {"listen", &PageDispatcher::listen},
        {"unlisten", &PageDispatcher::unlisten},
        {"open_url", &PageDispatcher::open_url},
        {"page_shown", &PageDispatcher::page_shown},
        {"close_window", &PageDispatcher::close_window},
        {"window_info", &PageDispatcher::window_info},
    }};
    for (const auto& operation : kOperations)
        if (operation.name == op) return &operation;
    return nullptr;
}

bool PageDispatcher::from_top_frame(const bridge::Json& message) const {
    const auto token = string_member(message, "token");
    // Equal lengths keep the indexing below in range. An empty page token refuses every call
    // instead of matching an empty one.
    if (!token || token->size() != page_token_.size() || page_token_.empty()) return false;
    // Compared in full whatever differs, so timing tells nothing.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < page_token_.size(); ++i)
        difference |= static_cast<unsigned char>((*token)[i] ^ page_token_[i]);
    return difference == 0;
}

// Eight draws of eight hex digits give 64 characters, lowest four bits first: 0x12345678 becomes
// "87654321".
std::string make_page_token() {
    std::random_device source;
    std::string token;
    constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        const auto word = source();
        for (int shift = 0; shift < 32; shift += 4) token.push_back(kHex[(word >> shift) & 0xFu]);
    }
    return token;
}

// Every failed check replies once and returns, so an operation runs only after all have passed.
void PageDispatcher::handle(std::string_view sender_uri, std::string_view text, const Reply& reply) {
    if (!is_app_origin(sender_uri)) {
        reply(bridge::error_envelope("calls are accepted only from the installer's own page"));
        return;
    }
    if (text.find('\0') != std::string_view::npos) {
        reply(bridge::error_envelope("a call must not contain NUL characters"));
        return;
    }
    if (nested_deeper_than(text, kMaxNesting)) {
        reply(bridge::error_envelope("a call may not nest deeper than " + std::to_string(kMaxNesting) + " levels"));
        return;
    }
    bridge::Json message;
    try {
        message = bridge::Json::parse(text);
    } catch (const bridge::Json::exception&) {
        reply(not_json_text_reply());
        return;
    }
    if (!message.is_object()) {
        reply(bridge::error_envelope("a call must be a JSON object"));
        return;
    }
    // Works on the text, because the parsed object holds just one value per key.
    if (const auto repeated = bridge::first_repeated_key(text)) {
        reply(bridge::error_envelope("a call may not give a key twice: " + *repeated));
        return;
    }
    // The token is a member of the message, so this check has to wait for the parse.
    if (!from_top_frame(message)) {
        reply(bridge::error_envelope("calls are accepted only from the installer's own page"));
        return;
    }
    const auto op = string_member(message, "op");
    if (!op) {
        reply(bridge::error_envelope("a call needs a string `op`"));
        return;
    }
    const Operation* operation = find_operation(*op);
    if (operation == nullptr) return reply(bridge::error_envelope("operation `" + *op + "` is not allowed"));
    (this->*operation->run)(*op, message, reply);
}

void PageDispatcher::invoke(std::string_view op, bridge::Json& message, const Reply& reply) {
    const auto cmd = string_member(message, "cmd");
    if (!cmd) return reply(bridge::error_envelope(missing(op, "cmd")));
    bridge::Json args = bridge::Json::object();
    // Missing or null `args` become an empty object; an array or a string is refused.
    if (const auto it = message.find("args"); it != message.end() && !it->is_null()) {
        if (!it->is_object()) return reply(bridge::error_envelope("`args` of command " + *cmd + " must be an object"));
        args = std::move(*it);
    }
    bridge_.invoke(*cmd, std::move(args), reply);
}

void PageDispatcher::listen(std::string_view op, bridge::Json& message, const Reply& reply) {
    const auto event = string_member(message, "event");
    if (!event || !bridge::valid_event_name(*event)) return reply(bridge::error_envelope(missing(op, "event")));
    events_.listen(*event);
    reply(bridge::ok_envelope(nullptr));
}

void PageDispatcher::unlisten(std::string_view op, bridge::Json& message, const Reply& reply) {
    const auto event = string_member(message, "event");
    if (!event || !bridge::valid_event_name(*event)) return reply(bridge::error_envelope(missing(op, "event")));
    events_.unlisten(*event);
    reply(bridge::ok_envelope(nullptr));
}

void PageDispatcher::open_url(std::string_view op, bridge::Json& message, const Reply& reply) {
    const auto url = string_member(message, "url");
    if (!url) return reply(bridge::error_envelope(missing(op, "url")));
    // "tel:1" fails here, since one character after the prefix is too few.
    if (!may_open_url(*url)) return reply(bridge::error_envelope("opening this address is not allowed"));
    try {
        host_.open_url(*url);
    } catch (const std::exception& e) {
        return reply(bridge::error_envelope(std::string("could not open the address: ") + e.what()));
    }
    reply(bridge::ok_envelope(nullptr));
}

void PageDispatcher::page_shown(std::string_view op, bridge::Json& message, const Reply& reply) {
    const auto page = string_member(message, "page");
    if (!page) return reply(bridge::error_envelope(missing(op, "page")));
    if (!bridge_.note_page_shown(*page)) return reply(bridge::error_envelope("`page` is not a page of the installer"));
    reply(bridge::ok_envelope(nullptr));
}

void PageDispatcher::close_window(std::string_view, bridge::Json&, const Reply& reply) {
    // Answered first, so the reply is handed on before the window is asked to close.
    reply(bridge::ok_envelope(nullptr));
    host_.close_window();
}

void PageDispatcher::window_info(std::string_view, bridge::Json&, const Reply& reply) {
    const WindowInfo info = host_.window_info();
    reply(bridge::ok_envelope(bridge::Json{{"title", info.title}, {"width", info.width}, {"height", info.height}}));
}

// ---- The channel ----

void PageChannel::receive(std::string_view sender_uri, std::string_view text, PageDispatcher::Reply reply) {
    // Both lambdas hold a plain `this`, so the channel must outlive any answer still pending.
    dispatcher_.handle(sender_uri, text, [this, reply = std::move(reply)](std::string envelope) {
        host_.dispatch([this, reply, envelope = std::move(envelope)]() mutable {
            flush_events();
            reply(std::move(envelope));
        });
    });
}

// Reached from the idle task and from each reply. Whichever comes first takes the batch, and the
// other finds none.
void PageChannel::flush_events() {
    if (auto batch = batcher_.take_batch()) host_.evaluate_script(event_delivery_script(*batch));
}

}  // namespace qs::shell
