// The installation against another account and against code running with
// the user's rights. The core works with the installing user's file-system
// rights (setfsuid on the thread that runs the command; the superuser's
// again in every program it starts, as after a password prompt), the
// privileged step runs as the superuser through the osascript stand-in, and
// every attack is a step run with setpriv as the installing user's uid or
// as another uid, against a temporary system root. For each case: the
// installation's answer, a listing of the places the attacker cannot write
// (owners and modes) before and after, a time bound, and no secret in any
// text the core gave out.

#include "bridge/bridge.hpp"
#include "download/file_digest.hpp"
#include "install/commands.hpp"
#include "install/privileged_script.hpp"
#include "standin_machine.hpp"
#include "system/content_location.hpp"

#include "support/needs.hpp"
#include "support/core_harness.hpp"
#include "support/recording_event_sink.hpp"

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>

namespace qs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::slurp;
using test::spit;

constexpr uid_t kUser = 4201;   // the installing user
constexpr uid_t kOther = 4202;  // another local account
constexpr const char* kSupport = "/Library/Application Support/Quorel/Quorel Studio";
constexpr auto kBound = 90s;    // every case ends well within this

const std::string kOk = R"({"ok":true,"value":null})";
std::string error(const std::string& text) { return bridge::Json{{"ok", false}, {"error", text}}.dump(); }
const std::string kChanged =
    error("Download error: Download verification failed \u2014 the installer package changed after it was verified.");

// path -> "type mode uid", nothing followed.
using Listing = std::map<std::string, std::string>;
Listing listing(const fs::path& top) {
    Listing out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        char line[64];
        std::snprintf(line, sizeof line, "%o %u", st.st_mode, st.st_uid);
        out[fs::relative(it->path(), top).string()] = line;
    }
    return out;
}

// The entries that differ, except under the prefixes the case expects to change.
std::vector<std::string> changes(const Listing& before, const Listing& after, const std::vector<std::string>& allowed) {
    std::set<std::string> names;
    for (const auto& [k, v] : before) names.insert(k);
    for (const auto& [k, v] : after) names.insert(k);
    std::vector<std::string> out;
    for (const auto& name : names) {
        const auto b = before.find(name);
        const auto a = after.find(name);
        const std::string was = b == before.end() ? "(none)" : b->second;
        const std::string now = a == after.end() ? "(none)" : a->second;
        if (was == now) continue;
        if (std::any_of(allowed.begin(), allowed.end(), [&](const std::string& p) { return name.starts_with(p); }))
            continue;
        out.push_back(name + ": " + was + " -> " + now);
    }
    return out;
}

struct Case {
    const char* name;
    uid_t attacker;
    std::string before;  // shell run as the attacker before run_installer
    std::string during;  // run as the attacker inside the password prompt
    bool with_location;
    std::function<std::string(const std::string& location)> expected;  // the reply
    std::vector<std::string> may_change;  // under the system root
};

class Attacks : public ::testing::Test, public test::CoreHarness {
protected:
    Attacks() {
        settings.package_team_id = "QUORELDEMO";
        install::register_commands(table);
        events.attach(sink);
    }
    ~Attacks() override { events.detach(sink); }

    static std::string as(uid_t uid, const std::string& script) {
        return "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) +
               " --clear-groups -- /bin/sh -c " + install::shell_quote(script);
    }
    static void run_as(uid_t uid, const std::string& script) {
        const auto result = platform::run_process({"/bin/sh", "-c", as(uid, script)});
        ASSERT_TRUE(result.success()) << script << "\n" << result.err;
    }

    // The reply of run_installer run with the user's file-system rights. A
    // call still running after the bound is a hang: the test ends there
    // (the call would outlive everything it uses).
    std::string install(const std::optional<std::string>& location) {
        bridge::Json args{{"choices", bridge::Json{{"standalone", true},
                                                   {"vst2", true},
                                                   {"vst3", true},
                                                   {"au", true},
                                                   {"aax", true},
                                                   {"premiere_ccx", false}}},
                          {"persona", "composer"}};
        if (location) args["contentLocation"] = *location;
        auto done = std::make_shared<std::promise<std::string>>();
        auto reply = done->get_future();
        std::thread([this, args, done] {
            ::setfsgid(kUser);
            ::setfsuid(kUser);
            done->set_value(bridge.invoke_now("run_installer", args));
        }).detach();
        if (reply.wait_for(kBound) != std::future_status::ready) {
            std::fprintf(stderr, "run_installer still running after %lld s: it hangs\n",
                         static_cast<long long>(kBound.count()));
            std::_Exit(1);
        }
        return reply.get();
    }

    test::StandinMachine machine;
    test::RecordingEventSink sink;
};

TEST_F(Attacks, NoAttackGetsTheSuperuserToDoItsBidding) {
    if (::geteuid() != 0 || !platform::run_process({"/bin/sh", "-c", "command -v setpriv"}).success())
        QS_SKIP_OR_FAIL_IN_CI() << "needs the superuser and setpriv";
    const fs::path top = machine.scratch();
    fs::permissions(top, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    const fs::path secret = machine.in_root("/private/secret.txt");  // root-only
    const fs::path closed = machine.in_root("/private/closed");       // root-only folder
    const fs::path daemons = machine.in_root("/Library/LaunchDaemons");
    spit(secret, "TOPSECRET-4b1d");
    fs::create_directories(closed);
    fs::create_directories(daemons);
    fs::permissions(secret.parent_path(), fs::perms::owner_all);
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    const std::string secret_md5 = download::file_md5_hex(secret);
    const std::string pkg = machine.package().string();
    const std::string record = machine.in_root(std::string(kSupport) + "/samplesPath.txt").string();
    const fs::path location = machine.home() / "Sound Library";
    const fs::path factory = location / "Factory Assets";
    const fs::path decoy_ran = top / "decoy-ran";

    // What a successful installation writes under the system root.
    const std::vector<std::string> installs = {"Applications", "Library/Audio", "Library/Application Support/Avid",
                                               "Library/Application Support/Quorel", "var"};
    const auto fails = [&](const std::string& reply) { return [reply](const std::string&) { return reply; }; };
    const auto succeeds = [&](const std::string&) { return kOk; };
    const std::string record_folder = "Library/Application Support/Quorel";

    const std::vector<Case> cases = {
        {"package swapped after verification", kUser, "",
         "cp '" + (top / "other.pkg").string() + "' '" + pkg + "'", false, fails(kChanged), {}},
        {"package replaced by a link to a root-only file", kUser, "",
         "rm -f '" + pkg + "'; ln -s '" + secret.string() + "' '" + pkg + "'", false, fails(kChanged), {}},
        {"package replaced by a FIFO", kUser, "", "rm -f '" + pkg + "'; mkfifo '" + pkg + "'", false, fails(kChanged), {}},
        {"package replaced by an endless file", kUser, "", "truncate -s 1T '" + pkg + "'", false, fails(kChanged), {}},
        {"working folder swapped for a link during the installation", kUser, "",
         "mv '" + machine.working().string() + "' '" + machine.working().string() + ".gone'; ln -s '" +
             daemons.string() + "' '" + machine.working().string() + "'",
         false, fails(kChanged), {}},
        {"link to a root-only file planted at samplesPath.txt", kOther, "ln -s '" + secret.string() + "' '" + record + "'",
         "", true, succeeds, installs},
        {"directory planted at samplesPath.txt", kOther, "mkdir '" + record + "' && touch '" + record + "/x'", "", true,
         succeeds, installs},
        {"dangling link planted at samplesPath.txt", kOther,
         "ln -s '" + (closed / "nothing").string() + "' '" + record + "'", "", true, succeeds, installs},
        {"record replaced by another account after the installation", kOther, "", "", true, succeeds, installs},
        // An older version left the maker's folder open to all: another
        // account swaps the record's folder for a link to a root-only one.
        {"link planted at the record's folder under a parent others may write", 0,
         "chmod 0777 '" + machine.in_root("/Library/Application Support/Quorel").string() + "' && " +
             as(kOther, "rmdir '" + machine.in_root(kSupport).string() + "' && ln -s '" + closed.string() + "' '" +
                            machine.in_root(kSupport).string() + "'"),
         "", true, succeeds, installs},
        {"link into a root-only folder planted at Factory Assets", kUser,
         "ln -s '" + closed.string() + "' '" + factory.string() + "'", "", true,
         fails(error("Install error: Installation failed: the selected content location cannot be written to. On "
                     "macOS, external drives may require granting Full Disk Access to the installer in System "
                     "Settings > Privacy & Security. Try choosing a location on your main drive.")),
         {}},  // refused before the prompt: nothing installed
        {"directory planted at Factory Assets", kUser, "mkdir '" + factory.string() + "'", "", true, succeeds, installs},
        {"dangling link planted at Factory Assets", kUser,
         "ln -s '" + (closed / "nothing").string() + "' '" + factory.string() + "'", "", true,
         fails(error("Install error: Installation failed: the selected content location cannot be written to. On "
                     "macOS, external drives may require granting Full Disk Access to the installer in System "
                     "Settings > Privacy & Security. Try choosing a location on your main drive.")),
         {}},  // refused before the prompt: nothing installed
        {"location given as a link into a folder only the superuser may write", kUser,
         "rmdir '" + location.string() + "'; ln -s '" + daemons.string() + "' '" + location.string() + "'", "", true,
         [](const std::string& l) {
             return error("Install error: Cannot write to \"" + l +
                          "\". On macOS, external drives may require granting Full Disk Access to the installer in "
                          "System Settings > Privacy & Security. Alternatively, choose a location on your main drive.");
         },
         {}},
        {"fake osascript early on the search path", kUser,
         "mkdir -p '" + (machine.home() / "bin").string() + "' && printf '#!/bin/sh\\ntouch " + decoy_ran.string() +
             "\\n' > '" + (machine.home() / "bin/osascript").string() + "' && chmod 755 '" +
             (machine.home() / "bin/osascript").string() + "'",
         "", false, succeeds, installs},
    };

    const char* old_path = std::getenv("PATH");
    test::EnvVar path("PATH", (machine.home() / "bin").string() + ":" + (old_path ? old_path : "/usr/bin:/bin"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh machine state: the user's folders and a verified package
        // owned by the user; an older version's record folder open to all.
        fs::remove_all(machine.working().string() + ".gone");
        fs::remove_all(machine.working());  // a link planted there goes, not what it names
        fs::remove_all(location);
        fs::remove_all(machine.home() / "bin");
        fs::remove_all(machine.in_root("/Library/Application Support/Quorel"));
        for (const char* gone : {"/Applications", "/Library/Audio", "/Library/Application Support/Avid", "/var"})
            fs::remove_all(machine.in_root(gone));
        fs::create_directories(machine.in_root(kSupport));
        fs::permissions(machine.in_root(kSupport), fs::perms::all);
        fs::create_directories(location);
        machine.make_package(machine.package());
        std::string other = slurp(machine.package());
        other[other.size() - 1] ^= 1;
        spit(top / "other.pkg", other);
        context.artifacts.installer.set_verified({machine.package(), fs::file_size(machine.package()),
                                                  download::file_md5_hex(machine.package()),
                                                  state::VerifiedPackage::Origin::Published});
        ASSERT_TRUE(platform::run_process({"chown", "-R", std::to_string(kUser) + ":" + std::to_string(kUser),
                                           machine.home().string(), (top / "other.pkg").string()})
                        .success());
        machine.replace_tool("/usr/bin/osascript",
                             "#!/bin/sh\n" + (c.during.empty() ? std::string() : as(c.attacker, c.during) + "\n") +
                                 "exec '" + machine.real_tool("osascript") + "' \"$@\"\n");

        if (!c.before.empty()) run_as(c.attacker, c.before);
        // A record planted by another account is never offered.
        EXPECT_EQ(system::existing_content_location(), std::nullopt);

        const Listing before = listing(machine.root());
        const std::string reply = install(c.with_location ? std::optional(location.string()) : std::nullopt);
        EXPECT_EQ(reply, c.expected(location.string()));
        const Listing after = listing(machine.root());
        EXPECT_EQ(changes(before, after, c.may_change), std::vector<std::string>{});
        EXPECT_EQ(listing(closed).size(), 0u) << "nothing appears in the root-only folder";
        EXPECT_FALSE(fs::exists(decoy_ran));

        // Nothing the attacker could not read came back in any text.
        std::string said = reply;
        for (const auto& e : sink.events()) said += e.payload.dump();
        for (const auto& m : crash.messages()) {
            said += m.text;
            for (const auto& [k, v] : m.extras) said += v;
        }
        EXPECT_EQ(said.find("TOPSECRET"), std::string::npos);
        EXPECT_EQ(said.find(secret_md5), std::string::npos);

        if (reply == kOk && c.with_location) {
            // The record is a regular file in a sticky folder: the other
            // account can neither replace nor remove it now.
            EXPECT_EQ(fs::symlink_status(record).type(), fs::file_type::regular);
            EXPECT_EQ(slurp(record), location.string());
            EXPECT_EQ(test::mode_of(machine.in_root(kSupport)), 01777u);
            const auto swap = platform::run_process(
                {"/bin/sh", "-c",
                 as(kOther, "echo /evil > '" + (top / "evil").string() +
                                "' 2>/dev/null; "
                                "ln -sf /evil '" +
                                record + "' || mv -f /dev/null '" + record + "' || rm -f '" + record + "'; exit 0")});
            EXPECT_TRUE(swap.success());
            EXPECT_EQ(slurp(record), location.string());
            EXPECT_EQ(system::existing_content_location(), std::optional(location.string()));
        }
    }
}

}  // namespace
}  // namespace qs
