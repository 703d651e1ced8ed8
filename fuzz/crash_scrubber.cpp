// Crash-report scrubbing: the home folder and the host name out of every
// text a report carries. Input: lines of the home folder as written, as
// resolved and the host name, then the text. A text holding neither comes
// back as it was; a home folder alone reads "~"; an event's members from
// outside are scrubbed as their texts are, and nothing else is touched.

#include "crash/envelope.hpp"
#include "crash/scrubber.hpp"

#include "fuzz_support.hpp"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qs;
    const auto f = fuzz::fields(fuzz::text_of(data, size), '\n', 4);
    const std::vector<std::string> homes{std::string(f[0]), std::string(f[1])};
    const std::string host(f[2]);
    const std::string text(f[3]);
    const crash::Scrubber scrubber(homes, host);

    const std::string scrubbed = scrubber.text(text);
    // What the scrubber looks for: the homes without trailing slashes, and
    // names that all hold the host's first label.
    std::vector<std::string> kept_homes;
    for (std::string home : homes) {
        while (home.size() > 1 && home.back() == '/') home.pop_back();
        if (!home.empty() && home != "/") kept_homes.push_back(home);
    }
    const std::string label = host.substr(0, host.find('.'));
    bool mentioned = !label.empty() && text.find(label) != std::string::npos;
    for (const std::string& home : kept_homes) mentioned = mentioned || text.find(home) != std::string::npos;
    if (!mentioned) QS_FUZZ_CHECK(scrubbed == text);
    for (const std::string& home : kept_homes) QS_FUZZ_CHECK(scrubber.text(home) == "~");

    nlohmann::json event = {
        {"message", {{"formatted", text}}},
        {"extra", {{text, text}, {"path", text}}},
        {"breadcrumbs", {{"values", nlohmann::json::array({{{"category", "install"}, {"message", text}}})}}},
        {"exception", {{"values", nlohmann::json::array({{{"type", "SIGSEGV"}, {"value", text}}})}}},
        {"release", text},
    };
    scrubber.event(event);
    const nlohmann::json& out = event;
    QS_FUZZ_CHECK(out.at("message").at("formatted") == scrubbed);
    QS_FUZZ_CHECK(out.at("extra").contains(scrubbed) && out.at("extra").at(scrubbed) == scrubbed);
    if (scrubber.text("path") == "path") QS_FUZZ_CHECK(out.at("extra").at("path") == scrubbed);
    QS_FUZZ_CHECK(out.at("breadcrumbs").at("values").at(0).at("message") == scrubbed);
    QS_FUZZ_CHECK(out.at("breadcrumbs").at("values").at(0).at("category") == scrubber.text("install"));
    QS_FUZZ_CHECK(out.at("exception").at("values").at(0).at("value") == scrubbed);
    QS_FUZZ_CHECK(out.at("release") == text);
    (void)crash::dump_json(event);
    return 0;
}
