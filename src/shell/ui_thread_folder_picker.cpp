#include "shell/ui_thread_folder_picker.hpp"

#include <future>
#include <memory>
#include <mutex>

namespace qs::shell {
namespace {

// Settles the waiting command exactly once: with the first answer, or with
// "cancelled" when every copy of the answer is gone unanswered.
class OneAnswer {
public:
    ~OneAnswer() { settle(std::nullopt); }
    std::future<std::optional<std::string>> future() { return promise_.get_future(); }
    void settle(std::optional<std::string> chosen) {
        std::call_once(once_, [&] { promise_.set_value(std::move(chosen)); });
    }

private:
    std::once_flag once_;
    std::promise<std::optional<std::string>> promise_;
};

}  // namespace

std::optional<std::string> UiThreadFolderPicker::pick_folder(const std::string& title, const std::string& start) {
    auto answer = std::make_shared<OneAnswer>();
    auto chosen = answer->future();
    dispatch_([show = show_, title, start, answer = std::move(answer)]() mutable {
        try {
            show(title, start, [answer](std::optional<std::string> folder) { answer->settle(std::move(folder)); });
        } catch (...) {
            answer->settle(std::nullopt);
        }
    });
    return chosen.get();
}

}  // namespace qs::shell
