// A tool response read as JSON for the shape tests, the encoders and the templates. A top-level
// array is held as the texts of its elements and parsed one element at a time, so that a large
// list never becomes one document in memory; anything else is its parsed document.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "codec/json.hpp"

namespace tavrel::answer {

struct JsonResponse {
    // Set for a top-level array: the exact text of each element, in order, every one of them
    // valid JSON (the whole text is then the array's valid JSON text).
    std::optional<std::vector<std::string_view>> elements;
    // Set for every other JSON text.
    std::optional<codec::json::Value> document;

    [[nodiscard]] bool is_array() const { return elements.has_value(); }
};

// The text after its leading white space as one JSON document (trailing white space allowed),
// with the codec's rules; nothing when it is not.
[[nodiscard]] std::optional<JsonResponse> read_json_response(std::string_view text);

// The elements of the array text that starts at its first "[" (white space around allowed), when
// the array's own brackets and commas are well placed and its nesting stays within what the JSON
// reader accepts; the elements themselves are not checked. Nothing otherwise.
[[nodiscard]] std::optional<std::vector<std::string_view>> split_json_array(std::string_view text);

// One element of a held array, parsed (the reader has checked that it parses).
[[nodiscard]] codec::json::Value parse_element(std::string_view element);

// The compact JSON of the whole response.
void write_compact(const JsonResponse& json, std::string& out);

} // namespace tavrel::answer
