// The picker as commands use it: shown on the UI thread, answered there
// later, while the command's own thread waits and the UI loop goes on.

#include "shell/ui_thread_folder_picker.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace qs::test {
namespace {

// A UI loop on a thread of its own: runs dispatched work in order.
class UiLoop {
public:
    UiLoop() : thread_([this] { run(); }) {}
    ~UiLoop() {
        post(nullptr);
        thread_.join();
    }
    void post(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        wake_.notify_one();
    }
    std::thread::id id() const { return thread_.get_id(); }

private:
    void run() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !queue_.empty(); });
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            if (!work) return;
            work();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::thread thread_;
};

// A dialog: shown on the UI thread, closed later by a separate UI event.
struct Dialog {
    std::mutex mutex;
    std::thread::id shown_on;
    std::string title, start;
    shell::UiThreadFolderPicker::Answer answer;
};

TEST(UiThreadFolderPicker, WaitsForTheAnswerGivenLaterOnTheUiThread) {
    UiLoop ui;
    Dialog dialog;
    shell::UiThreadFolderPicker picker([&](std::function<void()> work) { ui.post(std::move(work)); },
                                       [&](const std::string& title, const std::string& start, auto answer) {
                                    std::lock_guard lock(dialog.mutex);
                                    dialog.shown_on = std::this_thread::get_id();
                                    dialog.title = title;
                                    dialog.start = start;
                                    dialog.answer = std::move(answer);
                                });
    // The user picks a folder once the dialog is up: a later UI event.
    std::thread user([&] {
        for (;;) {
            {
                std::lock_guard lock(dialog.mutex);
                if (dialog.answer) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ui.post([&] {
            std::lock_guard lock(dialog.mutex);
            dialog.answer("/Volumes/Sounds");
            dialog.answer("/ignored/second/answer");
        });
    });
    EXPECT_EQ(picker.pick_folder("Choose content location", "/Users/Shared"), "/Volumes/Sounds");
    user.join();
    std::lock_guard lock(dialog.mutex);
    EXPECT_EQ(dialog.shown_on, ui.id());
    EXPECT_EQ(dialog.title, "Choose content location");
    EXPECT_EQ(dialog.start, "/Users/Shared");
}

TEST(UiThreadFolderPicker, CancelledOrDroppedAnswersAreNull) {
    UiLoop ui;
    const auto dispatch = [&](std::function<void()> work) { ui.post(std::move(work)); };
    shell::UiThreadFolderPicker cancelling(dispatch, [](const std::string&, const std::string&, auto answer) {
        answer(std::nullopt);
    });
    EXPECT_EQ(cancelling.pick_folder("t", "/"), std::nullopt);

    // A shell that loses its dialog (the window went away) must not leave
    // the command waiting for good.
    shell::UiThreadFolderPicker dropping(dispatch, [](const std::string&, const std::string&, auto) {});
    EXPECT_EQ(dropping.pick_folder("t", "/"), std::nullopt);
    shell::UiThreadFolderPicker never_run([](std::function<void()>) {},
                                          [](const std::string&, const std::string&, auto) {});
    EXPECT_EQ(never_run.pick_folder("t", "/"), std::nullopt);
}

}  // namespace
}  // namespace qs::test
