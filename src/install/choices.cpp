/*
 * Decodes the six component choices from JSON, builds the property list that carries the
 * installer's selections, and derives that file's path from the package's. One table of keys and
 * members drives both accepted JSON forms, so they fill the same fields. Decoding is strict: the
 * first missing or wrongly typed value throws invalid_argument, and no partly filled result leaves
 * the function.
 */
#include "install/choices.hpp"

#include <array>
#include <stdexcept>
#include <vector>

namespace qs::install {
namespace {

struct Field {
    const char* key;
    bool InstallChoices::*member;
};
// The order is also that of the array form: [true, false, false, false, false, true] selects
// standalone and premiere_ccx. Moving a row changes what such an array means.
constexpr std::array<Field, 6> kFields{{
    {"standalone", &InstallChoices::standalone},
    {"vst2", &InstallChoices::vst2},
    {"vst3", &InstallChoices::vst3},
    {"au", &InstallChoices::au},
    {"aax", &InstallChoices::aax},
    {"premiere_ccx", &InstallChoices::premiere_ccx},
}};


}  // namespace

InstallChoices decode_install_choices(const bridge::Json& value) {
    InstallChoices choices;
    if (value.is_object()) {
        for (const auto& field : kFields) {
            // Keys outside the table are not looked up, so extra ones are ignored.
            const auto it = value.find(field.key);
            if (it == value.end()) throw std::invalid_argument(std::string("missing field `") + field.key + "`");
            // No conversion takes place: 1 or "true" is refused.
            if (!it->is_boolean())
                throw std::invalid_argument(std::string("field `") + field.key + "` must be a boolean, got " +
                                            it->type_name());
            choices.*field.member = it->get<bool>();
        }
        return choices;
    }
    if (value.is_array()) {
        // The length must match exactly, which also keeps the indexing below within bounds.
        if (value.size() != kFields.size())
            throw std::invalid_argument("expected an array of 6 booleans, got " + std::to_string(value.size()) +
                                        " elements");
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (!value[i].is_boolean())
                throw std::invalid_argument("element " + std::to_string(i) + " must be a boolean, got " +
                                            value[i].type_name());
            choices.*kFields[i].member = value[i].get<bool>();
        }
        return choices;
    }
    throw std::invalid_argument(std::string("expected an object with the six component keys, got ") +
                                value.type_name());
}


// premiere_ccx has no entry here, so its value does not alter the document.
std::string choice_changes_document(const InstallChoices& choices) {
    const std::array<std::pair<const char*, bool>, 6> entries{{
        {"com.Quorel.QuorelStudio.Standalone", choices.standalone},
        {"com.Quorel.QuorelStudio.VST2", choices.vst2},
        {"com.Quorel.QuorelStudio.VST3", choices.vst3},
        {"com.Quorel.QuorelStudio.AU", choices.au},
        {"com.Quorel.QuorelStudio.AAX", choices.aax},
        {"com.Quorel.QuorelStudio.Launch", false},  // the completion page offers the launch
    }};
    std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<array>\n";
    bool first = true;
    for (const auto& [id, selected] : entries) {
        // The newline goes before each entry but the first, since an entry ends without one.
        if (!first) doc += "\n";
        first = false;
        doc += "\t<dict>\n";
        doc += "\t\t<key>choiceIdentifier</key>\n";
        doc += std::string("\t\t<string>") + id + "</string>\n";
        doc += "\t\t<key>choiceAttribute</key>\n";
        doc += "\t\t<string>selected</string>\n";
        doc += "\t\t<key>attributeSetting</key>\n";
        doc += std::string("\t\t<integer>") + (selected ? "1" : "0") + "</integer>\n";
        doc += "\t</dict>";
    }
    doc += "\n</array>\n</plist>";
    return doc;
}

// replace_extension supplies the dot and changes its object in place, hence the copy: "Studio.pkg"
// gives "Studio.choicechanges.xml" in the same folder.
std::filesystem::path choice_changes_path(const std::filesystem::path& package) {
    std::filesystem::path p = package;
    return p.replace_extension("choicechanges.xml");
}

}  // namespace qs::install
