#include "bridge/repeated_keys.hpp"

#include <nlohmann/json.hpp>

#include <set>
#include <vector>

namespace qs::bridge {
namespace {

// JSON pointer escaping of one key.
std::string pointer_part(const std::string& key) {
    std::string out;
    // A single pass, so the tilde of an escape is not escaped again: "a/b~" becomes "a~1b~0".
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

std::optional<std::string> first_repeated_key(std::string_view json_text) {
    // The walk below stops looking at the first repeat, not at the first
    // error, so text that breaks off after one is refused here.
    if (!nlohmann::json::accept(json_text)) return std::nullopt;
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

}  // namespace qs::bridge
