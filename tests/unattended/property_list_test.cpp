// The property-list reader: the shapes a configuration profile writes are
// read, anything else is refused with its reason, and nothing in a document
// makes the reader fetch or expand anything.

#include "unattended/property_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qs::unattended {
namespace {

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

std::string plist(const std::string& body) { return kHead + "<plist version=\"1.0\">\n" + body + "\n</plist>\n"; }

TEST(UnattendedPropertyList, ReadsTheValuesOfAProfilesDictionary) {
    const PropertyDictionary read = parse_property_list(plist(R"(<dict>
	<!-- written by a configuration profile -->
	<key>Components</key>
	<array>
		<string>app</string>
		<string>vst3</string>
	</array>
	<key>ContentLocation</key>
	<string>/Volumes/Sounds &amp; More/Quorel</string>
	<key>Empty</key>
	<string/>
	<key>Enabled</key>
	<true/>
	<key>Disabled</key>
	<false/>
	<key>Count</key>
	<integer>3</integer>
	<key>Nested</key>
	<dict><key>A</key><string>b</string></dict>
	<key>Mixed</key>
	<array><string>a</string><integer>1</integer></array>
</dict>)"));
    const PropertyDictionary expected{
        {"Components", std::vector<std::string>{"app", "vst3"}},
        {"ContentLocation", std::string("/Volumes/Sounds & More/Quorel")},
        {"Empty", std::string()},
        {"Enabled", true},
        {"Disabled", false},
        {"Count", OtherValue{"integer"}},
        {"Nested", OtherValue{"dict"}},
        {"Mixed", OtherValue{"array"}},
    };
    EXPECT_EQ(read, expected);
    EXPECT_EQ(parse_property_list("<plist><dict/></plist>"), PropertyDictionary{});
}

TEST(UnattendedPropertyList, RefusesWhatIsNotAProfilesDictionary) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Each error starts with the text given; libxml2's own words follow its.
    const std::vector<Case> cases{
        {"", "not a property list: "},
        {"<plist><dict><key>A</key><string>b</dict></plist>", "not a property list: "},
        {"<dict><key>A</key><string>b</string></dict>", "the top element is not <plist>"},
        {"<plist><array/></plist>", "the <plist> does not hold exactly one <dict>"},
        {"<plist><dict/><dict/></plist>", "the <plist> does not hold exactly one <dict>"},
        {"<plist><dict><string>b</string></dict></plist>", "<string> where a <key> belongs"},
        {"<plist><dict><key>A</key></dict></plist>", "the key \"A\" has no value"},
        {"<plist><dict><key>A</key><key>B</key><string/></dict></plist>", "the key \"A\" has no value"},
        {"<plist><dict><key>A</key><true/><key>A</key><false/></dict></plist>", "the key \"A\" is given twice"},
        {"<plist><dict>loose<key>A</key><true/></dict></plist>", "text outside a value inside <dict>"},
        {"<plist><dict><key>A</key><true>yes</true></dict></plist>", "<true/> must be empty"},
        {"<plist><dict><key>A</key><string><b>x</b></string></dict></plist>", "an element inside <string>"},
        {std::string(kMaxPropertyListBytes + 1, ' '), "larger than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        try {
            (void)parse_property_list(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const PropertyListError& e) {
            EXPECT_TRUE(std::string_view(e.what()).starts_with(c.error)) << e.what();
        }
    }
}

TEST(UnattendedPropertyList, NeverExpandsOrFetchesWhatADocumentDeclares) {
    // Each is refused, by the parser itself or for the declarations.
    const std::vector<std::string> documents{
        // A file of the machine's, read into a value.
        "<!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<plist><dict><key>Persona</key><string>&x;</string></dict></plist>",
        // Entities that double a billion times.
        "<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
        "<plist><dict><key>Persona</key><string>&c;</string></dict></plist>",
        // A parameter entity that would fetch a DTD from the network.
        "<!DOCTYPE plist [<!ENTITY % remote SYSTEM \"http://127.0.0.1:9/evil.dtd\"> %remote;]>"
        "<plist><dict/></plist>",
    };
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        try {
            (void)parse_property_list(document);
            ADD_FAILURE() << "accepted";
        } catch (const PropertyListError& e) {
            EXPECT_EQ(std::string(e.what()).find("root:"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(
        [] {
            try {
                (void)parse_property_list("<!DOCTYPE plist [<!ENTITY x \"text\">]><plist><dict/></plist>");
            } catch (const PropertyListError& e) {
                return std::string(e.what());
            }
            return std::string("accepted");
        }(),
        "the document type declares entities or elements of its own");
    // An entity the document never declared is not text either.
    EXPECT_THROW((void)parse_property_list(plist("<dict><key>A</key><string>&undeclared;</string></dict>")),
                 PropertyListError);
}

}  // namespace
}  // namespace qs::unattended
