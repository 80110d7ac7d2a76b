// The arguments the input schemas of the catalogue state, as a check of a call's arguments and as
// the words of its faults: the schema a tool shows agents is the one its calls are held to, and an
// agent corrects a call from what the fault says.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "catalog/model.hpp"
#include "codec/json.hpp"

namespace tavrel::catalog {

// `tool`'s input schema; null for a tool outside the catalogue.
[[nodiscard]] const ToolInputSchema* find_input_schema(std::string_view tool);

// The property `name` of `tool`'s input schema, exactly as spelled there; null for any other
// name, and for a tool outside the catalogue.
[[nodiscard]] const PropertySchema* find_argument(std::string_view tool, std::string_view name);

// The whole numbers a reader holds, beyond which it refuses a value whatever the schema states
// (0 to 4294967295 for a 32-bit count); absent ends are no bound.
struct WholeRange {
    std::optional<long double> minimum;
    std::optional<long double> maximum;
};

// What a property takes, in plain words: "a string", "true or false", "a whole number from 1 to
// 100" (the schema's bounds within `reader`'s), "a whole number of at least 0", "a list of
// strings", "`open` or `closed`", "one of `a`, `b`, `c`".
[[nodiscard]] std::string expected_words(const PropertySchema& property, WholeRange reader = {});

// Why `value`, given for the argument `name` of `tool`, is outside what its schema states, in the
// words of the argument readers: an integer beyond its minimum or maximum ("invalid value:
// integer `0`, expected a whole number from 1 to 100"), a text that is none of its values
// ("invalid value: string \"purple\", expected `open` or `closed`") unless the tool checks its
// values itself. None when it lies within them, when the value is of another kind (the reading of
// the record judges that), or when the schema states neither for the name.
[[nodiscard]] std::optional<std::string> argument_violation(std::string_view tool,
                                                            std::string_view name,
                                                            const codec::json::Value& value,
                                                            WholeRange reader = {});

} // namespace tavrel::catalog
