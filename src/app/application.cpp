#include "app/application.hpp"

#include "app/command_registry.hpp"
#include "app/crash_delivery.hpp"
#include "config/identity.hpp"
#include "config/settings.hpp"
#include "bridge/bridge.hpp"
#include "build_settings.hpp"
#include "crash/client.hpp"
#include "platform/diagnostics.hpp"
#include "shell/page_bundle.hpp"
#include "shell/page_channel.hpp"
#include "shell/page_server.hpp"
#include "shell/shell.hpp"
#include "shell/ui_thread_folder_picker.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

namespace qs::app {

namespace {

using namespace std::chrono_literals;

// How long the last reports may hold up the end of the process.
constexpr auto kExitFlushBound = 2000ms;

[[noreturn]] void end_process(int status, crash::Reporter* reporter) {
    if (reporter != nullptr) crash::flush(*reporter, kExitFlushBound);
    std::fflush(nullptr);
    // Command tasks may still run on detached threads (a download, an
    // installer waiting for its child). They are abandoned with the process:
    // running static destructors under them would be a fault of its own.
    std::_Exit(status);
}

[[noreturn]] void fatal(const std::string& text, crash::Reporter* reporter) {
    std::fprintf(stderr, "%s\n", text.c_str());
    if (reporter != nullptr) reporter->capture_message(crash::Level::Fatal, text);
    end_process(kFatalStatus, reporter);
}

bool test_flag(const char* name) {
    const char* value = std::getenv(name);
    return config::build::test_build && value != nullptr && std::strcmp(value, "1") == 0;
}

// Test builds only: addresses the page opens are appended to this file
// instead of going to the system's default handler.
const char* opened_url_log() {
    const char* path = std::getenv("QS_OPEN_URL_LOG");
    return config::build::test_build && path != nullptr && *path != '\0' ? path : nullptr;
}

class Application {
public:
    Application(const LaunchOptions& options, crash::Reporter& crash)
        : crash_(crash),
          settings_(config::Settings::from_build()),
          context_{events_, tasks_, crash_, settings_, std::make_shared<state::DownloadProgress>()},
          bridge_(commands_, context_),
          pages_(shell::embedded_page_bundle(), shell::content_security_policy(settings_)) {
        register_commands(commands_);
        shell_ = shell::create_shell(shell_config(options));
        channel_ = std::make_unique<shell::PageChannel>(bridge_, *shell_, page_token_);
        events_.attach(channel_->events());
        // Commands wait on their own threads; the picker runs on the UI thread.
        folder_picker_ = std::make_unique<shell::UiThreadFolderPicker>(
            [this](std::function<void()> work) { shell_->dispatch(std::move(work)); },
            [this](const std::string& title, const std::string& start, shell::UiThreadFolderPicker::Answer answer) {
                shell_->pick_folder(title, start, std::move(answer));
            });
        context_.folder_picker = folder_picker_.get();
    }

    // Returns when the window is gone.
    void run() { shell_->run(); }

private:
    shell::ShellConfig shell_config(const LaunchOptions& options) {
        shell::ShellConfig config;
        config.window.label = "main";
        config.window.title = std::string(config::identity::product_name);
        config.window.width = 800;
        config.window.height = 600;
        config.pages = &pages_;
        // The channel is made once the shell exists; the shell calls these
        // only from its UI loop, which runs later.
        config.on_message = [this](std::string_view uri, std::string_view text,
                                   std::function<void(std::string)> reply) {
            channel_->receive(uri, text, std::move(reply));
        };
        config.on_new_document = [this] { channel_->new_document(); };
        config.page_token = page_token_;
        config.test_only.automation = config::build::test_build && options.automation;
        config.test_only.developer_tools = config::build::test_build;
        config.test_only.automation_name = std::string(config::identity::product_name);
        config.test_only.automation_version = std::string(config::identity::version);
        // Test builds only: a line once the page has reached the screen (for
        // the start-up benchmark and the run script), and GPU compositing
        // for comparison.
        if (test_flag("QS_REPORT_FIRST_PAINT")) {
            config.test_only.on_window_shown = [] { platform::diag("window shown"); };
            config.test_only.on_first_paint = [] { platform::diag("first paint"); };
        }
        config.test_only.gpu_compositing = test_flag("QS_GPU_COMPOSITING");
        if (const char* log = opened_url_log()) {
            config.test_only.url_opener = [path = std::string(log)](const std::string& url) {
                std::ofstream(path, std::ios::app) << url << '\n';
            };
        }
        return config;
    }

    crash::Reporter& crash_;
    config::Settings settings_;
    bridge::EventEmitter events_;
    // A fault that escapes a task is reported and the window stays.
    platform::TaskRunner tasks_{[this](const std::string& what) {
        crash_.capture_message(crash::Level::Error, "a background task failed unexpectedly: " + what);
    }};
    bridge::CommandContext context_;
    bridge::CommandTable commands_;
    bridge::Bridge bridge_;
    shell::PageServer pages_;
    const std::string page_token_ = shell::make_page_token();
    std::unique_ptr<shell::Shell> shell_;
    std::unique_ptr<shell::PageChannel> channel_;
    std::unique_ptr<shell::UiThreadFolderPicker> folder_picker_;
};

}  // namespace

LaunchOptions parse_launch_options(int argc, char** argv) {
    LaunchOptions options;
    if (!config::build::test_build) return options;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation") options.automation = true;
    return options;
}

void run_application(const LaunchOptions& options) {
    // Before any thread exists: the environment is not safe to change later.
    shell::prepare_shell_process(config::build::test_build);

    std::unique_ptr<crash::Reporter> reporter;
    try {
        reporter = crash::start(crash_options());
    } catch (const crash::InvalidEndpoint& e) {
        fatal(std::string("invalid crash-report endpoint: ") + e.what(), nullptr);
    }

    std::unique_ptr<Application> application;  // never destroyed: the process ends under it
    try {
        application = std::make_unique<Application>(options, *reporter);
        application->run();
    } catch (const std::exception& e) {
        fatal(std::string("running the application failed: ") + e.what(), reporter.get());
    }
    // The window is gone: the process ends even while commands still run.
    end_process(EXIT_SUCCESS, reporter.get());
}

}  // namespace qs::app
