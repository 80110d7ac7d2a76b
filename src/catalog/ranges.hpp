// The bounds the input schemas of the catalogue state for integer arguments, as a check of an
// argument: the schema a tool shows agents is the one its calls are held to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "codec/json.hpp"

namespace tavrel::catalog {

// Why `value`, given for the argument `name` of `tool`, lies outside the minimum or maximum of
// that argument's integer schema, in the words of the argument readers: "invalid value: integer
// `0`, expected an integer from 1 to 100" (or "... of at least 0", "... of at most 50"). None
// when it lies within them, when the value is no integer (the reading of the record judges
// that), or when the tool's schema states no bounds for the name.
[[nodiscard]] std::optional<std::string>
range_violation(std::string_view tool, std::string_view name, const codec::json::Value& value);

} // namespace tavrel::catalog
