// The integer bounds of the catalogue's schemas, gathered once from the tool rows.
#include "catalog/ranges.hpp"

#include <cmath>
#include <vector>

#include "catalog/catalog.hpp"
#include "codec/record.hpp"

namespace tavrel::catalog {

namespace {

struct IntegerBounds {
    std::string tool;
    std::string name;
    std::optional<double> minimum;
    std::optional<double> maximum;
};

// Built from the same rows as tools/list, so a bound is stated in one place only.
const std::vector<IntegerBounds>& integer_bounds() {
    static const std::vector<IntegerBounds> bounds = [] {
        std::vector<IntegerBounds> out;
        for (const BaseToolDefinition& tool : base_tool_definitions()) {
            for (const auto& [name, property] : tool.input_schema.properties) {
                if (property.type == "integer" && (property.minimum || property.maximum))
                    out.push_back({tool.name, name, property.minimum, property.maximum});
            }
        }
        return out;
    }();
    return bounds;
}

std::string bound_text(double bound) {
    // A whole number below 10^18 converts to long long and back unchanged (NaN fails the first
    // test).
    if (std::fabs(bound) < 1e18 && static_cast<double>(static_cast<long long>(bound)) == bound)
        return std::to_string(static_cast<long long>(bound));
    std::string out;
    codec::json::write_double(out, bound);
    return out;
}

std::string expected_text(const IntegerBounds& bounds) {
    if (bounds.minimum && bounds.maximum)
        return "an integer from " + bound_text(*bounds.minimum) + " to " +
               bound_text(*bounds.maximum);
    if (bounds.minimum)
        return "an integer of at least " + bound_text(*bounds.minimum);
    return "an integer of at most " + bound_text(*bounds.maximum);
}

} // namespace

std::optional<std::string> range_violation(std::string_view tool, std::string_view name,
                                           const codec::json::Value& value) {
    if (!value.is_integer())
        return std::nullopt;
    for (const IntegerBounds& bounds : integer_bounds()) {
        if (bounds.tool != tool || bounds.name != name)
            continue;
        // Whole numbers of the catalogue's size compare exactly as long doubles.
        const long double number = value.is_uint() ? static_cast<long double>(value.as_uint())
                                                   : static_cast<long double>(value.as_int());
        const bool below = bounds.minimum && number < static_cast<long double>(*bounds.minimum);
        const bool above = bounds.maximum && number > static_cast<long double>(*bounds.maximum);
        if (!below && !above)
            return std::nullopt;
        const std::string found = value.is_uint() ? codec::describe_uint(value.as_uint())
                                                  : codec::describe_int(value.as_int());
        return codec::invalid_value_message(found, expected_text(bounds));
    }
    return std::nullopt;
}

} // namespace tavrel::catalog
