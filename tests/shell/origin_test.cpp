/*
 * Tables of addresses with the expected verdict pin the shell's rules for what counts as the app's
 * own origin, what may be handed to an outside program, and how navigations and new windows are
 * decided. Each row goes through one call and prints its address on failure. The tests share no
 * state, so a rule can be extended by adding a row to its table.
 */
#include "shell/origin.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qs {
namespace {

// Scheme and host must each match as a whole and without regard to case, while path, query and
// fragment are free. Hosts one letter shorter or longer than app, a port and user info make the
// address foreign, and so does a missing double slash.
TEST(AppOrigin, ComparesSchemeAndWholeHost) {
    struct Case {
        const char* uri;
        bool ours;
    };
    const Case cases[] = {
        {"quorel://app/index.html", true},
        {"quorel://app", true},
        {"QUOREL://APP/index.html", true},  // schemes and hosts are case-insensitive
        {"quorel://app?x=1", true},
        {"quorel://app#top", true},
        {"quorel://app.evil.example/index.html", false},  // a prefix is not the host
        {"quorel://apple/index.html", false},
        {"quorel://ap/index.html", false},
        {"quorel://evil.app/index.html", false},
        {"quorel://app@evil/index.html", false},  // user info: the host is evil
        {"quorel://evil@app/index.html", false},  // any user info is foreign
        {"quorel://app:1/index.html", false},
        {"quorelx://app/index.html", false},
        {"xquorel://app/index.html", false},
        {"https://app/index.html", false},
        {"quorel:app/index.html", false},
        {"quorel:/app/index.html", false},
        {"about:blank", false},
        {"", false},
        {"app", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::is_app_origin(c.uri), c.ours) << c.uri;
}

TEST(OpenUrlPattern, FollowsThePagePatternAndNothingElse) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://www.quorel.example/contact/technical-support/", true},
        {"http://example.org/", true},
        {"mailto:support@quorel.example", true},
        {"tel:0123456789", true},
        {"https://ab", true},
        {"https://a", false},  // \w+ then at least one more character
        {"https://", false},
        {"https:///etc/passwd", false},  // must start with a word character
        {"https://-x.example", false},
        {"HTTPS://example.org/", false},  // the pattern is case-sensitive
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,x", false},
        {"ftp://example.org/", false},
        {"quorel://app/index.html", false},
        {"smb://host/share", false},
        {" https://example.org/", false},  // anchored at the start
        {"mailto:", false},
        {"tel:+49123", false},  // '+' is not a word character
        {"https://example.org/\nfile:///etc/passwd", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::may_open_url(c.url), c.allowed) << c.url;
}

TEST(OpenUrlPattern, RefusesControlCharactersAndMailAttachments) {
    struct Case {
        // A std::string keeps its length, so the row with an embedded NUL arrives whole; a const
        // char* would end at the NUL and test only the prefix.
        std::string url;
        bool allowed;
    };
    const Case cases[] = {
        {std::string("https://example.org/") + '\0' + "file:///etc/passwd", false},  // the opener would stop at the NUL
        {"https://example.org/a\tb", false},
        {"https://example.org/\rx", false},
        {"https://example.org/\x1b[0m", false},
        {"https://example.org/\x7f", false},
        {"https://example.org/%00%0A", true},  // escaped, the opener sees what was checked
        {"https://example.org/caf\xc3\xa9", true},
        {"mailto:support@quorel.example?subject=Help&body=Hi", true},
        {"mailto:support@quorel.example?attach=/etc/passwd", false},
        {"mailto:support@quorel.example?subject=x&ATTACHMENT=~/.ssh/id_rsa", false},
        {"mailto:support@quorel.example?Attach", false},
        {"mailto:support@quorel.example?%61ttach=/etc/passwd", false},  // percent-encoded name
        {"mailto:support@quorel.example?attached=1", true},
        {"https://example.org/?attach=1", true},  // only mail programs attach files
    };
    // Attachment parameters are matched by whole name, after percent-decoding and regardless of
    // case: %61ttach counts as attach, while attached does not.
    for (const auto& c : cases) EXPECT_EQ(shell::may_open_url(c.url), c.allowed) << c.url;
}

TEST(OpenUrlPattern, LongAddressesAreCheckedWithoutRecursion) {
    // A recursive matcher overflowed the stack at about 30,000 characters.
    const std::string long_url = "https://example.org/" + std::string(4 << 20, 'a');
    // The address has 4 << 20, or 4,194,304, letters after its prefix. The next check puts a
    // newline at the very end, so a check that gave up early would let it pass.
    EXPECT_TRUE(shell::may_open_url(long_url));
    EXPECT_FALSE(shell::may_open_url(long_url + "\n"));
    EXPECT_EQ(shell::decide_new_window(long_url, true), shell::NavigationDecision::OpenExternally);
}

TEST(NavigationPolicy, StaysOnOurOriginAndSendsClickedLinksOut) {
    EXPECT_EQ(shell::decide_navigation("quorel://app/index.html"), shell::NavigationDecision::Allow);
    EXPECT_EQ(shell::decide_navigation("https://www.quorel.example/"), shell::NavigationDecision::Refuse);
    EXPECT_EQ(shell::decide_navigation("quorel://app.evil/index.html"), shell::NavigationDecision::Refuse);
    EXPECT_EQ(shell::decide_navigation("about:blank"), shell::NavigationDecision::Refuse);
    EXPECT_EQ(shell::decide_navigation("file:///etc/passwd"), shell::NavigationDecision::Refuse);

    struct Case {
        const char* uri;
        bool clicked;
        shell::NavigationDecision decision;
    };
    // Being clicked is necessary but not enough: an https address goes out with a click and is
    // refused without one, while file, javascript and ftp addresses are refused even when clicked.
    const Case windows[] = {
        {"https://www.quorel.example/guide", true, shell::NavigationDecision::OpenExternally},
        {"http://www.quorel.example/", true, shell::NavigationDecision::OpenExternally},
        {"mailto:support@quorel.example", true, shell::NavigationDecision::OpenExternally},
        {"tel:0123456789", true, shell::NavigationDecision::OpenExternally},
        {"https://www.quorel.example/", false, shell::NavigationDecision::Refuse},  // window.open
        {"quorel://app/index.html", true, shell::NavigationDecision::Refuse},       // no second window of ours
        {"file:///etc/passwd", true, shell::NavigationDecision::Refuse},
        {"javascript:alert(1)", true, shell::NavigationDecision::Refuse},
        {"ftp://example.org/", true, shell::NavigationDecision::Refuse},
    };
    for (const auto& c : windows) EXPECT_EQ(shell::decide_new_window(c.uri, c.clicked), c.decision) << c.uri;
}

}  // namespace
}  // namespace qs
