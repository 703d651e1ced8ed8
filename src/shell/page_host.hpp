#pragma once
// What the page channel needs from the window shell: the UI thread, the
// page's main frame and the page's window operations.

#include <functional>
#include <string>

namespace qs::shell {

struct WindowInfo {
    std::string title;
    int width = 0;   // inner size in logical pixels
    int height = 0;
};

class PageHost {
public:
    virtual ~PageHost() = default;
    // The only way onto the UI thread; callable from any thread.
    virtual void dispatch(std::function<void()> work) = 0;
    // Like dispatch, but after pending input and painting.
    virtual void dispatch_idle(std::function<void()> work) = 0;
    // UI thread: runs a script in the page's main frame.
    virtual void evaluate_script(const std::string& script) = 0;

    // Opens the address with the system's default handler. Throws
    // std::runtime_error with the system's reason when that fails.
    virtual void open_url(const std::string& url) = 0;
    // Closes the window soon (after the current call has been answered);
    // the process then ends with status 0.
    virtual void close_window() = 0;
    virtual WindowInfo window_info() const = 0;
};

}  // namespace qs::shell
