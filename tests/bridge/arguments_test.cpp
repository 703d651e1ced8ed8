/*
 * Decodes command arguments from JSON by key and type, and finds a key written twice in raw JSON
 * text. The decoding tests build an Arguments from a JSON value and a command name, ask it for a
 * typed key, and expect a value or an ArgumentError. The repeated-key tests start from text
 * instead, because a parsed object keeps one value per key and no longer shows the repeat.
 */
#include "bridge/arguments.hpp"
#include "bridge/repeated_keys.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace qs {
namespace {

using json = qs::bridge::Json;

struct RequiredBoolCase {
    const char* name;
    json args;
    const char* error_part;  // nullptr: decodes
};

TEST(Arguments, RequiredBooleanTable) {
    const RequiredBoolCase cases[] = {
        {"present", {{"includeInstaller", true}}, nullptr},
        {"extra keys ignored", {{"includeInstaller", false}, {"other", 1}, {"x", nullptr}}, nullptr},
        {"missing", json::object(), "includeInstaller"},
        {"snake case is not the key", {{"include_installer", true}}, "includeInstaller"},
        {"null for required", {{"includeInstaller", nullptr}}, "includeInstaller"},
        {"number is not boolean", {{"includeInstaller", 1}}, "expected a boolean"},
        {"string is not boolean", {{"includeInstaller", "true"}}, "expected a boolean"},
        {"arguments not an object", json::array({true}), "includeInstaller"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bridge::Arguments args(c.args, "start_installer_download");
        if (c.error_part == nullptr) {
            EXPECT_NO_THROW(args.required<bool>("includeInstaller"));
            continue;
        }
        // The message is needed as well as the exception's type, so the error is caught by hand.
        // Reaching ADD_FAILURE means that a bad value was accepted.
        try {
            args.required<bool>("includeInstaller");
            ADD_FAILURE() << "decoded";
        } catch (const bridge::ArgumentError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("includeInstaller"), std::string::npos) << text;
            EXPECT_NE(text.find("start_installer_download"), std::string::npos) << text;
            EXPECT_NE(text.find(c.error_part), std::string::npos) << text;
        }
    }
}

TEST(Arguments, IntegerKeysTakeOnlyIntegersTheTypeHolds) {
    struct Case {
        const char* args;
        bool as_int64;
        bool as_uint64;
        bool as_int;
    };
    // Rows are JSON text, so the parser chooses how each number is stored: 3.0 is refused although
    // its value is whole. The limits lie just at or past a type's edge: 18446744073709551615 is
    // 2^64-1, and 2147483648 is one more than a 32-bit int holds.
    const Case cases[] = {
        {R"({"n":42})", true, true, true},
        {R"({"n":-1})", true, false, true},
        {R"({"n":18446744073709551615})", false, true, false},
        {R"({"n":-9223372036854775808})", true, false, false},
        {R"({"n":2147483648})", true, true, false},
        {R"({"n":1.5})", false, false, false},
        {R"({"n":3.0})", false, false, false},
        {R"({"n":1e300})", false, false, false},  // converting it would be undefined behaviour
        {R"({"n":-1e300})", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const json object = json::parse(c.args);
        const bridge::Arguments args(object, "a_command");
        // Only the type of the argument counts; its value is ignored. An ArgumentError becomes
        // false once its wording is checked, while another kind of exception would escape and fail
        // the test.
        const auto decodes = [&](auto type) {
            try {
                args.required<decltype(type)>("n");
                return true;
            } catch (const bridge::ArgumentError& e) {
                EXPECT_NE(std::string(e.what()).find("expected an integer"), std::string::npos) << e.what();
                return false;
            }
        };
        EXPECT_EQ(decodes(std::int64_t{}), c.as_int64);
        EXPECT_EQ(decodes(std::uint64_t{}), c.as_uint64);
        EXPECT_EQ(decodes(int{}), c.as_int);
        EXPECT_NO_THROW(args.required<double>("n"));
    }
    // The table shows only that decoding succeeds; this shows that the lowest value also comes
    // through unchanged.
    EXPECT_EQ(bridge::Arguments(json::parse(R"({"n":-9223372036854775808})"), "c").required<std::int64_t>("n"),
              std::numeric_limits<std::int64_t>::min());
}

// Null counts as absent here, while a required key refuses it. A present value of the wrong type
// must throw, not pass as absent.
TEST(Arguments, OptionalIsAbsentWhenMissingOrNullAndStillTypeChecked) {
    EXPECT_EQ(bridge::Arguments(json::object(), "write_questionnaire").optional<std::string>("persona"), std::nullopt);
    EXPECT_EQ(bridge::Arguments({{"persona", nullptr}}, "write_questionnaire").optional<std::string>("persona"),
              std::nullopt);
    EXPECT_EQ(bridge::Arguments({{"persona", "producer"}}, "write_questionnaire").optional<std::string>("persona"),
              "producer");
    EXPECT_THROW(bridge::Arguments({{"persona", 5}}, "write_questionnaire").optional<std::string>("persona"),
                 bridge::ArgumentError);
}

// The result is a JSON Pointer: array elements go by index from zero, so a repeat in the second
// element gives /a/1/x, and a slash inside a key is written ~1. The same key in different objects
// is no repeat.
TEST(RepeatedKeys, AreFoundWhereTheParserWouldDropThem) {
    EXPECT_EQ(bridge::first_repeated_key(R"({"args":{"choices":{"vst2":true,"au":true,"vst2":false}}})"),
              "/args/choices/vst2");
    EXPECT_EQ(bridge::first_repeated_key(R"({"a":[{"x":1},{"x":2,"y":3,"x":4}]})"), "/a/1/x");
    EXPECT_EQ(bridge::first_repeated_key(R"({"a/b":{"k":1,"k":2}})"), "/a~1b/k");
    EXPECT_EQ(bridge::first_repeated_key(R"({"k":1,"o":{"k":2},"l":[{"k":3}]})"), std::nullopt);
    EXPECT_EQ(bridge::first_repeated_key("{not json"), std::nullopt);
}

TEST(RepeatedKeys, TextThatIsNotJsonGivesNoneEvenPastARepeat) {
    const char* broken[] = {
        "{\"\":\n8,\"\"  '\">",  // a repeated empty key, then no JSON
        R"({"a":1,"a":2,)",
        R"({"a":1,"a":2}})",
        R"([{"k":1,"k":2}] trailing)",
    };
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        EXPECT_EQ(bridge::first_repeated_key(text), std::nullopt);
    }
    // The last broken text without its trailing word: the repeat is found once the whole text is
    // JSON.
    EXPECT_EQ(bridge::first_repeated_key(R"([{"k":1,"k":2}])"), "/0/k");
}

}  // namespace
}  // namespace qs
