// A flat package's Distribution, as the package facts are read from it: the
// facts or a PackageError, never anything else. Facts written back into an
// installer script read back as the same facts.

#include "package/distribution.hpp"
#include "platform/text.hpp"

#include "fuzz_support.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace qs {
namespace {

// Attribute text for any value the parser can return; tabs and line ends
// as references, which attribute normalisation leaves alone.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '"': out += "&quot;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
    return out;
}

// Other C0 controls reach a value only through XML 1.1 references, which an
// XML 1.0 script cannot carry.
bool writable(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
    });
}

std::string script_of(const package::PackageFacts& facts) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<installer-gui-script minSpecVersion=\"2\">\n";
    if (!facts.host_architectures.empty()) {
        std::string list;
        for (const auto& architecture : facts.host_architectures) list += (list.empty() ? "" : ",") + architecture;
        xml += "<options hostArchitectures=\"" + escaped(list) + "\"/>\n";
    }
    if (!facts.minimum_os_version.empty())
        xml += "<volume-check><allowed-os-versions><os-version min=\"" + escaped(facts.minimum_os_version) +
               "\"/></allowed-os-versions></volume-check>\n";
    for (std::size_t i = 0; i < facts.choice_ids.size(); ++i) {
        xml += "<choice id=\"" + escaped(facts.choice_ids[i]) + "\">";
        if (i == 0) xml += "<pkg-ref id=\"all\"/>";
        xml += "</choice>\n";
    }
    xml += "<pkg-ref id=\"all\" installKBytes=\"" + std::to_string(facts.installed_bytes / 1024) + "\">#all.pkg</pkg-ref>\n";
    return xml + "</installer-gui-script>\n";
}

}  // namespace
}  // namespace qs

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qs;
    package::PackageFacts facts;
    try {
        facts = package::parse_distribution(fuzz::text_of(data, size));
    } catch (const package::PackageError& e) {
        const std::string_view said = e.what();
        QS_FUZZ_CHECK(said.starts_with("The installer package could not be read: its Distribution "));
        QS_FUZZ_CHECK(platform::is_valid_utf8(said));
        return 0;
    }
    QS_FUZZ_CHECK(facts.installed_bytes % 1024 == 0);
    QS_FUZZ_CHECK(facts.installed_bytes == 0 || !facts.choice_ids.empty());
    bool round_trips = writable(facts.minimum_os_version);
    QS_FUZZ_CHECK(platform::trim_white_space(facts.minimum_os_version) == facts.minimum_os_version);
    for (const auto& architecture : facts.host_architectures) {
        QS_FUZZ_CHECK(!architecture.empty() && architecture.find(',') == std::string::npos);
        QS_FUZZ_CHECK(platform::trim_white_space(architecture) == architecture);
        round_trips = round_trips && writable(architecture);
    }
    for (const auto& id : facts.choice_ids) {
        QS_FUZZ_CHECK(!id.empty() && platform::is_valid_utf8(id));
        round_trips = round_trips && writable(id);
    }
    if (round_trips) QS_FUZZ_CHECK(package::parse_distribution(script_of(facts)) == facts);
    return 0;
}
