/*
 * Turns a page call into one JSON reply envelope. A call is looked up in the command table, leaves
 * a breadcrumb and runs on a task, where its result or exception becomes the envelope. Both entry
 * points share the same run step, so invoke_now gives the same envelopes, but without task or
 * breadcrumb.
 */
#include "bridge/bridge.hpp"

#include "bridge/command_error.hpp"

#include <algorithm>
#include <exception>
#include <iterator>

namespace qs::bridge {

std::string ok_envelope(const Json& value) {
    // With the replace handler, invalid UTF-8, for example in a file name, becomes the replacement
    // character; the default handler would throw here instead.
    return Json{{"ok", true}, {"value", value}}.dump(-1, ' ', false,
                                                                Json::error_handler_t::replace);
}

std::string error_envelope(const Json& error) {
    return Json{{"ok", false}, {"error", error}}.dump(-1, ' ', false,
                                                                 Json::error_handler_t::replace);
}

namespace {
std::string unknown(const std::string& name) { return error_envelope("command " + name + " not found"); }

// A fault inside a command: the page gets an error and the window stays,
// and the fault is reported once.
std::string unexpected(const std::string& name, const std::string& cause, CommandContext& context) {
    const std::string text = "command " + name + " failed unexpectedly: " + cause;
    context.crash.capture_message(crash::Level::Error, text);
    return error_envelope(text);
}

std::string run(const CommandHandler& handler, const std::string& name, const Json& args,
                CommandContext& context) {
    try {
        return ok_envelope(handler(Arguments(args, name), context));
    } catch (const CommandError& e) {
        // These three types derive from std::runtime_error, so they must be caught before
        // std::exception. Otherwise ordinary refusals would be reported as faults.
        return error_envelope(e.text());
    } catch (const CommandMessage& e) {
        return error_envelope(e.what());
    } catch (const ArgumentError& e) {
        return error_envelope(e.what());
    } catch (const std::exception& e) {
        return unexpected(name, e.what(), context);
    } catch (...) {
        return unexpected(name, "unknown exception", context);
    }
}
}  // namespace

void Bridge::invoke(std::string name, Json args, Reply reply) {
    const CommandHandler* handler = table_.find(name);
    if (handler == nullptr) {
        reply(unknown(name));
        return;
    }
    context_.crash.add_breadcrumb("command", name);  // the name only: arguments may hold paths
    // The closure owns name, arguments and reply because invoke returns before the task ends. It
    // only points at the bridge, the handler and the context, so these must outlive the task. An
    // exception thrown by reply itself is outside run's catches and reaches the task runner.
    context_.tasks.spawn([this, handler, name = std::move(name), args = std::move(args),
                          reply = std::move(reply)] { reply(run(*handler, name, args, context_)); });
}

bool Bridge::note_page_shown(std::string_view page) {
    static constexpr std::string_view pages[] = {"welcome",  "license",    "questionnaire", "configuration",
                                                 "location", "installing", "complete"};
    // Only an exact match from the list gets into the breadcrumbs, never free text from the page.
    if (std::find(std::begin(pages), std::end(pages), page) == std::end(pages)) return false;
    context_.crash.add_breadcrumb("page", page);
    return true;
}

std::string Bridge::invoke_now(const std::string& name, const Json& args) {
    const CommandHandler* handler = table_.find(name);
    return handler == nullptr ? unknown(name) : run(*handler, name, args, context_);
}

}  // namespace qs::bridge
