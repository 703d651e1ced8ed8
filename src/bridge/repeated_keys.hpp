#pragma once
// The JSON reader keeps the last of two equal keys without a word (a
// duplicated key in `choices` would silently pick one of two answers), so a
// call text is checked as well: the JSON pointer of the first key that an
// object repeats ("/args/choices/vst2"), or nullopt. Texts that are not JSON
// give nullopt; the parser reports those.

#include <optional>
#include <string>
#include <string_view>

namespace qs::bridge {
std::optional<std::string> first_repeated_key(std::string_view json_text);
}  // namespace qs::bridge
