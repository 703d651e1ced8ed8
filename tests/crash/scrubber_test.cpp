#include "crash/scrubber.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qs::crash {
namespace {

constexpr std::string_view kHome = "/Users/alice";

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// "{=X}" in an expected text: X is a name the machine goes by (its host
// name, first label or Bonjour name), so it reads "<host>"; on any other
// machine X stays.
std::string expected_on(std::string_view host, std::string text) {
    const std::string_view label = host.substr(0, host.find('.'));
    const bool hidden = !label.empty() && label != "localhost";
    for (std::size_t at = text.find("{="); at != std::string::npos; at = text.find("{=", at)) {
        const std::size_t close = text.find('}', at);
        const std::string name = text.substr(at + 2, close - at - 2);
        const bool own = name == host || name == label || name == std::string(label) + ".local";
        const std::string out = hidden && own ? "<host>" : name;
        text.replace(at, close + 1 - at, out);
        at += out.size();
    }
    return text;
}

// Texts the core sends to the page or puts in a report, with paths under the
// home folder and URLs filled in. Without `scrubbed` the text comes back as it
// was; "{home}" is the home folder.
struct Case {
    const char* text;
    const char* scrubbed = nullptr;
};

const Case kCases[] = {
    // Plain words that are common host names: never a host here.
    {"Installation failed: macOS scripting is unavailable. Try restarting your Mac and running the installer again."},
    {"Installing Quorel Studio. You may be asked for your password."},
    {"Launch Quorel Studio"},
    {"Quorel Studio has been installed. Launch the app to start creating."},
    {"Installation complete!"},
    {"Installation failed: the selected content location cannot be written to. On macOS, external drives may require "
     "granting Full Disk Access to the installer in System Settings > Privacy & Security. Try choosing a location on "
     "your main drive."},
    {"Installation failed: the installer package could not be copied for installation. Check that the startup disk "
     "has free space."},
    {"Download verification failed \u2014 the installer package does not carry the maker's signature."},
    {"Installer package not found. Download may have failed."},
    {"installer failed: package not found"},
    {"Installation failed: 0:211: execution error: The administrator user name or password was incorrect. (-60005)"},
    {"pkg installer failed: installer: Package name is Quorel Studio\ninstaller: Installing at base path /\n"
     "installer: The install failed. (The Installer encountered an error that caused the installation to fail. "
     "Contact the software manufacturer for assistance.)"},
    {"Adobe UPIA not found \u2014 ensure Adobe Creative Cloud is installed"},
    {"Adobe UPIA at \"/Library/Application Support/Adobe/Adobe Desktop Common/RemoteComponents/UPI/"
     "UnifiedPluginInstallerAgent/UnifiedPluginInstallerAgent.app/Contents/MacOS/UnifiedPluginInstallerAgent\" is "
     "not run: \"/Library/Application Support/Adobe\" can be changed by other accounts."},
    {"UPIA list did not contain 'Quorel Velamund' after 3 attempt(s). Last stdout: Enabled  Quorel Studio  1.0.3"},
    {"failed to run UPIA: it did not finish within 120 seconds and was stopped"},
    {"Downloading installer from: https://storage.quorel.example/Version+Files/QS_LatestVersion_OSX.pkg"},
    {"HTTP 404 Not Found from https://storage.quorel.example/Version+Files/VLD_LatestVersion_CCX.ccx"},
    {"Download verification failed \u2014 the checksum file "
     "https://storage.quorel.example/Version+Files/QS_PKG_MD5.txt holds no MD5 digest"},
    {"Premiere Pro extension download failed: Could not resolve host: storage.quorel.example"},
    {"the proxy http://proxy.corp.example:3128 refused the connection because it needs a valid user name and password "
     "(407 Proxy Authentication Required)"},
    // Another letter case is another name; a space carries a file name on.
    {"Cannot write to \"/Volumes/STUDIO/Quorel Studio\": Read-only file system"},
    // Longer names that only start with the host's.
    {"no route to MacBook-Pro.localdomain or MacBook-Pro.local.example or iMac-2"},

    // The home folder, as written and as resolved; other users' folders stay.
    {"Not enough free disk space for the download: it needs 1.2 GB in "
     "{home}/Library/Caches/com.quorel.studio.mini-installer, and only 300.0 MB is free",
     "Not enough free disk space for the download: it needs 1.2 GB in "
     "~/Library/Caches/com.quorel.studio.mini-installer, and only 300.0 MB is free"},
    {"Using local installer: {home}/Downloads/QuorelStudioInstaller.pkg",
     "Using local installer: ~/Downloads/QuorelStudioInstaller.pkg"},
    {"Cannot write to \"{home}/Movies/Quorel Studio\": Permission denied",
     "Cannot write to \"~/Movies/Quorel Studio\": Permission denied"},
    {"Installation failed: the folder \"{home}/Movies/Quorel Studio/Factory Assets\" could not be made: No space left "
     "on device",
     "Installation failed: the folder \"~/Movies/Quorel Studio/Factory Assets\" could not be made: No space left on "
     "device"},
    {"/System/Volumes/Data/Users/alice/Downloads/Quorel Studio Installer.app/Contents/MacOS/Quorel Studio Installer",
     "~/Downloads/Quorel Studio Installer.app/Contents/MacOS/Quorel Studio Installer"},
    {"ls: {home}: Permission denied", "ls: ~: Permission denied"},
    {"HTTP transfer of file://{home}/Downloads/QS_LatestVersion_OSX.pkg stopped unexpectedly",
     "HTTP transfer of file://~/Downloads/QS_LatestVersion_OSX.pkg stopped unexpectedly"},
    {"/Users/alice-old/Library and /Users/alicia"},
    // The maker's folder is a whole path component: on a machine named
    // "Quorel" it is the host's name.
    {"Installation failed: mv: {home}/Library/Application Support/Quorel/Quorel Studio/questionnaire.json: Operation "
     "not permitted",
     "Installation failed: mv: ~/Library/Application Support/{=Quorel}/Quorel Studio/questionnaire.json: Operation "
     "not permitted"},
    {"Installation failed: /bin/sh: /Library/Application Support/Quorel/Quorel Studio/samplesPath.txt: Permission "
     "denied",
     "Installation failed: /bin/sh: /Library/Application Support/{=Quorel}/Quorel Studio/samplesPath.txt: Permission "
     "denied"},

    // Host positions: a URL's authority, user@host, a Bonjour name, a path
    // component, a full name with a dot.
    {"HTTP transfer of https://MacBook-Pro.local:8443/x stopped unexpectedly",
     "HTTP transfer of https://{=MacBook-Pro.local}:8443/x stopped unexpectedly"},
    {"HTTP 503 Service Unavailable from https://Studio:8443/Version+Files/QS_PKG_MD5.txt",
     "HTTP 503 Service Unavailable from https://{=Studio}:8443/Version+Files/QS_PKG_MD5.txt"},
    {"https://Mac/x and https://Mac.lan/x", "https://{=Mac}/x and https://Mac.lan/x"},
    {"Downloading installer from: http://admin:secret@iMac:8080/QS_LatestVersion_OSX.pkg",
     "Downloading installer from: http://admin:secret@{=iMac}:8080/QS_LatestVersion_OSX.pkg"},
    {"could not reach the proxy http://Mac.local:3128: Failed to connect to Mac.local port 3128 after 2 ms: "
     "Couldn't connect to server",
     "could not reach the proxy http://{=Mac.local}:3128: Failed to connect to {=Mac.local} port 3128 after 2 ms: "
     "Couldn't connect to server"},
    {"afp://Quorel.local/Shared", "afp://{=Quorel.local}/Shared"},
    {"smb://alice@Studio/Projects", "smb://alice@{=Studio}/Projects"},
    {"installer log: alice@MacBook-Pro ~ % sudo installer -pkg QuorelStudioInstaller.pkg -target /",
     "installer log: alice@{=MacBook-Pro} ~ % sudo installer -pkg QuorelStudioInstaller.pkg -target /"},
    {"installer: Installing at base path /Volumes/Mac", "installer: Installing at base path /Volumes/{=Mac}"},
    {"Cannot write to \"/Volumes/Mac/Quorel Studio Content\": Permission denied",
     "Cannot write to \"/Volumes/{=Mac}/Quorel Studio Content\": Permission denied"},
    {"Cannot write to \"/Volumes/Mac HD/Quorel\": Read-only file system",
     "Cannot write to \"/Volumes/Mac HD/{=Quorel}\": Read-only file system"},
    {"Installation failed: the folder \"/Volumes/admin/Factory Assets\" could not be made: Read-only file system",
     "Installation failed: the folder \"/Volumes/{=admin}/Factory Assets\" could not be made: Read-only file system"},
    {"Could not resolve host: iMac.local.", "Could not resolve host: {=iMac.local}."},
    {"curl: (7) Failed to connect to mac.example.org port 443: Connection refused",
     "curl: (7) Failed to connect to {=mac.example.org} port 443: Connection refused"},
};

TEST(CrashScrubber, ChangesOnlyTheHomeFolderAndTheHostWhereAHostStands) {
    const char* const hosts[] = {"Mac",       "Studio",            "MacBook-Pro",     "iMac", "admin", "localhost",
                                 "Quorel",    "MacBook-Pro.local", "mac.example.org", "Mac.local", ""};
    for (const char* host : hosts) {
        const Scrubber scrubber({std::string(kHome) + "/", "/System/Volumes/Data/Users/alice"}, host);
        for (const Case& c : kCases) {
            const std::string text = replaced(c.text, "{home}", kHome);
            const std::string expected = c.scrubbed == nullptr ? text : expected_on(host, c.scrubbed);
            EXPECT_EQ(scrubber.text(text), expected) << "host \"" << host << "\"";
        }
    }
}

}  // namespace
}  // namespace qs::crash
