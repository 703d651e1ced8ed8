#pragma once
// The user's component picks and the choice-changes document that tells the
// package installer which package choices to install.

#include "bridge/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qs::install {

struct InstallChoices {
    bool standalone = true;
    bool vst2 = true;
    bool vst3 = true;
    bool au = true;
    bool aax = true;
    bool premiere_ccx = true;
    bool operator==(const InstallChoices&) const = default;
};

// An object with the six boolean keys (others ignored) or an array of six
// booleans in field order. Throws std::invalid_argument saying what is wrong.
InstallChoices decode_install_choices(const bridge::Json& value);

// The property-list document: six package choices, the launch choice
// always off. Lines end in a line feed, except the last.
std::string choice_changes_document(const InstallChoices& choices);

// Beside the package: its stem, ".choicechanges.xml".
std::filesystem::path choice_changes_path(const std::filesystem::path& package);

}  // namespace qs::install
