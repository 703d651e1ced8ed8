#pragma once
// Runs page calls: looks the name up, then decodes and runs the command on a
// task of its own and answers with one reply envelope (see docs/bridge.md).

#include "bridge/command_context.hpp"
#include "bridge/command_table.hpp"

#include "bridge/json.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace qs::bridge {

// {"ok":true,"value":...} or {"ok":false,"error":...} as JSON text.
std::string ok_envelope(const Json& value);
std::string error_envelope(const Json& error);

class Bridge {
public:
    using Reply = std::function<void(std::string envelope)>;

    Bridge(const CommandTable& table, CommandContext& context)
        : table_(table), context_(context) {}

    // Returns at once. `reply` is called exactly once, from the calling
    // thread for an unknown name, otherwise from the command's task.
    void invoke(std::string name, Json args, Reply reply);

    // The same, run on the calling thread (tests, benchmarks).
    std::string invoke_now(const std::string& name, const Json& args);

    // The page tells which wizard page it shows; kept as a breadcrumb for
    // crash reports. False, with nothing kept, for a name that is not one
    // of the wizard's pages.
    bool note_page_shown(std::string_view page);

private:
    const CommandTable& table_;
    CommandContext& context_;
};

}  // namespace qs::bridge
