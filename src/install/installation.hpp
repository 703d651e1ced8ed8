#pragma once
// One installation of the product package: the choice-changes document, the
// privileged command line through osascript, the installer log, clean-up,
// the outcome and the questionnaire record.

#include "bridge/events.hpp"
#include "crash/reporter.hpp"
#include "install/choices.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qs::install {

struct InstallRequest {
    InstallChoices choices;
    std::optional<std::string> content_location;
    std::optional<std::string> persona;
};

struct InstallServices {
    EventEmitter& events;
    crash::Reporter& crash;
    std::string version;  // the installer's own, for the questionnaire record
};

// Lets one installation run at a time: two would share the same files.
class InstallationGate {
public:
    class Pass {
    public:
        explicit Pass(InstallationGate& gate) : gate_(&gate) {}
        Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        Pass& operator=(Pass&&) = delete;
        ~Pass();

    private:
        InstallationGate* gate_;
    };
    // Throws the install-kind error when an installation is running.
    Pass enter();

private:
    std::mutex mutex_;
    bool running_ = false;
};

// Files of one installation, all in the working folder.
struct InstallPaths {
    std::filesystem::path package;
    std::filesystem::path document;
    std::filesystem::path log;
    static InstallPaths in(const std::filesystem::path& working_folder);
};

// The content location as it will be recorded: trimmed; nullopt when empty.
// Throws the install-kind error for a location that is not an absolute path
// or holds a line break or another control character.
std::optional<std::string> checked_content_location(const std::optional<std::string>& raw);

// How a failed osascript run ended, from its standard error.
struct Failure {
    enum class Kind { Cancelled, NotPermitted, ScriptingUnavailable, PackageChanged, Failed };
    Kind kind;
    std::string message;  // for the event and the error
    // The package installer never ran, so the verified package is kept.
    bool package_untouched() const {
        return kind == Kind::Cancelled || kind == Kind::NotPermitted || kind == Kind::ScriptingUnavailable;
    }
};
Failure classify_failure(const std::string& stderr_text, std::string_view package_md5);

// Runs the installation. Returns on success; throws CommandError otherwise.
void run_installation(const InstallServices& services, const InstallRequest& request, InstallationGate& gate);

}  // namespace qs::install
