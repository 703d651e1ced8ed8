#pragma once
// What the page's window operations need from the window shell.

#include <string>

namespace qs {

struct WindowInfo {
    std::string title;
    int width = 0;   // inner size in logical pixels
    int height = 0;
};

class PageHost {
public:
    virtual ~PageHost() = default;
    // Opens the address with the system's default handler. Throws
    // std::runtime_error with the system's reason when that fails.
    virtual void open_url(const std::string& url) = 0;
    // Closes the window soon (after the current call has been answered);
    // the process then ends with status 0.
    virtual void close_window() = 0;
    virtual WindowInfo window_info() const = 0;
};

}  // namespace qs
