#pragma once
// The folder picker for commands, over a window shell whose picker must be
// shown on the UI thread and answers asynchronously there. The command's
// thread waits; the UI loop never does.

#include "bridge/folder_picker.hpp"

#include <functional>
#include <optional>
#include <string>

namespace qs::shell {

class UiThreadFolderPicker final : public bridge::FolderPicker {
public:
    using Answer = std::function<void(std::optional<std::string>)>;
    // Runs work on the UI thread; callable from any thread.
    using Dispatch = std::function<void(std::function<void()>)>;
    // UI thread: shows the picker and later calls the answer once.
    using Show = std::function<void(const std::string& title, const std::string& start, Answer answer)>;

    UiThreadFolderPicker(Dispatch dispatch, Show show) : dispatch_(std::move(dispatch)), show_(std::move(show)) {}

    // Never from the UI thread: it would wait for itself. An answer the
    // shell drops without calling counts as cancelled.
    std::optional<std::string> pick_folder(const std::string& title, const std::string& start) override;

private:
    Dispatch dispatch_;
    Show show_;
};

}  // namespace qs::shell
