/*
 * Turns the XML text of a Distribution into a PackageFacts value, or throws a PackageError worded
 * for the user. parse_distribution bounds the size, parses the text into a tree and refuses a
 * document type or a foreign root; facts_of then walks the root's children by element name and
 * collects the facts. The result holds copies, so it stays valid after the tree is freed on
 * return.
 */
#include "package/distribution.hpp"

#include "package/version.hpp"
#include "platform/text.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace qs::package {
namespace {

struct FreeContext {
    void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};
// Freeing a parser context does not free the document it produced, so the tree has an owner of its
// own.
struct FreeDocument {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
struct FreeText {
    void operator()(xmlChar* text) const { xmlFree(text); }
};

// libxml2 sets up its shared tables once; after that it may parse on any thread.
void initialise_libxml() {
    // A function-local static is initialised by one thread while others wait, so concurrent first
    // calls cannot both run the set-up.
    static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialised;
}

// The node type is tested first because text and comment nodes carry names too.
bool is_element(const xmlNode* node, std::string_view name) {
    return node->type == XML_ELEMENT_NODE && reinterpret_cast<const char*>(node->name) == name;
}

// Visits direct children only: a pkg-ref inside a choice is not reached from the root, so facts_of
// looks in both places.
template <typename Visit>
void for_each_child(const xmlNode* parent, std::string_view name, Visit&& visit) {
    for (const xmlNode* child = parent->children; child != nullptr; child = child->next)
        if (is_element(child, name)) visit(child);
}

// Without a DTD an attribute holds only text and the predefined entities.
std::optional<std::string> attribute(const xmlNode* node, const char* name) {
    // xmlGetProp alone returns null for a missing attribute; asking first keeps "absent" (nullopt)
    // apart from "present but empty" (an empty string).
    if (xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) == nullptr) return std::nullopt;
    const std::unique_ptr<xmlChar, FreeText> value(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)));
    if (value == nullptr) return std::string();
    return std::string(reinterpret_cast<const char*>(value.get()));
}

std::string trimmed(std::string_view text) { return std::string(platform::trim_white_space(text)); }

// A name from the package, as an error text shows it.
std::string quoted(std::string_view name) { return "\"" + platform::first_scalar_values(name, 100) + "\""; }

// Empty items are dropped: "arm64, ,x86_64," gives {"arm64", "x86_64"}, and a blank text gives an
// empty list.
std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> items;
    while (true) {
        const std::size_t comma = text.find(',');
        std::string item = trimmed(text.substr(0, comma));
        if (!item.empty()) items.push_back(std::move(item));
        if (comma == std::string_view::npos) return items;
        text.remove_prefix(comma + 1);
    }
}

std::uint64_t install_kbytes(const std::string& id, const std::string& value) {
    const std::string text = trimmed(value);
    std::uint64_t kbytes = 0;
    // The whole trimmed text must be digits: "12.5" stops at the point and "-5" at the sign, so
    // both are refused, as is a number too large for 64 bits.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), kbytes);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        throw PackageError("its Distribution gives the component " + quoted(id) + " the size " + quoted(value) +
                           ", which is not a number of kilobytes.");
    // Keeps the later multiplication by 1024 in facts_of from wrapping round.
    if (kbytes > std::numeric_limits<std::uint64_t>::max() / 1024)
        throw PackageError("its Distribution gives the component " + quoted(id) + " a size larger than any disk.");
    return kbytes;
}

// Reads the error kept in the context, so it must be called while the context is alive and before
// it parses anything else.
std::string parse_error(xmlParserCtxt* context) {
    const xmlError* error = xmlCtxtGetLastError(context);
    if (error == nullptr || error->message == nullptr) return "its Distribution is not well-formed XML.";
    const std::string message = trimmed(platform::decode_utf8_lossy(error->message));
    return "its Distribution is not well-formed XML (line " + std::to_string(error->line) + ": " +
           platform::first_scalar_values(message, 200) + ").";
}

PackageFacts facts_of(const xmlNode* script) {
    PackageFacts facts;
    for_each_child(script, "options", [&](const xmlNode* options) {
        const auto architectures = attribute(options, "hostArchitectures");
        // The first options element with a non-empty list wins; later ones are ignored.
        if (architectures && facts.host_architectures.empty()) facts.host_architectures = split_list(*architectures);
    });

    // The allowed versions stand at the top or, in the newer form, in the volume check.
    std::optional<std::vector<std::uint64_t>> lowest;
    const auto allowed_versions = [&](const xmlNode* allowed) {
        for_each_child(allowed, "os-version", [&](const xmlNode* version) {
            const std::string min = trimmed(attribute(version, "min").value_or(""));
            // Without this, an empty min would parse as {0} and beat every real requirement.
            if (min.empty()) return;
            const auto parts = version_parts(min);
            // Compared as numbers, so "10.9" ({10, 9}) is lower than "10.13" ({10, 13}) although
            // it sorts after it as text. The package's own spelling is what gets reported.
            if (!lowest || parts < *lowest) {
                lowest = parts;
                facts.minimum_os_version = min;
            }
        });
    };
    for_each_child(script, "allowed-os-versions", allowed_versions);
    for_each_child(script, "volume-check",
                   [&](const xmlNode* check) { for_each_child(check, "allowed-os-versions", allowed_versions); });

    // A component's size is declared on one of its pkg-refs, at the top or in a choice.
    std::map<std::string, std::uint64_t> declared;
    std::vector<std::string> used;
    // emplace keeps the first size seen for an id. The top-level refs are walked before the
    // choices, so a size given there takes precedence over one inside a choice.
    const auto declare = [&](const xmlNode* ref) {
        const auto id = attribute(ref, "id");
        const auto kbytes = attribute(ref, "installKBytes");
        if (id && kbytes) declared.emplace(*id, install_kbytes(*id, *kbytes));
    };
    for_each_child(script, "pkg-ref", declare);
    for_each_child(script, "choice", [&](const xmlNode* choice) {
        const std::string id = attribute(choice, "id").value_or("");
        if (id.empty()) throw PackageError("its Distribution has a choice without an id.");
        facts.choice_ids.push_back(id);
        for_each_child(choice, "pkg-ref", [&](const xmlNode* ref) {
            declare(ref);
            const std::string component = attribute(ref, "id").value_or("");
            if (component.empty())
                throw PackageError("its Distribution has a choice " + quoted(id) + " that names a component without an id.");
            // A component shared by several choices is listed once. With x of 10 KB and y of 20
            // KB, choices {x, y} and {y} add up to 30 KB, or 30720 bytes.
            if (std::find(used.begin(), used.end(), component) == used.end()) used.push_back(component);
        });
    });
    // Summed only after the full walk, since a component used by one choice may have its size
    // declared in a later one. A component with no declared size adds 0, and a size declared for a
    // component no choice uses is not counted.
    for (const std::string& component : used) {
        const auto it = declared.find(component);
        const std::uint64_t bytes = it == declared.end() ? 0 : it->second * 1024;
        // Written as a subtraction because the sum itself could wrap before it was compared.
        if (bytes > std::numeric_limits<std::uint64_t>::max() - facts.installed_bytes)
            throw PackageError("its Distribution declares an installed size larger than any disk.");
        facts.installed_bytes += bytes;
    }
    return facts;
}

}  // namespace

PackageFacts parse_distribution(std::string_view xml) {
    // Checked before libxml2 sees the text; the limit also guarantees that the size fits the int
    // passed to the parser below.
    if (xml.size() > kMaxDistributionBytes) throw PackageError("its Distribution is larger than 1 MiB.");
    initialise_libxml();
    const std::unique_ptr<xmlParserCtxt, FreeContext> context(xmlNewParserCtxt());
    if (context == nullptr) throw std::bad_alloc();
    // No XML_PARSE_NOENT, DTDLOAD or DTDATTR: entities stay unexpanded and
    // nothing outside the text is loaded.
    constexpr int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    const std::unique_ptr<xmlDoc, FreeDocument> document(
        xmlCtxtReadMemory(context.get(), xml.data(), static_cast<int>(xml.size()), "Distribution", nullptr, options));
    // The message is built from the context, which is still alive here.
    if (document == nullptr) throw PackageError(parse_error(context.get()));
    // This covers a well-formed document too: a DOCTYPE leaves a subset on the tree even when no
    // external DTD was loaded.
    if (document->intSubset != nullptr || document->extSubset != nullptr)
        throw PackageError("its Distribution declares a document type, which an installer script never does.");
    const xmlNode* script = xmlDocGetRootElement(document.get());
    if (script == nullptr || !is_element(script, "installer-gui-script"))
        throw PackageError("its Distribution is not an installer script (no <installer-gui-script>).");
    return facts_of(script);
}

}  // namespace qs::package
