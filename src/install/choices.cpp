#include "install/choices.hpp"

#include <array>
#include <set>
#include <stdexcept>
#include <vector>

namespace qs::install {
namespace {

struct Field {
    const char* key;
    bool InstallChoices::*member;
};
constexpr std::array<Field, 6> kFields{{
    {"standalone", &InstallChoices::standalone},
    {"vst2", &InstallChoices::vst2},
    {"vst3", &InstallChoices::vst3},
    {"au", &InstallChoices::au},
    {"aax", &InstallChoices::aax},
    {"premiere_ccx", &InstallChoices::premiere_ccx},
}};

// JSON pointer escaping of one key.
std::string pointer_part(const std::string& key) {
    std::string out;
    for (char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

}  // namespace

InstallChoices decode_install_choices(const Json& value) {
    InstallChoices choices;
    if (value.is_object()) {
        for (const auto& field : kFields) {
            const auto it = value.find(field.key);
            if (it == value.end()) throw std::invalid_argument(std::string("missing field `") + field.key + "`");
            if (!it->is_boolean())
                throw std::invalid_argument(std::string("field `") + field.key + "` must be a boolean, got " +
                                            it->type_name());
            choices.*field.member = it->get<bool>();
        }
        return choices;
    }
    if (value.is_array()) {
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

std::optional<std::string> first_repeated_key(std::string_view json_text) {
    // One frame per open object or array: the keys seen so far, and the
    // pointer part under which the container sits.
    struct Frame {
        bool object;
        std::set<std::string> keys;
        std::string last_key;
        std::size_t index = 0;
    };
    std::vector<Frame> frames;
    std::optional<std::string> repeated;
    auto pointer_to = [&](const std::string& key) {
        std::string p;
        for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
            const Frame& f = frames[i];
            p += "/" + (f.object ? pointer_part(f.last_key) : std::to_string(f.index));
        }
        return p + "/" + pointer_part(key);
    };
    const auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (repeated) return false;
        switch (event) {
            case E::object_start:
                frames.push_back({true, {}, {}, 0});
                break;
            case E::array_start:
                frames.push_back({false, {}, {}, 0});
                break;
            case E::key: {
                Frame& f = frames.back();
                std::string key = parsed.get<std::string>();
                if (!f.keys.insert(key).second) repeated = pointer_to(key);
                f.last_key = std::move(key);
                break;
            }
            case E::object_end:
            case E::array_end:
                frames.pop_back();
                [[fallthrough]];
            case E::value:
                if (!frames.empty() && !frames.back().object) ++frames.back().index;
                break;
        }
        return true;
    };
    try {
        const auto ignored = nlohmann::json::parse(json_text, callback, /*allow_exceptions=*/false);
        (void)ignored;
    } catch (const nlohmann::json::exception&) {
    }
    return repeated;
}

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

std::filesystem::path choice_changes_path(const std::filesystem::path& package) {
    std::filesystem::path p = package;
    return p.replace_extension("choicechanges.xml");
}

}  // namespace qs::install
