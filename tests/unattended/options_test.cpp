// The command line and the managed configuration: what each accepts, what
// each refuses and in which words, and the merge in which the command line
// wins.

#include "support/temp_dir.hpp"
#include "unattended/managed_configuration.hpp"
#include "unattended/options.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace qs::unattended {
namespace {

namespace fs = std::filesystem;
using install::InstallChoices;

constexpr InstallChoices kNone{false, false, false, false, false, false};

InstallChoices only(std::initializer_list<bool InstallChoices::*> members) {
    InstallChoices choices = kNone;
    for (auto member : members) choices.*member = true;
    return choices;
}

class UnattendedOptions : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path package = dir / "local.pkg";
    void SetUp() override { std::ofstream(package) << "a package"; }
};

TEST_F(UnattendedOptions, EachOptionSetsItsValue) {
    struct Case {
        std::vector<std::string> arguments;
        std::function<bool(const CommandLine&)> holds;
        std::string what;
    };
    const std::vector<Case> cases{
        {{}, [](const CommandLine& c) { return c.settings == RunSettings{} && !c.json && !c.dry_run; }, "nothing"},
        {{"--components", "app,vst3"},
         [](const CommandLine& c) {
             return c.settings.components == only({&InstallChoices::standalone, &InstallChoices::vst3});
         },
         "two components"},
        {{"--components= extension , aax"},
         [](const CommandLine& c) {
             return c.settings.components == only({&InstallChoices::premiere_ccx, &InstallChoices::aax});
         },
         "the = form, blanks around names"},
        {{"--content-location", "  /Volumes/Sounds/Quorel  "},
         [](const CommandLine& c) { return c.settings.content_location == "/Volumes/Sounds/Quorel"; },
         "a location, trimmed"},
        {{"--storage-url", "https://mirror.corp.example:8443/quorel/"},
         [](const CommandLine& c) { return c.settings.storage_url == "https://mirror.corp.example:8443/quorel"; },
         "a mirror with a path, trailing slash dropped"},
        {{"--proxy=http://user:secret@proxy.corp.example:3128"},
         [](const CommandLine& c) { return c.settings.proxy == "http://user:secret@proxy.corp.example:3128"; },
         "a proxy with credentials"},
        {{"--proxy", "socks5h://127.0.0.1:1080"},
         [](const CommandLine& c) { return c.settings.proxy == "socks5h://127.0.0.1:1080"; }, "a SOCKS proxy"},
        {{"--persona", "composer"}, [](const CommandLine& c) { return c.settings.persona == "composer"; }, "a persona"},
        {{"--json", "--dry-run"}, [](const CommandLine& c) { return c.json && c.dry_run; }, "the flags"},
        {{"-h"}, [](const CommandLine& c) { return c.help; }, "-h"},
        {{"--version"}, [](const CommandLine& c) { return c.version; }, "--version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.holds(parse_command_line(c.arguments)));
    }
    const CommandLine local = parse_command_line({"--package", package.string()});
    EXPECT_EQ(local.settings.package, package);
}

TEST_F(UnattendedOptions, ARelativePackageIsMadeAbsolute) {
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    const CommandLine line = parse_command_line({"--package=local.pkg"});
    fs::current_path(before);
    EXPECT_EQ(line.settings.package, fs::absolute(package));
}

TEST_F(UnattendedOptions, BadArgumentsAreRefusedNamingTheOption) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const std::vector<Case> cases{
        {{"--bogus"}, "unknown option \"--bogus\" (see --help)"},
        {{"install"}, "unexpected argument \"install\" (see --help)"},
        {{"--components"}, "--components: needs a value"},
        {{"--package", "--json"}, "--package: needs a value"},
        {{"--json=yes"}, "--json: takes no value"},
        {{"--dry-run", "--dry-run"}, "--dry-run: given more than once"},
        {{"--persona", "composer", "--persona=filmmaker"}, "--persona: given more than once"},
        {{"--components", "app,foo"},
         "--components: unknown component \"foo\" (known: app, vst2, vst3, au, aax, extension)"},
        {{"--components", "app,,vst2"},
         "--components: an empty component name (known: app, vst2, vst3, au, aax, extension)"},
        {{"--components", "app,app"}, "--components: the component \"app\" is named twice"},
        {{"--components="}, "--components: no component named (known: app, vst2, vst3, au, aax, extension)"},
        {{"--content-location", "Sounds"},
         "--content-location: Invalid content location: it must be an absolute folder path."},
        {{"--content-location", "/Sounds\nX"},
         "--content-location: Invalid content location: it must not contain line breaks or other control characters."},
        {{"--content-location", "   "}, "--content-location: the path is empty"},
        {{"--package", "/no/such/file.pkg"}, "--package: /no/such/file.pkg: No such file or directory"},
        {{"--package", "/"}, "--package: / is not a file"},
        {{"--storage-url", "http://mirror.example"}, "--storage-url: the storage URL must start with https://"},
        {{"--storage-url", "mirror.example"}, "--storage-url: the storage URL must start with https://"},
        {{"--storage-url", "https://user:pw@mirror.example"},
         "--storage-url: the storage URL must not carry a user name or password"},
        {{"--storage-url", "https://mirror.example/files?token=1"},
         "--storage-url: the storage URL must not carry a query (?) or fragment (#)"},
        {{"--storage-url", "https://:443/files"}, "--storage-url: not a URL with a host name"},
        {{"--proxy", "proxy.example:3128"},
         "--proxy: the proxy must be a URL starting with http, https, socks4, socks4a, socks5, socks5h and ://"},
        {{"--persona", "drummer"},
         "--persona: unknown persona \"drummer\" (known: pro_sound_designer, film_video_editor, filmmaker, "
         "content_creator, composer, music_producer, hobbyist)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        try {
            (void)parse_command_line(c.arguments);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

TEST(UnattendedComponentNames, FollowTheDocumentedOrder) {
    EXPECT_EQ(component_names(InstallChoices{}),
              (std::vector<std::string>{"app", "vst2", "vst3", "au", "aax", "extension"}));
    EXPECT_EQ(component_names(only({&InstallChoices::premiere_ccx, &InstallChoices::standalone})),
              (std::vector<std::string>{"app", "extension"}));
    EXPECT_TRUE(component_names(kNone).empty());
}

TEST(UnattendedMerge, EachValueOfTheCommandLineWins) {
    const RunSettings managed{
        .components = only({&InstallChoices::standalone}),
        .content_location = "/Managed/Sounds",
        .package = "/managed.pkg",
        .storage_url = "https://managed.example",
        .proxy = "http://managed-proxy.example:3128",
        .persona = "filmmaker",
    };
    const RunSettings command_line{
        .components = only({&InstallChoices::vst3}),
        .content_location = std::nullopt,
        .package = std::nullopt,
        .storage_url = "https://command-line.example",
        .proxy = std::nullopt,
        .persona = "composer",
    };
    const RunSettings merged = merge(command_line, managed);
    EXPECT_EQ(merged.components, command_line.components);
    EXPECT_EQ(merged.content_location, managed.content_location);
    EXPECT_EQ(merged.package, managed.package);
    EXPECT_EQ(merged.storage_url, command_line.storage_url);
    EXPECT_EQ(merged.proxy, managed.proxy);
    EXPECT_EQ(merged.persona, command_line.persona);
    EXPECT_EQ(merge(RunSettings{}, managed), managed);
    EXPECT_EQ(merge(managed, RunSettings{}), managed);
}

PropertyDictionary dictionary(std::initializer_list<std::pair<std::string, PropertyValue>> entries) {
    return PropertyDictionary(entries);
}

TEST(UnattendedManagedConfiguration, EveryKeySetsItsValue) {
    test::TempDir dir;
    const fs::path package = dir / "managed.pkg";
    std::ofstream(package) << "a package";
    const ManagedConfiguration read = configuration_from(
        dictionary({{"Components", std::vector<std::string>{"app", "au"}},
                    {"ContentLocation", std::string("/Library/Sounds")},
                    {"PackagePath", package.string()},
                    {"StorageURL", std::string("https://mirror.corp.example/")},
                    {"Proxy", std::string("http://proxy.corp.example:8080")},
                    {"Persona", std::string("hobbyist")},
                    {"PayloadUUID", std::string("9B1F")},
                    {"InstallLater", true}}),
        "/m.plist");
    EXPECT_EQ(read.settings, (RunSettings{
                                 .components = only({&InstallChoices::standalone, &InstallChoices::au}),
                                 .content_location = "/Library/Sounds",
                                 .package = package,
                                 .storage_url = "https://mirror.corp.example",
                                 .proxy = "http://proxy.corp.example:8080",
                                 .persona = "hobbyist",
                             }));
    EXPECT_EQ(read.ignored_keys, (std::vector<std::string>{"PayloadUUID", "InstallLater"}));
    // One comma-separated string is read like the option.
    EXPECT_EQ(configuration_from(dictionary({{"Components", std::string("vst2, vst3")}}), "/m.plist").settings.components,
              only({&InstallChoices::vst2, &InstallChoices::vst3}));
}

TEST(UnattendedManagedConfiguration, ABadValueNamesItsKeyAndFile) {
    struct Case {
        std::string key;
        PropertyValue value;
        std::string error;
    };
    const std::vector<Case> cases{
        {"Components", true, "Components in /m.plist: must be an array of strings, not a boolean"},
        {"Components", OtherValue{"array"}, "Components in /m.plist: must be an array of strings, not <array>"},
        {"Components", std::vector<std::string>{"app", "vst4"},
         "Components in /m.plist: unknown component \"vst4\" (known: app, vst2, vst3, au, aax, extension)"},
        {"Components", std::vector<std::string>{},
         "Components in /m.plist: no component named (known: app, vst2, vst3, au, aax, extension)"},
        {"ContentLocation", std::vector<std::string>{"/a"},
         "ContentLocation in /m.plist: must be a string, not an array of strings"},
        {"ContentLocation", std::string("relative"),
         "ContentLocation in /m.plist: Invalid content location: it must be an absolute folder path."},
        {"PackagePath", OtherValue{"integer"}, "PackagePath in /m.plist: must be a string, not <integer>"},
        {"StorageURL", std::string("ftp://mirror.example"),
         "StorageURL in /m.plist: the storage URL must start with https://"},
        {"Proxy", std::string("proxy:3128"),
         "Proxy in /m.plist: the proxy must be a URL starting with http, https, socks4, socks4a, socks5, socks5h and "
         "://"},
        {"Persona", std::string("Composer"),
         "Persona in /m.plist: unknown persona \"Composer\" (known: pro_sound_designer, film_video_editor, "
         "filmmaker, content_creator, composer, music_producer, hobbyist)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        try {
            (void)configuration_from(dictionary({{c.key, c.value}}), "/m.plist");
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

TEST(UnattendedManagedConfiguration, NoFileSetsNothing) {
    test::TempDir dir;
    const ManagedConfiguration read = read_managed_configuration(dir / "missing.plist");
    EXPECT_EQ(read.settings, RunSettings{});
    EXPECT_TRUE(read.ignored_keys.empty());
}

TEST(UnattendedManagedConfiguration, AFileOthersCouldChangeIsRefused) {
    test::TempDir dir;
    const fs::path file = dir / "managed.plist";
    std::ofstream(file) << "<plist version=\"1.0\"><dict><key>Persona</key><string>composer</string></dict></plist>";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::group_write | fs::perms::others_read);
    try {
        (void)read_managed_configuration(file);
        ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
        EXPECT_EQ(e.what(), file.string() + ": is not used: it must belong to the superuser and be writable by no one else");
    }
    const fs::path link = dir / "link.plist";
    fs::create_symlink(file, link);
    try {
        (void)read_managed_configuration(link);
        ADD_FAILURE() << "a link was followed";
    } catch (const UsageError& e) {
        EXPECT_EQ(e.what(), link.string() + ": cannot be read: Too many levels of symbolic links");
    }
}

}  // namespace
}  // namespace qs::unattended
