#pragma once
// A temporary machine for tests that run the stand-ins for the macOS tools:
// a home folder, a system root (QS_SYSTEM_ROOT) with the stand-ins at the
// tools' absolute paths under it, every stand-in setting cleared, the
// stand-in Mac's defaults (arm64, macOS 14.0, no Rosetta) and a log of the
// password prompts. Restores the environment afterwards.

#include "download/file_digest.hpp"
#include "install/choices.hpp"
#include "install/privileged_script.hpp"
#include "platform/process.hpp"
#include "support/env_var.hpp"
#include "support/temp_dir.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qs::test {

inline std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void spit(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

inline unsigned mode_of(const std::filesystem::path& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

class StandinMachine {
public:
    static std::filesystem::path standins() { return QS_STANDINS_DIR; }

    std::filesystem::path home() const { return dir_ / "home"; }
    std::filesystem::path root() const { return dir_ / "root"; }
    std::filesystem::path scratch() const { return dir_.path(); }
    std::filesystem::path working() const { return home() / "Library/Caches/com.quorel.studio.mini-installer"; }
    std::filesystem::path package() const { return working() / "QuorelStudioInstaller.pkg"; }
    std::filesystem::path in_root(const std::string& absolute) const { return root() / absolute.substr(1); }

    // A demo package from make-demo-package, with its further options.
    void make_package(const std::filesystem::path& out, std::vector<std::string> options = {}) const {
        std::filesystem::create_directories(out.parent_path());
        std::vector<std::string> argv{(standins() / "make-demo-package").string(), out.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        if (!platform::run_process(argv).success()) throw std::runtime_error("make-demo-package failed");
    }

    // Replaces the tool at an absolute system path ("/usr/bin/osascript")
    // under the root by `script`; `real_tool()` names the stand-in it replaced.
    void replace_tool(const std::string& absolute, const std::string& script) const {
        const auto file = in_root(absolute);
        std::filesystem::remove(file);
        spit(file, script);
        std::filesystem::permissions(file, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                               std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
    }
    static std::string real_tool(const std::string& name) { return (standins() / name).string(); }

    // One line per osascript call: "prompt\t<how it was answered>".
    std::string prompts() const {
        return std::filesystem::exists(prompt_log()) ? slurp(prompt_log()) : std::string();
    }
    std::filesystem::path prompt_log() const { return dir_ / "osascript.log"; }

private:
    TempDir dir_;
    EnvVar home_{"HOME", home().string()};
    EnvVar root_{"QS_SYSTEM_ROOT", root().string()};
    EnvVar osascript_{"QS_STANDIN_OSASCRIPT", std::nullopt};
    EnvVar upia_{"QS_STANDIN_UPIA", std::nullopt};
    EnvVar shell_{"QS_STANDIN_SHELL", std::nullopt};
    EnvVar prompt_log_{"QS_STANDIN_OSASCRIPT_LOG", prompt_log().string()};
    EnvVar processor_{"QS_TEST_MAC_PROCESSOR", std::nullopt};
    EnvVar macos_{"QS_TEST_MACOS_VERSION", std::nullopt};
    bool made_ = [this] {
        std::filesystem::create_directories(home());
        std::filesystem::create_directories(root());
        std::filesystem::create_directories(working());
        if (!platform::run_process({(standins() / "install-macos-tools").string(), root().string()}).success())
            throw std::runtime_error("install-macos-tools failed");
        return true;
    }();
};

// The superuser's step for `package` on `machine`, as the installation
// prepares it: a choice-changes document with every choice but the last,
// the demo team, and the stand-ins' tools.
inline install::PrivilegedStep privileged_step_for(const StandinMachine& machine,
                                                   const std::filesystem::path& package) {
    const std::filesystem::path document = machine.working() / "QuorelStudioInstaller.choicechanges.xml";
    const std::string text = install::choice_changes_document({true, true, true, true, true, false});
    spit(document, text);
    return {
        .package = {package, std::filesystem::file_size(package), download::file_md5_hex(package),
                    state::VerifiedPackage::Origin::Published},
        .document = document,
        .document_size = text.size(),
        .document_md5 = download::file_md5_hex(document),
        .content_location_file = machine.in_root("/Library/Application Support/Quorel/Quorel Studio/samplesPath.txt"),
        .content_location = std::nullopt,
        .installing_uid = 0,
        .team_id = "QUORELDEMO",
        .installer_tool = machine.in_root("/usr/sbin/installer"),
        .pkgutil_tool = machine.in_root("/usr/sbin/pkgutil"),
    };
}

}  // namespace qs::test
