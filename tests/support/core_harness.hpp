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
struct FakeFolderPicker : FolderPicker {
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
    EventEmitter events;
    RecordingReporter crash;
    Settings settings;
    FakeFolderPicker folder_picker;
    CommandContext context{events, tasks, crash, settings, std::make_shared<DownloadProgress>(), {}, &folder_picker};
    CommandTable table;
    Bridge bridge{table, context};
    // Last, so it is destroyed first: running tasks finish while everything
    // they use still exists.
    TaskRunner tasks;
};

}  // namespace qs::test
