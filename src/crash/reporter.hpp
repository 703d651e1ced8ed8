#pragma once
// What the rest of the core needs from crash reporting: messages with a
// level and extra values that apply to that one report only.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs::crash {

enum class Level { Debug, Info, Warning, Error, Fatal };
std::string_view level_name(Level level);

using Extras = std::vector<std::pair<std::string, std::string>>;

class Reporter {
public:
    virtual ~Reporter() = default;
    virtual void capture_message(Level level, std::string_view text, const Extras& extras = {}) = 0;
    virtual void add_breadcrumb(std::string_view category, std::string_view message) = 0;
};

// Reporting switched off (developer builds with no endpoint).
class DisabledReporter final : public Reporter {
public:
    void capture_message(Level, std::string_view, const Extras&) override {}
    void add_breadcrumb(std::string_view, std::string_view) override {}
};

}  // namespace qs::crash
