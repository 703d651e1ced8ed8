#pragma once
// The seam between the program and the platform's window and web view. One
// backend per platform implements it in a file named for that platform
// (gtk_webkitgtk.cpp here; the macOS design is in docs/macos.md). Everything
// else (page server, page channel, policies) is shared.

#include "shell/page_host.hpp"
#include "shell/page_server.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qs::shell {

// The window or web view could not be created or shown.
class ShellError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct WindowSettings {
    std::string label = "main";
    std::string title;
    int width = 800;  // inner size, fixed
    int height = 600;
    // The page's background, shown from the window's first frame so that no
    // toolkit default flashes before the page paints. "#rrggbb".
    std::string background = "#231f20";
};

// Set by test builds alone; the product leaves them as they are.
struct TestOnlySettings {
    // The web view may be driven by WebKitWebDriver, and the developer tools
    // are offered.
    bool automation = false;
    // Off in the product; test builds may turn it on to compare start-up.
    bool gpu_compositing = false;
    bool developer_tools = false;
    std::string automation_name;  // must equal the driver's browserName
    std::string automation_version;
    // Replaces the system's default handler for opening addresses, which
    // cannot run where the tests run.
    std::function<void(const std::string& url)> url_opener;
    // Called once on the UI thread after the loaded page first reached the screen.
    std::function<void()> on_first_paint;
    // Called once on the UI thread after the window first reached the screen.
    std::function<void()> on_window_shown;
};

struct ShellConfig {
    WindowSettings window;
    const PageServer* pages = nullptr;
    // A page message: the main frame's address, the posted text, and the
    // reply, which may be called from any thread.
    std::function<void(std::string_view sender_uri, std::string_view text, std::function<void(std::string)> reply)>
        on_message;
    // Handed to the top frame of our own page alone; the dispatcher honours
    // only calls that carry it (see docs/bridge.md).
    std::string page_token;
    // Called on the UI thread when a new document replaces the old one.
    std::function<void()> on_new_document;
    TestOnlySettings test_only;
};

class Shell : public PageHost {
public:
    // Runs the UI loop until the window is gone. Throws ShellError when the
    // web view, created once the window is on screen, could not be.
    virtual void run() = 0;
    // UI thread: shows the native folder picker titled `title`; `answer`
    // gets the chosen folder, or null when the user cancelled.
    virtual void pick_folder(const std::string& title, const std::string& default_path,
                             std::function<void(std::optional<std::string>)> answer) = 0;
};

// Process-wide set-up the backend needs before any thread exists: the web
// engine and its helper processes read some settings from the environment.
// Release builds (`allow_inspection` false) also shut out the remote
// inspector. Called first thing in main.
void prepare_shell_process(bool allow_inspection);

// Creates the window and its web view, loaded with the entry page. Throws
// ShellError when that is impossible (no display, no web view).
std::unique_ptr<Shell> create_shell(ShellConfig config);

}  // namespace qs::shell
