#include "shell/page_dispatcher.hpp"

#include "bridge/events.hpp"
#include "shell/origin.hpp"

#include <exception>

namespace qs {

namespace {

// Reads a string member or explains which one is wrong.
std::optional<std::string> string_member(const Json& message, const char* key) {
    const auto it = message.find(key);
    if (it == message.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string missing(std::string_view op, const char* key) {
    return "operation `" + std::string(op) + "` needs a string `" + key + "`";
}

}  // namespace

void PageDispatcher::handle(std::string_view sender_uri, std::string_view text, const Reply& reply) {
    if (!is_app_origin(sender_uri)) {
        reply(error_envelope("calls are accepted only from the installer's own page"));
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
    const auto op = string_member(message, "op");
    if (!op) {
        reply(error_envelope("a call needs a string `op`"));
        return;
    }

    if (*op == "invoke") {
        const auto cmd = string_member(message, "cmd");
        if (!cmd) return reply(error_envelope(missing(*op, "cmd")));
        Json args = Json::object();
        if (const auto it = message.find("args"); it != message.end() && !it->is_null()) {
            if (!it->is_object()) return reply(error_envelope("`args` of command " + *cmd + " must be an object"));
            args = *it;
        }
        bridge_.invoke(*cmd, std::move(args), reply);
        return;
    }
    if (*op == "listen" || *op == "unlisten") {
        const auto event = string_member(message, "event");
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
        try {
            host_.open_url(*url);
        } catch (const std::exception& e) {
            return reply(error_envelope(std::string("could not open the address: ") + e.what()));
        }
        return reply(ok_envelope(nullptr));
    }
    if (*op == "close_window") {
        reply(ok_envelope(nullptr));
        host_.close_window();
        return;
    }
    if (*op == "window_info") {
        const WindowInfo info = host_.window_info();
        return reply(ok_envelope(Json{{"title", info.title}, {"width", info.width}, {"height", info.height}}));
    }
    reply(error_envelope("operation `" + *op + "` is not allowed"));
}

}  // namespace qs
