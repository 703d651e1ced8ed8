#pragma once
// Decoding of a command's arguments from the page's JSON object. Keys are
// camelCase; a missing or mistyped required key refuses the call before the
// command runs.

#include "bridge/json.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace qs::bridge {

class ArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Arguments {
public:
    Arguments(const Json& object, std::string_view command)
        : object_(object), command_(command) {}

    template <class T>
    T required(std::string_view key) const {
        const Json* value = find(key);
        if (value == nullptr || value->is_null())
            throw error(key, "missing required key " + std::string(key));
        return decode<T>(key, *value);
    }

    // Absent when the key is missing or its value is null.
    template <class T>
    std::optional<T> optional(std::string_view key) const {
        const Json* value = find(key);
        if (value == nullptr || value->is_null()) return std::nullopt;
        return decode<T>(key, *value);
    }

private:
    const Json* find(std::string_view key) const {
        if (!object_.is_object()) return nullptr;
        auto it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }

    ArgumentError error(std::string_view key, const std::string& cause) const {
        return ArgumentError("invalid args `" + std::string(key) + "` for command `" +
                             std::string(command_) + "`: " + cause);
    }

    template <class T>
    T decode(std::string_view key, const Json& value) const {
        // nlohmann converts between numbers and booleans silently; the bridge
        // must not, so the JSON type is checked first for the plain types.
        if constexpr (std::is_same_v<T, bool>) {
            if (!value.is_boolean()) throw error(key, "expected a boolean, got " + std::string(value.type_name()));
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!value.is_string()) throw error(key, "expected a string, got " + std::string(value.type_name()));
        } else if constexpr (std::is_arithmetic_v<T>) {
            if (!value.is_number()) throw error(key, "expected a number, got " + std::string(value.type_name()));
            // A fraction or a number T cannot hold is refused, never cut or
            // wrapped (a double past T's range does not even convert).
            if constexpr (std::is_integral_v<T>) {
                if (!fits_integer<T>(value)) throw error(key, "expected an integer that fits, got " + value.dump());
            }
        }
        try {
            return value.get<T>();
        } catch (const Json::exception& e) {
            throw error(key, e.what());
        }
    }

    template <class T>
    static bool fits_integer(const Json& value) {
        if (value.is_number_unsigned()) return std::in_range<T>(value.get<std::uint64_t>());
        return value.is_number_integer() && std::in_range<T>(value.get<std::int64_t>());
    }

    const Json& object_;
    std::string_view command_;
};

}  // namespace qs::bridge
