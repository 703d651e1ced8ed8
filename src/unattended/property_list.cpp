/*
 * Turns XML text into an ordered list of key and value pairs with libxml2, throwing
 * PropertyListError at the first thing that does not fit. The text passes a size check, the parser
 * and a check of its document type before the tree is walked from the root to its one dictionary,
 * whose element children are taken two at a time. The helpers work on nodes borrowed from the
 * parsed document, so node pointers and name views die with it; the result holds copies.
 */
#include "unattended/property_list.hpp"

#include "platform/text.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>

namespace qs::unattended {
namespace {

using Document = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;
using Context = std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)>;

std::string_view name_of(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

std::string text_of(const xmlNode* node) {
    std::unique_ptr<xmlChar, decltype(xmlFree)> content(xmlNodeGetContent(node), xmlFree);
    return content ? std::string(reinterpret_cast<const char*>(content.get())) : std::string();
}

bool blank(const xmlNode* node) {
    return platform::trim_ascii_space(reinterpret_cast<const char*>(node->content ? node->content : BAD_CAST "")).empty();
}

// The element children of `node`; text between them may only be white
// space, and comments are passed over.
std::vector<const xmlNode*> elements(const xmlNode* node) {
    // The order is the document's, which the pairing of keys with values depends on. A CDATA
    // section lands in the default case and is refused, even a blank one.
    std::vector<const xmlNode*> found;
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        switch (child->type) {
            case XML_ELEMENT_NODE: found.push_back(child); break;
            case XML_COMMENT_NODE:
            case XML_PI_NODE: break;
            case XML_TEXT_NODE:
                if (!blank(child))
                    throw PropertyListError("text outside a value inside <" + std::string(name_of(node)) + ">");
                break;
            case XML_ENTITY_REF_NODE: throw PropertyListError("an entity reference, which is not read");
            default: throw PropertyListError("unexpected content inside <" + std::string(name_of(node)) + ">");
        }
    }
    return found;
}

// A value's text: only text (entity references are never expanded).
std::string string_value(const xmlNode* node) {
    // Direct children are enough to look at, since an element among them is already refused. White
    // space in the text is kept as written.
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ENTITY_REF_NODE) throw PropertyListError("an entity reference, which is not read");
        if (child->type == XML_ELEMENT_NODE)
            throw PropertyListError("an element inside <" + std::string(name_of(node)) + ">");
    }
    return text_of(node);
}

PropertyValue value_of(const xmlNode* node) {
    const std::string_view name = name_of(node);
    if (name == "string") return string_value(node);
    if (name == "true" || name == "false") {
        // Any child node counts, so a single space between the tags is refused too.
        if (node->children != nullptr) throw PropertyListError("<" + std::string(name) + "/> must be empty");
        return name == "true";
    }
    if (name == "array") {
        std::vector<std::string> strings;
        for (const xmlNode* item : elements(node)) {
            // One item of another type turns the whole array into OtherValue and drops the strings
            // read so far; an empty array stays an empty list of strings.
            if (name_of(item) != "string") return OtherValue{"array"};
            strings.push_back(string_value(item));
        }
        return strings;
    }
    // The content is neither read nor checked: an integer element holding 5 comes back as the type
    // name integer, without the 5.
    return OtherValue{std::string(name)};
}

void refuse_own_declarations(const xmlDoc& doc) {
    // The usual <!DOCTYPE plist PUBLIC ...> names the DTD without declaring
    // anything; a document that declares entities or elements of its own is
    // not one a profile writes.
    if (doc.intSubset != nullptr && doc.intSubset->children != nullptr)
        throw PropertyListError("the document type declares entities or elements of its own");
}

}  // namespace

std::string type_name(const PropertyValue& value) {
    if (std::holds_alternative<std::string>(value)) return "a string";
    if (std::holds_alternative<std::vector<std::string>>(value)) return "an array of strings";
    if (std::holds_alternative<bool>(value)) return "a boolean";
    // The three tests above leave OtherValue as the last alternative; a new one in the variant
    // would make this std::get throw.
    return "<" + std::get<OtherValue>(value).type + ">";
}

PropertyDictionary parse_property_list(std::string_view xml) {
    // Checked first, so that the parser is not given a larger text and the size fits the cast to
    // int below.
    if (xml.size() > kMaxPropertyListBytes)
        throw PropertyListError("larger than " + std::to_string(kMaxPropertyListBytes) + " bytes");
    Context context(xmlNewParserCtxt(), &xmlFreeParserCtxt);
    if (!context) throw PropertyListError("no memory for the XML parser");
    // No network, no DTD loading, no entity substitution; errors are kept
    // for the message instead of being printed.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    Document doc(xmlCtxtReadMemory(context.get(), xml.data(), static_cast<int>(xml.size()), "managed.plist",
                                   nullptr, options),
                 &xmlFreeDoc);
    if (!doc) {
        // The error belongs to the context and is read while that still lives; libxml2 ends its
        // messages with a line feed, hence the trimming.
        const xmlError* error = xmlCtxtGetLastError(context.get());
        std::string why = error != nullptr && error->message != nullptr ? error->message : "not well-formed XML";
        why = std::string(platform::trim_ascii_space(why));
        if (error != nullptr && error->line > 0) why += " (line " + std::to_string(error->line) + ")";
        throw PropertyListError("not a property list: " + why);
    }
    refuse_own_declarations(*doc);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root == nullptr || name_of(root) != "plist") throw PropertyListError("the top element is not <plist>");
    const std::vector<const xmlNode*> top = elements(root);
    if (top.size() != 1 || name_of(top.front()) != "dict")
        throw PropertyListError("the <plist> does not hold exactly one <dict>");

    PropertyDictionary dictionary;
    const std::vector<const xmlNode*> entries = elements(top.front());
    // Even positions must hold keys and odd ones values. The sequence key, string, key, true gives
    // two entries; key, key stops at the first key for want of a value, and key, string, string
    // stops at position 2, where a key belongs.
    for (std::size_t i = 0; i < entries.size(); i += 2) {
        if (name_of(entries[i]) != "key")
            throw PropertyListError("<" + std::string(name_of(entries[i])) + "> where a <key> belongs");
        const std::string key = string_value(entries[i]);
        if (i + 1 == entries.size() || name_of(entries[i + 1]) == "key")
            throw PropertyListError("the key \"" + key + "\" has no value");
        if (std::any_of(dictionary.begin(), dictionary.end(), [&](const auto& entry) { return entry.first == key; }))
            throw PropertyListError("the key \"" + key + "\" is given twice");
        dictionary.emplace_back(key, value_of(entries[i + 1]));
    }
    return dictionary;
}

}  // namespace qs::unattended
