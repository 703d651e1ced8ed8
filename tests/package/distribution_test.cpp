// parse_distribution on installer scripts in the forms packages use, and on
// texts that are not one.

#include "package/distribution.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace qs::package {
namespace {

// The error's whole text, or its start where the rest is libxml2's words.
struct Refusal {
    std::string text;
    // Stays true when only the text is given, as `refused` does, so a row is compared strictly
    // unless it asks for the looser check.
    bool whole = true;
};
using Expected = std::variant<PackageFacts, Refusal>;

std::string script(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<installer-gui-script minSpecVersion=\"2\">\n" + body +
           "</installer-gui-script>\n";
}

Refusal refused(const std::string& reason) { return {"The installer package could not be read: " + reason}; }
// For errors that quote the XML parser: `reason` stops right after "(line N: ", so the line number
// is still checked and only the wording behind it is left open.
Refusal refused_starting(const std::string& reason) { return {"The installer package could not be read: " + reason, false}; }

TEST(ParseDistribution, ReadsTheFactsOrSaysWhyItCannot) {
    struct Case {
        const char* name;
        std::string xml;
        // The alternative held here picks the branch in the loop: facts mean the text must be
        // read, a refusal means it must throw.
        Expected expected;
    };
    // Sizes are declared in kilobytes and expected in bytes, so the first row comes to (2048 + 3)
    // * 1024 = 2100224. The size limit sits at 64 bits: 18014398509481984 is 2^54, which times
    // 1024 gives 2^64, just too many, while one kilobyte less still fits alone and fails only once
    // the other component's 1 KB is added. Minimum versions compare by number, so 10.9 is lower
    // than 10.13, which text order would reverse. A bad size is refused even when no choice refers
    // to its component.
    const Case cases[] = {
        {"a productbuild script with its volume check",
         script("<title>Quorel Studio</title>\n"
                "<options customize=\"allow\" hostArchitectures=\"x86_64,arm64\"/>\n"
                "<volume-check><allowed-os-versions><os-version min=\"11.0\"/></allowed-os-versions></volume-check>\n"
                "<choices-outline><line choice=\"app\"/><line choice=\"au\"/></choices-outline>\n"
                "<choice id=\"app\" title=\"Application\"><pkg-ref id=\"com.q.app\"/></choice>\n"
                "<choice id=\"au\" title=\"Audio Unit\"><pkg-ref id=\"com.q.au\"/></choice>\n"
                "<pkg-ref id=\"com.q.app\" version=\"1.0\" installKBytes=\"2048\">#app.pkg</pkg-ref>\n"
                "<pkg-ref id=\"com.q.au\" version=\"1.0\" installKBytes=\"3\">#au.pkg</pkg-ref>\n"),
         PackageFacts{(2048 + 3) * 1024, {"x86_64", "arm64"}, "11.0", {"app", "au"}}},
        {"the older forms: allowed versions at the top, sizes inside the choices",
         script("<allowed-os-versions><os-version min=\"11.0\"/><os-version min=\"10.13\" before=\"10.15\"/>"
                "<os-version min=\"10.9\"/></allowed-os-versions>\n"
                "<choice id=\"a\"><pkg-ref id=\"p\" installKBytes=\" 7 \">#p.pkg</pkg-ref></choice>\n"),
         PackageFacts{7 * 1024, {}, "10.9", {"a"}}},
        {"a component two choices install is counted once, one no choice installs not at all",
         script("<options hostArchitectures=\" arm64 ,, x86_64 \"/>\n"
                "<choice id=\"a\"><pkg-ref id=\"shared\"/><pkg-ref id=\"shared\"/></choice>\n"
                "<choice id=\"b\"><pkg-ref id=\"shared\"/><pkg-ref id=\"undeclared\"/></choice>\n"
                "<choice id=\"c\"/>\n"
                "<pkg-ref id=\"shared\" installKBytes=\"10\">#s.pkg</pkg-ref>\n"
                "<pkg-ref id=\"unused\" installKBytes=\"999\">#u.pkg</pkg-ref>\n"),
         PackageFacts{10 * 1024, {"arm64", "x86_64"}, "", {"a", "b", "c"}}},
        {"entities the XML itself defines, comments and CDATA",
         script("<!-- a comment --><choice id=\"a&amp;b&#x20;c\"><pkg-ref id=\"&lt;p&gt;\"/></choice>"
                "<pkg-ref id=\"&lt;p&gt;\" installKBytes=\"1\"><![CDATA[#p.pkg]]></pkg-ref>"),
         PackageFacts{1024, {}, "", {"a&b c"}}},
        {"nothing declared", script(""), PackageFacts{}},

        {"empty", "", refused_starting("its Distribution is not well-formed XML (line 1: ")},
        {"cut short", script("").substr(0, 60), refused_starting("its Distribution is not well-formed XML (line 2: ")},
        {"an entity no one declared", script("<title>&nowhere;</title>"),
         refused_starting("its Distribution is not well-formed XML (line 3: ")},
        {"another document", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>",
         refused("its Distribution is not an installer script (no <installer-gui-script>).")},
        {"entities that expand", "<!DOCTYPE s [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
                                 "<installer-gui-script><title>&b;&b;&b;</title></installer-gui-script>",
         refused("its Distribution declares a document type, which an installer script never does.")},
        {"an entity outside the text",
         "<!DOCTYPE s [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><installer-gui-script>"
         "<title>&x;</title></installer-gui-script>",
         refused("its Distribution declares a document type, which an installer script never does.")},
        {"a choice without an id", script("<choice title=\"t\"/>"),
         refused("its Distribution has a choice without an id.")},
        {"a size that is not a number", script("<choice id=\"a\"><pkg-ref id=\"p\"/></choice><pkg-ref id=\"p\" installKBytes=\"12kB\"/>"),
         refused("its Distribution gives the component \"p\" the size \"12kB\", which is not a number of kilobytes.")},
        {"a negative size", script("<pkg-ref id=\"p\" installKBytes=\"-1\"/>"),
         refused("its Distribution gives the component \"p\" the size \"-1\", which is not a number of kilobytes.")},
        {"a size past 64 bits in bytes", script("<pkg-ref id=\"p\" installKBytes=\"18014398509481984\"/>"),
         refused("its Distribution gives the component \"p\" a size larger than any disk.")},
        {"sizes whose sum is past 64 bits",
         script("<choice id=\"a\"><pkg-ref id=\"p\"/><pkg-ref id=\"q\"/></choice>"
                "<pkg-ref id=\"p\" installKBytes=\"18014398509481983\"/><pkg-ref id=\"q\" installKBytes=\"1\"/>"),
         refused("its Distribution declares an installed size larger than any disk.")},
        {"more than 1 MiB", script("<title>" + std::string(kMaxDistributionBytes, 'x') + "</title>"),
         refused("its Distribution is larger than 1 MiB.")},
    };
    // The checks in the loop are non-fatal, so a row that fails one does not keep the later rows
    // from running; the trace adds the row's name to the failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (const auto* facts = std::get_if<PackageFacts>(&c.expected)) {
            // A PackageError thrown here is outside the try below, so it leaves the loop and fails
            // the whole test.
            EXPECT_EQ(parse_distribution(c.xml), *facts);
            continue;
        }
        const Refusal& refusal = std::get<Refusal>(c.expected);
        try {
            parse_distribution(c.xml);
            // Reached only when nothing was thrown; without it, a text that was wrongly accepted
            // would pass unnoticed.
            ADD_FAILURE() << "read without an error";
        } catch (const PackageError& e) {
            // Only PackageError counts as a refusal. An exception of another type leaves the loop
            // and fails the test.
            const std::string said = e.what();
            if (refusal.whole)
                EXPECT_EQ(said, refusal.text);
            else
                EXPECT_TRUE(said.starts_with(refusal.text)) << said;
        }
    }
}

// Exactly at the bound is still a Distribution.
TEST(ParseDistribution, ADistributionUpToTheBoundIsRead) {
    std::string xml = script("<choice id=\"a\"/>");
    // The spaces go between the closing tag and the final line break, where XML allows white
    // space, so the text grows without changing what it declares. Their number is worked out from
    // the size before the insertion.
    xml.insert(xml.size() - 1, kMaxDistributionBytes - xml.size(), ' ');
    // Fatal on purpose: a text of another size would say nothing about the bound, whatever the
    // parser made of it.
    ASSERT_EQ(xml.size(), kMaxDistributionBytes);
    EXPECT_EQ(parse_distribution(xml).choice_ids, std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace qs::package
