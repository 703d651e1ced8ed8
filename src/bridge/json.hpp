#pragma once
// Results and payloads keep their members in the order the code writes
// them (record field order), so the bridge uses the ordered JSON type.

#include <nlohmann/json.hpp>

namespace qs::bridge {
using Json = nlohmann::ordered_json;
}  // namespace qs::bridge
