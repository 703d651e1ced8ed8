#pragma once
// The native folder picker as commands see it. The window shell implements
// it; the core never includes the GUI toolkit.

#include <optional>
#include <string>

namespace qs::bridge {

class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // Shows the picker titled `title`, starting in `start`, and blocks the
    // calling thread (never the UI thread) until the user closes it. The
    // chosen folder, or nullopt when the user cancelled.
    virtual std::optional<std::string> pick_folder(const std::string& title, const std::string& start) = 0;
};

}  // namespace qs::bridge
