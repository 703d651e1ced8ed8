/*
 * Maps command names to handlers by position: a name's index in kCommandNames is its index in
 * handlers_.
 */
#include "bridge/command_table.hpp"

#include <stdexcept>
#include <string>

namespace qs::bridge {

void CommandTable::bind(std::string_view name, CommandHandler handler) {
    for (std::size_t i = 0; i < kCommandNames.size(); ++i) {
        if (kCommandNames[i] == name) {
            // Binding a name a second time replaces its earlier handler.
            handlers_[i] = std::move(handler);
            return;
        }
    }
    throw std::logic_error("not a command of this application: " + std::string(name));
}

// The pointer leads into the table itself, so the table must outlive it.
const CommandHandler* CommandTable::find(std::string_view name) const {
    for (std::size_t i = 0; i < kCommandNames.size(); ++i)
        if (kCommandNames[i] == name) return handlers_[i] ? &handlers_[i] : nullptr;
    return nullptr;
}

}  // namespace qs::bridge
