// A command's arguments as the page sends them: the repeated-key check the
// channel runs on the call's text, then each member decoded as every type a
// command may ask for. A decode either gives the value or refuses with an
// ArgumentError; a plain type is never taken from another JSON type, nor an
// integer from a fraction or a number past its range.

#include "bridge/arguments.hpp"
#include "bridge/repeated_keys.hpp"
#include "install/choices.hpp"

#include "fuzz_support.hpp"

#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace qs {
namespace {

using bridge::Arguments;
using bridge::Json;

// Decodes `key` as T both ways; true when it decoded.
template <class T>
bool decodes(const Arguments& args, const std::string& key) {
    bool required = false;
    try {
        (void)args.required<T>(key);
        required = true;
    } catch (const bridge::ArgumentError&) {
    }
    bool optional = false;
    bool present = false;
    try {
        present = args.optional<T>(key).has_value();
        optional = true;
    } catch (const bridge::ArgumentError&) {
    }
    // The optional form differs only in taking a missing key or null.
    QS_FUZZ_CHECK(!required || (optional && present));
    QS_FUZZ_CHECK(!(optional && present) || required);
    return required;
}

void check_member(const Json& object, const std::string& key) {
    const Arguments args(object, "fuzz_command");
    const Json& value = object.at(key);
    QS_FUZZ_CHECK(decodes<bool>(args, key) == value.is_boolean());
    QS_FUZZ_CHECK(decodes<std::string>(args, key) == value.is_string());
    QS_FUZZ_CHECK(decodes<Json>(args, key) == !value.is_null());
    QS_FUZZ_CHECK(decodes<double>(args, key) == value.is_number());
    // Integers only, and only those the type holds.
    QS_FUZZ_CHECK(decodes<std::int64_t>(args, key) ==
                  (value.is_number_integer() &&
                   (!value.is_number_unsigned() || value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))));
    QS_FUZZ_CHECK(decodes<std::uint64_t>(args, key) ==
                  (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)));
    if (decodes<int>(args, key)) QS_FUZZ_CHECK(value.is_number_integer());
    (void)decodes<std::vector<std::string>>(args, key);
    (void)decodes<std::map<std::string, bool>>(args, key);
    try {
        (void)install::decode_install_choices(value);
    } catch (const std::invalid_argument&) {
    }
}

}  // namespace
}  // namespace qs

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qs;
    const std::string_view text = fuzz::text_of(data, size);
    const std::optional<std::string> repeated = bridge::first_repeated_key(text);
    const Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        QS_FUZZ_CHECK(!repeated);  // the parser reports those
        return 0;
    }
    if (repeated) {
        // The pointer names the member the parser kept.
        const nlohmann::json plain = nlohmann::json::parse(text);
        QS_FUZZ_CHECK(plain.contains(nlohmann::json::json_pointer(*repeated)));
    }
    if (!parsed.is_object()) {
        // Not an object: every key is missing.
        const Arguments args(parsed, "fuzz_command");
        QS_FUZZ_CHECK(!args.optional<Json>("choices"));
        return 0;
    }
    for (const auto& [key, value] : parsed.items()) check_member(parsed, key);
    return 0;
}
