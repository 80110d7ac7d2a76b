// The catalogue's input schemas gathered once from the tool rows, the checks of an argument
// against them and the words of what each takes.
#include "catalog/arguments.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "catalog/catalog.hpp"
#include "codec/record.hpp"

namespace tavrel::catalog {

namespace {

// Holds tool arguments to the input schemas of the catalogue and puts into words what each
// property takes. The tool rows are moved on first use into one static table, which the lookups
// scan in order; it is never changed afterwards, so schema pointers into it stay valid while the
// program runs. argument_violation finds the property, tests listed texts and integer bounds, and
// takes the second half of its message from expected_words, so both describe a property alike.
struct ToolArguments {
    std::string tool;
    ToolInputSchema schema;
};

// Built from the same rows as tools/list, so an argument is stated in one place only.
const std::vector<ToolArguments>& tool_arguments() {
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static const std::vector<ToolArguments> tools = [] {
        std::vector<ToolArguments> out;
        for (BaseToolDefinition& tool : base_tool_definitions())
            out.push_back({std::move(tool.name), std::move(tool.input_schema)});
        return out;
    }();
    return tools;
}

// Beyond these, a reader's own bound says nothing an agent needs: "of at least 0" reads better
// than "from 0 to 18446744073709551615".
constexpr long double k_largest_shown = 9007199254740992.0L; // 2^53

// Prints a whole bound without a decimal point, 100.0 as "100", and leaves fractions, huge values
// and NaN to the JSON writer. The size test has to come first, because converting a value outside
// the range of long long is undefined.
std::string bound_text(long double bound) {
    // A whole number below 10^18 converts to long long and back unchanged (NaN fails the first
    // test).
    if (std::fabs(bound) < 1e18L &&
        static_cast<long double>(static_cast<long long>(bound)) == bound)
        return std::to_string(static_cast<long long>(bound));
    std::string out;
    codec::json::write_double(out, static_cast<double>(bound));
    return out;
}

// Shows the overlap of the schema's range and the reader's: the larger minimum and the smaller
// maximum. With a schema minimum of 1 and a reader of 0 to 4294967295, the low end stays 1 and the
// high end comes from the reader, giving "a whole number from 1 to 4294967295".
std::string whole_number_words(const PropertySchema& property, WholeRange reader) {
    // Plain values with flags rather than optionals: GCC 12 takes the optionals' copies for
    // reads of uninitialised memory.
    bool has_low = property.minimum.has_value();
    bool has_high = property.maximum.has_value();
    // The 0 for an absent bound is a filler; it is read only once the matching flag is set.
    long double low = property.minimum.value_or(0);
    long double high = property.maximum.value_or(0);
    // The negated test drops reader minimums of -2^53 or lower, such as that of a signed 64-bit
    // reader, and keeps 0. Bounds from the schema are shown whatever their size.
    if (reader.minimum && -*reader.minimum < k_largest_shown &&
        (!has_low || *reader.minimum > low)) {
        has_low = true;
        low = *reader.minimum;
    }
    if (reader.maximum && *reader.maximum < k_largest_shown &&
        (!has_high || *reader.maximum < high)) {
        has_high = true;
        high = *reader.maximum;
    }
    if (has_low && has_high)
        return "a whole number from " + bound_text(low) + " to " + bound_text(high);
    if (has_low)
        return "a whole number of at least " + bound_text(low);
    if (has_high)
        return "a whole number of at most " + bound_text(high);
    return "a whole number";
}

std::string list_words(const PropertySchema* items) {
    if (items == nullptr)
        return "a list";
    if (items->type == "string")
        return "a list of strings";
    if (items->type == "integer")
        return "a list of whole numbers";
    if (items->type == "number")
        return "a list of numbers";
    if (items->type == "boolean")
        return "a list of true or false values";
    if (items->type == "object")
        return "a list of objects";
    // Also reached for element types not named above, such as lists within lists.
    return "a list";
}

// Dereferences `enum_values` without a test, so the caller has to know that it is set. Values in
// `also_accepted` pass here, although expected_words does not mention them. The comparison is
// exact, including case.
bool is_listed(const PropertySchema& property, std::string_view text) {
    const auto same = [text](const std::string& value) { return value == text; };
    return std::ranges::any_of(*property.enum_values, same) ||
           std::ranges::any_of(property.also_accepted, same);
}

} // namespace

const ToolInputSchema* find_input_schema(std::string_view tool) {
    for (const ToolArguments& arguments : tool_arguments()) {
        if (arguments.tool == tool)
            return &arguments.schema;
    }
    return nullptr;
}

const PropertySchema* find_argument(std::string_view tool, std::string_view name) {
    for (const ToolArguments& arguments : tool_arguments()) {
        if (arguments.tool == tool)
            return arguments.schema.find_property(name);
    }
    return nullptr;
}

std::string expected_words(const PropertySchema& property, WholeRange reader) {
    // Listed values come before the type, so a string property with values is described by them;
    // an empty list falls back to the type.
    if (property.enum_values && !property.enum_values->empty()) {
        const std::vector<std::string_view> values(property.enum_values->begin(),
                                                   property.enum_values->end());
        return codec::one_of_text(values);
    }
    if (property.type == "integer")
        return whole_number_words(property, reader);
    if (property.type == "boolean")
        return "true or false";
    if (property.type == "number")
        return "a number";
    if (property.type == "array")
        return list_words(property.items.get());
    if (property.type == "object")
        return "an object";
    // The fallback for "string" and for any type not handled above.
    return "a string";
}

std::optional<std::string> argument_violation(std::string_view tool, std::string_view name,
                                              const codec::json::Value& value, WholeRange reader) {
    const PropertySchema* property = find_argument(tool, name);
    if (property == nullptr)
        return std::nullopt;
    // A text for a listed property is settled in this block. When the tool checks its values
    // itself, the block is skipped and the integer test below lets the text through.
    if (property->enum_values && value.is_string() && !property->checked_by_tool) {
        if (is_listed(*property, value.as_string()))
            return std::nullopt;
        return codec::invalid_value_message(codec::describe_string(value.as_string()),
                                            expected_words(*property, reader));
    }
    // The reader's range plays no part in the decision and only shapes the message: a value within
    // the schema but beyond the reader is not refused here.
    if (property->type != "integer" || !value.is_integer() ||
        (!property->minimum && !property->maximum))
        return std::nullopt;
    // Whole numbers of the catalogue's size compare exactly as long doubles.
    const long double number = value.is_uint() ? static_cast<long double>(value.as_uint())
                                               : static_cast<long double>(value.as_int());
    // Both bounds are inclusive: with 1 to 100, the values 1 and 100 pass, while 0 and 101 do not.
    const bool below = property->minimum && number < static_cast<long double>(*property->minimum);
    const bool above = property->maximum && number > static_cast<long double>(*property->maximum);
    if (!below && !above)
        return std::nullopt;
    // Described from the stored integer rather than the long double, so the digits are exactly
    // those given.
    const std::string found = value.is_uint() ? codec::describe_uint(value.as_uint())
                                              : codec::describe_int(value.as_int());
    return codec::invalid_value_message(found, expected_words(*property, reader));
}

} // namespace tavrel::catalog
