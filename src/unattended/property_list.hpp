#pragma once
// A small reader of XML property lists: a top-level dictionary whose values
// are strings, arrays of strings or booleans, the shapes a configuration
// profile writes for a preference domain. Anything else is kept as the name
// of its type, so a key the reader does not know never stops it.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qs::unattended {

// A property list is a few kilobytes; anything larger is not a configuration.
inline constexpr std::size_t kMaxPropertyListBytes = std::size_t{1} << 20;

// A value of a type the reader does not keep: "integer", "dict", "array"
// (of anything but strings), ...
struct OtherValue {
    std::string type;
    bool operator==(const OtherValue&) const = default;
};

using PropertyValue = std::variant<std::string, std::vector<std::string>, bool, OtherValue>;
// The dictionary's keys in the document's order.
using PropertyDictionary = std::vector<std::pair<std::string, PropertyValue>>;

// "a string", "an array of strings", "a boolean", or the other type's name.
std::string type_name(const PropertyValue& value);

// Text that is not such a property list; what() says why.
class PropertyListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The top-level dictionary of `xml`. Read without network access, DTD
// loading or entity expansion: a document declaring anything of its own
// in its document type is refused (the usual external DOCTYPE line is
// fine). Throws PropertyListError for text larger than
// kMaxPropertyListBytes, not well-formed, not a <plist> holding one <dict>,
// a key without a value or a key given twice.
PropertyDictionary parse_property_list(std::string_view xml);

}  // namespace qs::unattended
