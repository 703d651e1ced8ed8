// The installation's plain parts: choices, the document, text rules, log
// lines, quoting and the failure table.

#include "bridge/command_error.hpp"
#include "install/choices.hpp"
#include "install/installation.hpp"
#include "install/installer_log.hpp"
#include "install/privileged_script.hpp"
#include "install/questionnaire.hpp"
#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qs::install {
namespace {

TEST(InstallChoices, ObjectAndArrayFormsDecode) {
    // The unknown key `extra` is ignored, even though its value is a number, so an object with
    // more keys than the six still decodes.
    const InstallChoices object = decode_install_choices(bridge::Json::parse(
        R"({"standalone":true,"vst2":false,"vst3":true,"au":false,"aax":true,"premiere_ccx":false,"extra":7})"));
    // The braces fill the members by position: standalone, vst2, vst3, au, aax, premiere_ccx. The
    // flags alternate so that two neighbours swapped by the decoder would show.
    EXPECT_EQ(object, (InstallChoices{true, false, true, false, true, false}));
    // The array form carries no names, so its order is the contract. These flags are the reverse
    // of the object's, so between the two cases each component is seen both on and off.
    const InstallChoices array = decode_install_choices(bridge::Json::parse("[false,true,false,true,false,true]"));
    EXPECT_EQ(array, (InstallChoices{false, true, false, true, false, true}));
}

TEST(InstallChoices, AnythingElseIsRefusedWithTheReason) {
    // `reason` is compared with the whole exception text, so rewording a message in the decoder
    // means changing it here too.
    struct Case {
        const char* json;
        const char* reason;
    };
    // The array lengths 5 and 7 sit on either side of the required six. Element numbers count from
    // 0, so the null in sixth place is reported as element 5. The number 1 is not taken as true.
    const Case cases[] = {
        {R"({"standalone":true,"vst2":true,"vst3":true,"au":true,"premiere_ccx":true})", "missing field `aax`"},
        {R"({"standalone":true,"vst2":1,"vst3":true,"au":true,"aax":true,"premiere_ccx":true})",
         "field `vst2` must be a boolean, got number"},
        {"[true,true,true,true,true]", "expected an array of 6 booleans, got 5 elements"},
        {"[true,true,true,true,true,true,true]", "expected an array of 6 booleans, got 7 elements"},
        {"[true,true,true,true,true,null]", "element 5 must be a boolean, got null"},
        {R"("all")", "expected an object with the six component keys, got string"},
        {"true", "expected an object with the six component keys, got boolean"},
    };
    for (const auto& c : cases) {
        try {
            // The decoded value is dropped because only the exception matters. Without the failure
            // recorded on the next line, input that was wrongly accepted would pass unnoticed.
            decode_install_choices(bridge::Json::parse(c.json));
            ADD_FAILURE() << c.json << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.reason) << c.json;
        }
    }
}

TEST(ChoiceChangesDocument, IsExactlyTheFixedTextWithTheFlags) {
    // The sixth flag, premiere_ccx, is on here, yet the Launch entry below is still expected to be
    // 0.
    const std::string doc = choice_changes_document({true, false, true, false, true, true});
    // Builds one choice entry without a final line break, so the expected text below has to put
    // the "\n" between entries itself.
    auto entry = [](const char* id, int on) {
        return std::string("\t<dict>\n\t\t<key>choiceIdentifier</key>\n\t\t<string>") + id +
               "</string>\n\t\t<key>choiceAttribute</key>\n\t\t<string>selected</string>\n\t\t<key>"
               "attributeSetting</key>\n\t\t<integer>" +
               std::to_string(on) + "</integer>\n\t</dict>";
    };
    // The comparison is byte for byte: tabs, the order of the six entries and the missing line
    // break after the closing plist tag all count.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<array>\n" +
        entry("com.Quorel.QuorelStudio.Standalone", 1) + "\n" + entry("com.Quorel.QuorelStudio.VST2", 0) + "\n" +
        entry("com.Quorel.QuorelStudio.VST3", 1) + "\n" + entry("com.Quorel.QuorelStudio.AU", 0) + "\n" +
        entry("com.Quorel.QuorelStudio.AAX", 1) + "\n" + entry("com.Quorel.QuorelStudio.Launch", 0) +
        "\n</array>\n</plist>";
    EXPECT_EQ(doc, expected);
    // The extension flag is not a package choice; all off still lists all six.
    EXPECT_EQ(choice_changes_document({true, false, true, false, true, false}), doc);
    // With all flags off, no entry may be selected, so the text must not contain a single 1
    // setting.
    const std::string none = choice_changes_document({false, false, false, false, false, false});
    EXPECT_EQ(none.find("<integer>1</integer>"), std::string::npos);
    // The document's path is the package's path with `.pkg` replaced by `.choicechanges.xml`,
    // which puts it in the same folder.
    EXPECT_EQ(choice_changes_path("/w/QuorelStudioInstaller.pkg"), "/w/QuorelStudioInstaller.choicechanges.xml");
}

TEST(InstallText, TrimsUnicodeWhiteSpaceAndFindsControlCharacters) {
    // The ends mix ASCII blanks with no-break, ideographic and em spaces. The blank inside "A B"
    // must survive, since folder names may contain one.
    EXPECT_EQ(platform::trim_white_space(" \t\u00A0\u3000/Volumes/A B\u2003\r\n"), "/Volumes/A B");
    EXPECT_EQ(platform::trim_white_space("\u2028 \u0085"), "");
    EXPECT_EQ(platform::trim_white_space("caf\u00E9"), "caf\u00E9");
    // Besides the ASCII controls, the list covers DEL and the Unicode breaks U+0085, U+2028 and
    // U+2029, which take two or three bytes each in UTF-8.
    for (const char* bad : {"/a\nb", "/a\rb", "/a\tb", "/a\x7f", "/a\u0085b", "/a\u2028b", "/a\u2029b"})
        EXPECT_TRUE(platform::has_control_or_line_break(bad)) << bad;
    // Quotes, `$(`, backquotes and a no-break space are legal in a folder name, so they are not
    // refused here; keeping them harmless is left to quoting.
    EXPECT_FALSE(platform::has_control_or_line_break("/M\u00FCsik/'q' \"d\" $(x) `y` % * \u00A0"));
    // The limit counts characters, not bytes: the four kept here take 1, 2, 3 and 4 bytes, 10 in
    // all.
    EXPECT_EQ(platform::first_scalar_values("a\u00E9\u20AC\U0001F3B5z", 4), "a\u00E9\u20AC\U0001F3B5");
    EXPECT_EQ(platform::first_scalar_values("ab", 256), "ab");
}

TEST(ContentLocation, IsTrimmedAndRefusedWhenItCannotBeOne) {
    EXPECT_EQ(checked_content_location(std::nullopt), std::nullopt);
    // A location of nothing but white space counts as none given, the same result as nullopt, and
    // is not an error.
    EXPECT_EQ(checked_content_location(std::string(" \u00A0 ")), std::nullopt);
    // The tab at the end is trimmed away and so does not count as a control character; one inside
    // the path would be refused.
    EXPECT_EQ(checked_content_location(std::string("  /Volumes/Lib '1'\t")), "/Volumes/Lib '1'");
    // A leading `~` is not expanded, so it fails as a relative path. The third and later rows are
    // absolute and fail only for a character that trimming cannot reach.
    const std::pair<const char*, const char*> refused[] = {
        {"Samples", "it must be an absolute folder path."},
        {"~/Samples", "it must be an absolute folder path."},
        {"/a\nb", "it must not contain line breaks or other control characters."},
        {" /a\x01z ", "it must not contain line breaks or other control characters."},
        {"/a\u2028b", "it must not contain line breaks or other control characters."},
    };
    for (const auto& [raw, reason] : refused) {
        try {
            checked_content_location(std::string(raw));
            ADD_FAILURE() << raw;
        } catch (const bridge::CommandError& e) {
            EXPECT_EQ(e.text(), std::string("Install error: Invalid content location: ") + reason);
        }
    }
}

TEST(InstallerLog, SplitsAtEveryLineEndTrimsAndDropsEmptyLines) {
    // "\r", "\r\n" and "\n" each end a line. AppleScript hands back shell output with "\r" line
    // ends, so splitting at "\n" alone would run lines together.
    EXPECT_EQ(split_log_lines("a\rb\r\nc\nd\n\r\n  e  \r\r"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(split_log_lines(""), std::vector<std::string>{});
}

TEST(InstallerLog, OutputLinesKeepDuplicatesLogFileLinesAreAddedOnce) {
    const std::string file = "x\ninstaller: one\nz\nz\ninstaller: new\n";
    // Both "x" lines of the output stay. From the file, "x" is skipped as already present, and the
    // second "z" is skipped because the first was just added.
    EXPECT_EQ(collect_log_lines("x\rx\r", "err", &file),
              (std::vector<std::string>{"x", "x", "err", "installer: one", "z", "installer: new"}));
    // A null pointer stands for no log file, and an empty error output adds no line.
    EXPECT_EQ(collect_log_lines("x", "", nullptr), (std::vector<std::string>{"x"}));
}

TEST(InstallerLog, TailKeepsTheLastWholeLinesWithinTheLimit) {
    const std::vector<std::string> lines{"aaaa", "bbbb", "cccc"};
    EXPECT_EQ(log_tail(lines, 100), "aaaa\nbbbb\ncccc");
    // The joining line break counts towards the limit: 4 + 1 + 4 is exactly 9. With 8, the next
    // case, "bbbb" no longer fits and is dropped whole.
    EXPECT_EQ(log_tail(lines, 9), "bbbb\ncccc");
    EXPECT_EQ(log_tail(lines, 8), "cccc");
    // One line longer than the limit is cut from the front. Its last 3 bytes would begin in the
    // middle of a character, so only the final 2-byte one is kept.
    EXPECT_EQ(log_tail({"xx\u00E9\u00E9"}, 3), "\u00E9");  // never half a character
    EXPECT_EQ(log_tail({}, 10), "");
    // About 205,000 bytes once joined, far above the 16 KiB limit.
    const std::vector<std::string> many(5000, std::string(40, 'l'));
    EXPECT_LE(log_tail(many, 16 * 1024).size(), 16u * 1024);
}

TEST(PrivilegedScript, QuotesForTheShellAndEscapesForAppleScript) {
    // A single quote cannot be escaped inside single quotes, so the quoting closes, adds `\'` and
    // opens again.
    EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
    // Empty text must still give a pair of quotes, or the shell would see no argument at all.
    EXPECT_EQ(shell_quote(""), "''");
    // Inside AppleScript's double quotes only `"` and `\` gain a backslash; the shell's single
    // quotes pass through unchanged.
    EXPECT_EQ(administrator_script(R"(printf '%s' 'a"b\c')"),
              R"(do shell script "printf '%s' 'a\"b\\c'" with administrator privileges)");
}

// The outcome comes from the number at the end of AppleScript's error line,
// never from words elsewhere in the text.
TEST(FailureTable, TheErrorNumberDecidesTheOutcome) {
    using K = FailureKind;
    struct Case {
        std::string err;
        K kind;
        std::string message;
        std::string_view step;
        bool package_kept;
        bool download_error = false;
    };
    const std::string copy_room =
        "Installation failed: the installer package could not be copied for installation. Check that the startup "
        "disk has free space.";
    // For a failed `do shell script`, the number in the last parentheses is the command's exit
    // status, so 65 to 75 must match the statuses the privileged script exits with. Three rows are
    // Verification, but only 65 is a download error. An unlisted number such as 76, or no number,
    // falls back to the raw text and the general step, with the package not kept. Row 70 also
    // quotes the raw text, and the (-128) inside it must not read as a cancellation.
    const Case cases[] = {
        {"0:1: execution error: User canceled. (-128)\n", K::Cancelled, "Installation was cancelled.", "password prompt",
         true},
        // A "-128" or "User canceled" anywhere but in the number is not a cancellation.
        {"0:1: execution error: mkdir: /Volumes/Rec-128: User canceled (1)", K::InstallerFailed,
         "Installation failed: 0:1: execution error: mkdir: /Volumes/Rec-128: User canceled (1)", "privileged step",
         false},
        {"error -128", K::InstallerFailed, "Installation failed: error -128", "privileged step", false},
        {"osascript: can't open default scripting component.", K::ScriptingUnavailable,
         "Installation failed: macOS scripting is unavailable. Try restarting your Mac and running the installer "
         "again.",
         "osascript", true},
        {"0:1: execution error: x (65)", K::Verification,
         "Download verification failed \u2014 the installer package changed after it was verified.", "privileged copy",
         false, true},
        {"0:1: execution error: x (66)", K::Signature,
         "Installation failed: the installer package is not signed, so it cannot be trusted.", "signature check", true},
        {"0:1: execution error: x (67)", K::Verification,
         "Installation failed: the component choices changed after they were written.", "privileged copy", true},
        {"0:1: execution error: x (68)", K::CopyFailed, copy_room, "privileged copy", true},
        {"0:1: execution error: x (69)", K::InstallerFailed,
         "Installation failed: the content location could not be recorded.", "content-location record", true},
        {"0:1: execution error: The package installer failed (exit status 1).\rinstaller: error (-128) (70)",
         K::InstallerFailed,
         "Installation failed: 0:1: execution error: The package installer failed (exit status 1).\rinstaller: "
         "error (-128) (70)",
         "package installer", false},
        {"0:1: execution error: x (71)", K::CopyFailed,
         "Installation failed: the installer package could not be read for installation.", "privileged copy", true},
        {"0:1: execution error: x (72)", K::Verification,
         "Installation failed: the installer package changed while it was being copied for installation.",
         "privileged copy", false},
        {"0:1: execution error: x (73)", K::CopyFailed,
         "Installation failed: copying the installer package for installation took longer than the time limit.",
         "privileged copy", true},
        {"0:1: execution error: x (74)", K::Signature,
         "Installation failed: the installer package is signed by another developer, not by Quorel.",
         "signature check", true},
        {"0:1: execution error: x (75)", K::Signature,
         "Installation failed: the installer package's signing certificate was not issued by Apple, so it cannot be "
         "trusted.",
         "signature check", true},
        {"0:1: execution error: x (76)", K::InstallerFailed, "Installation failed: 0:1: execution error: x (76)",
         "privileged step", false},
        {"boom\r", K::InstallerFailed, "Installation failed: boom\r", "privileged step", false},
    };
    for (const auto& c : cases) {
        const Failure f = classify_failure(c.err);
        EXPECT_EQ(f.kind, c.kind) << c.err;
        EXPECT_EQ(f.message, c.message) << c.err;
        EXPECT_EQ(f.step, c.step) << c.err;
        EXPECT_EQ(f.package_kept, c.package_kept) << c.err;
        EXPECT_EQ(f.download_error, c.download_error) << c.err;
    }
    // No row of the table yields NotPermitted, so its name is checked here.
    EXPECT_EQ(kind_name(K::NotPermitted), "not-permitted");
    EXPECT_EQ(kind_name(K::Signature), "signature");
    EXPECT_EQ(kind_name(K::CopyFailed), "copy-failed");
    EXPECT_EQ(applescript_error_number("0:5: execution error: a (b) (-128)"), -128);
    // The parentheses must hold a whole number; "12x" is not read as 12.
    EXPECT_EQ(applescript_error_number("0:5: execution error: a (12x)"), std::nullopt);
}

TEST(Questionnaire, CompactJsonWithKeysInOrderAndEscapes) {
    // A fixed time keeps the expected text constant; the timestamp is written in whole seconds
    // since 1970.
    const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    EXPECT_EQ(questionnaire_json("1.0.3", "composer", t),
              R"({"installer_version":"1.0.3","persona":"composer","timestamp":1700000000})");
    // An empty version keeps its key. The quote, backslash and line break are escaped, while the
    // accented letter stays as plain UTF-8.
    EXPECT_EQ(questionnaire_json("", "a\"b\\c\n\u00E9", t),
              "{\"installer_version\":\"\",\"persona\":\"a\\\"b\\\\c\\n\u00E9\",\"timestamp\":1700000000}");
    // A clock set before 1970 gives 0, not -5, so the timestamp is never negative.
    const auto before = std::chrono::system_clock::time_point(std::chrono::seconds(-5));
    EXPECT_EQ(questionnaire_json("1", "p", before), R"({"installer_version":"1","persona":"p","timestamp":0})");
}

}  // namespace
}  // namespace qs::install
