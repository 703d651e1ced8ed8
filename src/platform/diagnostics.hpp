#pragma once
#include <string_view>

namespace qs::platform {
// Writes one "[MINI-INSTALLER] " line to standard output. Lines from
// different threads never interleave.
void diag(std::string_view message);
}  // namespace qs::platform
