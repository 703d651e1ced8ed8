#pragma once
// The core as a command sees it, with crash reports recorded: an event
// emitter, the shared states, a command table and the bridge over them.

#include "bridge/bridge.hpp"
#include "crash/reporter.hpp"
#include "support/recording_reporter.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qs::test {

// Answers like a user who picks `answer` (nullopt: cancels), remembering
// what each picker was shown with.
struct FakeFolderPicker : bridge::FolderPicker {
    struct Shown {
        std::string title;
        std::string start;
    };

    std::optional<std::string> pick_folder(const std::string& title, const std::string& start) override {
        std::lock_guard lock(mutex);
        shown.push_back({title, start});
        return answer;
    }

    std::mutex mutex;
    std::optional<std::string> answer;
    std::vector<Shown> shown;
};

struct CoreHarness {
    bridge::EventEmitter events;
    RecordingReporter crash;
    config::Settings settings;
    FakeFolderPicker folder_picker;
    bridge::CommandContext context{events, tasks, crash, settings, std::make_shared<state::DownloadProgress>(),
                                   &folder_picker};
    bridge::CommandTable table;
    bridge::Bridge bridge{table, context};
    // Last, so it is destroyed first: running tasks finish while everything
    // they use still exists.
    platform::TaskRunner tasks;
};

}  // namespace qs::test
