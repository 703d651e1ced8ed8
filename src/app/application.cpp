#include "app/application.hpp"

#include "app/command_registry.hpp"
#include "config/identity.hpp"
#include "config/settings.hpp"
#include "bridge/bridge.hpp"
#include "build_settings.hpp"
#include "crash/client.hpp"
#include "crash/crash_handler.hpp"
#include "platform/diagnostics.hpp"
#include "platform/folders.hpp"
#include "shell/event_batcher.hpp"
#include "shell/page_bundle.hpp"
#include "shell/page_dispatcher.hpp"
#include "shell/page_server.hpp"
#include "shell/shell.hpp"
#include "system/ui_thread_folder_picker.hpp"

#include <charconv>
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

namespace qs {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kDeliverCrashReport = "--deliver-crash-report";
// How long a crashed run may spend sending its report.
constexpr auto kDeliveryBound = 5000ms;

// A start-up failure ends the process the way an unhandled fault would.
constexpr int kFatalStatus = 101;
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

crash::Options crash_options() {
    crash::Options options;
    options.endpoint = build::crash_endpoint;
    options.release = std::string(identity::release);
    options.environment = crash::environment_from_env();
    // Reports of a crash wait here for the next start.
    // Without a home folder there is no private place: no crash capture.
    if (const auto working = working_folder()) options.crash_dir = *working / "crash-reports";
    options.max_breadcrumbs = 100;
    // A crash sends its report in the same run: an installer is often run once.
    if (const auto self = own_executable(); !self.empty())
        options.delivery_command = {self.string(), std::string(kDeliverCrashReport)};
    options.extra_ca_file = build::test_build ? build::extra_ca_file : "";
    return options;
}

bool test_flag(const char* name) {
    const char* value = std::getenv(name);
    return build::test_build && value != nullptr && std::strcmp(value, "1") == 0;
}

// Test builds only: addresses the page opens are appended to this file
// instead of going to the system's default handler.
const char* opened_url_log() {
    const char* path = std::getenv("QS_OPEN_URL_LOG");
    return build::test_build && path != nullptr && *path != '\0' ? path : nullptr;
}

class Application {
public:
    Application(const LaunchOptions& options, crash::Reporter& crash)
        : crash_(crash),
          settings_(Settings::from_build()),
          context_{events_, tasks_, crash_, settings_, std::make_shared<DownloadProgress>(), CcxDownloadState{}},
          bridge_(commands_, context_),
          pages_(embedded_page_bundle(), content_security_policy(settings_)),
          batcher_([this] { shell_->dispatch_idle([this] { flush_events(); }); }) {
        register_commands(commands_);
        events_.attach(batcher_);
        shell_ = create_shell(shell_config(options));
        // Commands wait on their own threads; the picker runs on the UI thread.
        folder_picker_ = std::make_unique<system::UiThreadFolderPicker>(
            [this](std::function<void()> work) { shell_->dispatch(std::move(work)); },
            [this](const std::string& title, const std::string& start, system::UiThreadFolderPicker::Answer answer) {
                shell_->pick_folder(title, start, std::move(answer));
            });
        context_.folder_picker = folder_picker_.get();
        dispatcher_ = std::make_unique<PageDispatcher>(bridge_, batcher_, *shell_, page_token_);
    }

    // Returns when the window is gone.
    void run() { shell_->run(); }

private:
    ShellConfig shell_config(const LaunchOptions& options) {
        ShellConfig config;
        config.window.label = "main";
        config.window.title = std::string(identity::product_name);
        config.window.width = 800;
        config.window.height = 600;
        config.pages = &pages_;
        config.on_message = [this](std::string_view uri, std::string_view text,
                                   std::function<void(std::string)> reply) {
            // An answer must not overtake the events its command sent before
            // answering (the page would see a result before the progress that
            // led to it): waiting events go out first, then the answer.
            dispatcher_->handle(uri, text, [this, reply](std::string envelope) {
                shell_->dispatch([this, reply, envelope = std::move(envelope)]() mutable {
                    flush_events();
                    reply(std::move(envelope));
                });
            });
        };
        config.on_new_document = [this] { batcher_.forget_listeners(); };
        config.page_token = page_token_;
        config.test_only.automation = build::test_build && options.automation;
        config.test_only.developer_tools = build::test_build;
        config.test_only.automation_name = std::string(identity::product_name);
        config.test_only.automation_version = std::string(identity::version);
        // Test builds only: a line once the page has reached the screen (for
        // the start-up benchmark and the run script), and GPU compositing
        // for comparison.
        if (test_flag("QS_REPORT_FIRST_PAINT")) {
            config.on_window_shown = [] { diag("window shown"); };
            config.on_first_paint = [] { diag("first paint"); };
        }
        config.test_only.gpu_compositing = test_flag("QS_GPU_COMPOSITING");
        if (const char* log = opened_url_log()) {
            config.test_only.url_opener = [path = std::string(log)](const std::string& url) {
                std::ofstream(path, std::ios::app) << url << '\n';
            };
        }
        return config;
    }

    void flush_events() {
        if (auto batch = batcher_.take_batch()) shell_->evaluate_script(event_delivery_script(*batch));
    }

    crash::Reporter& crash_;
    Settings settings_;
    EventEmitter events_;
    // A fault that escapes a task is reported and the window stays.
    TaskRunner tasks_{[this](const std::string& what) {
        crash_.capture_message(crash::Level::Error, "a background task failed unexpectedly: " + what);
    }};
    CommandContext context_;
    CommandTable commands_;
    Bridge bridge_;
    PageServer pages_;
    EventBatcher batcher_;
    const std::string page_token_ = make_page_token();
    std::unique_ptr<Shell> shell_;
    std::unique_ptr<system::UiThreadFolderPicker> folder_picker_;
    std::unique_ptr<PageDispatcher> dispatcher_;
};

}  // namespace

bool is_crash_delivery(int argc, char** argv) { return argc == 4 && argv[1] == kDeliverCrashReport; }

void run_crash_delivery(int, char** argv) {
    int signal = 0;
    const std::string_view digits = argv[3];
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), signal);
    try {
        crash::deliver_crash_report(crash_options(), argv[2], kDeliveryBound);
    } catch (const std::exception&) {
        // Nothing more can be done for this report; the next start tries again.
    }
    if (ec != std::errc{} || end != digits.data() + digits.size() || signal <= 0 || signal >= 65) std::_Exit(kFatalStatus);
    crash::end_by_signal(signal);
}

LaunchOptions parse_launch_options(int argc, char** argv) {
    LaunchOptions options;
    if (!build::test_build) return options;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation") options.automation = true;
    return options;
}

void run_application(const LaunchOptions& options) {
    // Before any thread exists: the environment is not safe to change later.
    prepare_shell_process(build::test_build);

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

}  // namespace qs
