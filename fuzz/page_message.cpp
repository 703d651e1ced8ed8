// The page's messages, as the shell hands them to the page channel: checked,
// parsed, dispatched and answered, their events delivered. The input is up to
// eight messages separated by NUL bytes, run through one channel in order; a
// message that starts with "@" names its sender's address on its first line
// (else the page's own address sent it).
//
// The fourteen commands are bound to stand-ins that decode their arguments
// as the real ones do and then run nothing: no download, process or window.
// What they decoded goes back in their answer and in an event, so replies
// and event scripts carry the page's own text.

#include "bridge/bridge.hpp"
#include "crash/reporter.hpp"
#include "install/choices.hpp"
#include "install/installation.hpp"
#include "install/questionnaire.hpp"
#include "shell/origin.hpp"
#include "shell/page_channel.hpp"

#include "fuzz_support.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace qs {
namespace {

using bridge::Arguments;
using bridge::CommandContext;
using bridge::Json;

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kScriptHead = "window.__quorel && window.__quorel.receive(";
constexpr std::string_view kScriptTail = ");";

// The window: UI work waits in a queue the fuzzer's thread runs, as the UI
// loop would; nothing is opened or closed.
struct QueueHost : shell::PageHost {
    std::mutex mutex;
    std::vector<std::function<void()>> work;  // guarded by mutex
    std::vector<std::string> scripts;          // UI thread only
    std::vector<std::string> opened;
    int closes = 0;

    void dispatch(std::function<void()> w) override {
        std::lock_guard lock(mutex);
        work.push_back(std::move(w));
    }
    void dispatch_idle(std::function<void()> w) override { dispatch(std::move(w)); }
    void evaluate_script(const std::string& script) override { scripts.push_back(script); }
    void open_url(const std::string& url) override {
        QS_FUZZ_CHECK(shell::may_open_url(url));
        if (url.ends_with("!")) throw std::runtime_error("no handler for the address");
        opened.push_back(url);
    }
    void close_window() override { ++closes; }
    shell::WindowInfo window_info() const override { return {"Quorel Studio Installer", 800, 600}; }

    void run_ui() {
        for (;;) {
            std::vector<std::function<void()>> batch;
            {
                std::lock_guard lock(mutex);
                batch.swap(work);
            }
            if (batch.empty()) return;
            for (auto& w : batch) w();
        }
    }
};

void bind_stand_ins(bridge::CommandTable& table) {
    table.bind("start_installer_download", [](const Arguments& args, CommandContext&) -> Json {
        return Json{{"installer", args.required<bool>("includeInstaller")}, {"ccx", args.required<bool>("includeCcx")}};
    });
    table.bind("run_installer", [](const Arguments& args, CommandContext& context) -> Json {
        install::InstallChoices choices;
        try {
            choices = install::decode_install_choices(args.required<Json>("choices"));
        } catch (const std::invalid_argument& e) {
            throw bridge::ArgumentError(std::string("invalid args `choices` for command `run_installer`: ") + e.what());
        }
        const std::optional<std::string> location =
            install::checked_content_location(args.optional<std::string>("contentLocation"));
        if (location) {
            QS_FUZZ_CHECK(location->starts_with('/'));
            QS_FUZZ_CHECK(install::checked_content_location(*location) == location);
        }
        const std::optional<std::string> persona = args.optional<std::string>("persona");
        context.events.emit("fuzz-echo", Json{{"document", install::choice_changes_document(choices)}});
        return Json{{"location", location ? Json(*location) : Json(nullptr)}, {"persona", persona ? Json(*persona) : Json(nullptr)}};
    });
    table.bind("write_questionnaire", [](const Arguments& args, CommandContext& context) -> Json {
        const std::optional<std::string> persona = args.optional<std::string>("persona");
        if (!persona) return nullptr;
        // The record the command writes, read back.
        const std::string record =
            install::questionnaire_json(context.settings.version, *persona, std::chrono::system_clock::now());
        const Json parsed = Json::parse(record);
        QS_FUZZ_CHECK(parsed.at("persona") == *persona);
        context.events.emit("fuzz-echo", parsed);
        return nullptr;
    });
    table.bind("browse_directory", [](const Arguments& args, CommandContext& context) -> Json {
        const std::string path = args.required<std::string>("defaultPath");
        context.events.emit("fuzz-echo", path);
        return path;
    });
    for (const char* name : {"get_disk_space", "check_content_location_writable"})
        table.bind(name, [](const Arguments& args, CommandContext& context) -> Json {
            const std::string path = args.required<std::string>("path");
            context.events.emit("fuzz-echo", path);
            return path;
        });
    // The rest take no arguments.
    for (const char* name : {"get_download_progress", "install_ccx", "check_upia_available", "get_version_info",
                             "get_platform_info", "get_existing_content_location", "launch_app", "launch_premiere"})
        table.bind(name, [](const Arguments&, CommandContext&) -> Json { return nullptr; });
}

// A reply is one envelope: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
void check_envelope(const std::string& envelope) {
    const Json reply = Json::parse(envelope, nullptr, false);
    QS_FUZZ_CHECK(reply.is_object());
    QS_FUZZ_CHECK(reply.size() == 2);
    QS_FUZZ_CHECK(reply.contains("ok") && reply["ok"].is_boolean());
    if (reply["ok"].get<bool>())
        QS_FUZZ_CHECK(reply.contains("value"));
    else
        QS_FUZZ_CHECK(reply.contains("error") && reply["error"].is_string());
}

// An event script hands the page a JSON array of {"event","payload"} objects.
void check_script(std::string_view script) {
    QS_FUZZ_CHECK(script.starts_with(kScriptHead) && script.ends_with(kScriptTail));
    script.remove_prefix(kScriptHead.size());
    script.remove_suffix(kScriptTail.size());
    const Json batch = Json::parse(script, nullptr, false);
    QS_FUZZ_CHECK(batch.is_array() && !batch.empty());
    for (const Json& item : batch) {
        QS_FUZZ_CHECK(item.is_object() && item.size() == 2);
        QS_FUZZ_CHECK(item.contains("event") && item["event"].is_string());
        QS_FUZZ_CHECK(bridge::valid_event_name(item["event"].get<std::string>()));
        QS_FUZZ_CHECK(item.contains("payload"));
    }
}

}  // namespace
}  // namespace qs

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qs;
    platform::TaskRunner tasks;
    bridge::EventEmitter events;
    crash::DisabledReporter crash;
    config::Settings settings;
    settings.version = "1.0.3";
    CommandContext context{events, tasks, crash, settings, std::make_shared<state::DownloadProgress>(), nullptr};
    bridge::CommandTable table;
    bind_stand_ins(table);
    bridge::Bridge bridge(table, context);
    QueueHost host;
    shell::PageChannel channel(bridge, host, std::string(kToken));
    events.attach(channel.events());

    std::string_view rest = fuzz::text_of(data, size);
    for (int i = 0; i < 8 && !rest.empty(); ++i) {
        const std::size_t end = rest.find('\0');
        std::string_view message = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);

        std::string sender(shell::kEntryUrl);
        if (message.starts_with('@')) {
            const std::size_t line = message.find('\n');
            sender = std::string(message.substr(1, line == std::string_view::npos ? line : line - 1));
            message = line == std::string_view::npos ? std::string_view{} : message.substr(line + 1);
            // The shell's other decisions about addresses read the same text.
            const bool ours = shell::is_app_origin(sender);
            QS_FUZZ_CHECK((shell::decide_navigation(sender) == shell::NavigationDecision::Allow) == ours);
            if (shell::decide_new_window(sender, true) == shell::NavigationDecision::OpenExternally)
                QS_FUZZ_CHECK(shell::may_open_url(sender) && !ours);
            QS_FUZZ_CHECK(shell::decide_new_window(sender, false) == shell::NavigationDecision::Refuse);
        }

        int replies = 0;
        std::string envelope;
        channel.receive(sender, message, [&](std::string e) {
            ++replies;
            envelope = std::move(e);
        });
        tasks.wait_idle();
        host.run_ui();
        QS_FUZZ_CHECK(replies == 1);
        check_envelope(envelope);
        for (const std::string& script : host.scripts) check_script(script);
        host.scripts.clear();
    }
    events.detach(channel.events());
    return 0;
}
