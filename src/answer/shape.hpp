// What a tool response looks like: its shape as a whole, the measurements the encoder selection
// compares with its thresholds, and the kinds of content found inside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "answer/json_response.hpp"
#include "codec/json.hpp"

namespace tavrel::answer {

enum class ShapeKind : std::uint8_t {
    prose = 0,
    numbered_list = 1,
    bullet_list = 2,
    code_block = 3,
    markdown_table = 4,
    nested_object = 5,
    flat_object = 6,
    array_of_objects = 7,
    array_of_primitives = 8,
    empty = 9,
    unknown = 10,
};

// "prose", "numbered_list", ... "unknown": how telemetry writes a shape.
[[nodiscard]] std::string_view shape_kind_name(ShapeKind kind);

enum class InnerFormat : std::uint8_t {
    url = 0,
    log = 1,
    hash = 2,
    diff = 3,
    md = 4,
    md_table = 5,
    md_with_code = 6,
    code_fence = 7,
    xml_html = 8,
    yaml = 9,
    stack_trace = 10,
    numbered_list = 11,
    inline_json = 12,
    prose = 13,
};

[[nodiscard]] std::string_view inner_format_name(InnerFormat format);

// A set of inner formats, listed in ascending code order.
class InnerFormatSet {
  public:
    void add(InnerFormat format) { m_bits |= bit(format); }
    [[nodiscard]] bool contains(InnerFormat format) const { return (m_bits & bit(format)) != 0; }
    [[nodiscard]] bool empty() const { return m_bits == 0; }
    [[nodiscard]] std::vector<InnerFormat> list() const;

  private:
    static std::uint16_t bit(InnerFormat f) {
        return static_cast<std::uint16_t>(1u << static_cast<unsigned>(f));
    }
    std::uint16_t m_bits = 0;
};

struct ShapeInfo {
    ShapeKind kind = ShapeKind::prose;
    // Each at most once, ascending.
    std::vector<InnerFormat> inner_formats;
    // Bytes of the whole text examined.
    std::uint64_t text_bytes = 0;
    // Markdown tables only.
    std::optional<std::uint64_t> table_cols;
    std::optional<std::uint64_t> table_rows;
    // Every top-level JSON array.
    std::optional<std::uint64_t> item_count;
    // Every top-level JSON object.
    std::optional<std::uint64_t> field_count;
    // A top-level object classified nested_object.
    std::optional<std::uint64_t> max_depth;
    // array_of_objects only.
    std::optional<float> key_stability;

    friend bool operator==(const ShapeInfo&, const ShapeInfo&) = default;
};

// Classifies `text`: JSON first (after leading white space, when it starts with "{" or "["),
// then a markdown table, code fences, numbered lines, bullet lines, else prose. Never fails.
[[nodiscard]] ShapeInfo detect_shape(std::string_view text);

// The same, handing the text read as JSON to the caller (absent when the text was not taken as
// JSON), so that the encoders need not read it again. A top-level array is read element by
// element and never held whole.
[[nodiscard]] ShapeInfo detect_shape(std::string_view text, std::optional<JsonResponse>& json);

// The shape of a text of `text_bytes` bytes that parsed as `document` (what `detect_shape` gives
// for a text it takes as JSON).
[[nodiscard]] ShapeInfo shape_of_document(const codec::json::Value& document,
                                          std::uint64_t text_bytes);

struct MarkdownTableSize {
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
    friend bool operator==(const MarkdownTableSize&, const MarkdownTableSize&) = default;
};

// The first header line followed by a separator line, with its column count and the number of
// rows after the separator up to the first blank line.
[[nodiscard]] std::optional<MarkdownTableSize> detect_markdown_table(std::string_view text);

// url, log, hash, diff, stack_trace: those whose test holds on the whole text, in that order.
[[nodiscard]] std::vector<InnerFormat> classify_text(std::string_view text);

// Adds the inner formats of the string values inside `value` (five levels of containers below
// it, the first 100 elements and 200 members of each, strings of 8 bytes and more).
void classify_json_strings(const codec::json::Value& value, InnerFormatSet& found);

// 0 for scalars; 1 + the deepest element or member for containers (1 when empty).
[[nodiscard]] std::uint64_t json_depth(const codec::json::Value& value);

// Timestamps "YYYY-MM-DD HH:" or "YYYY-MM-DDTHH:", each counted where 19 bytes remain, the scan
// going on 19 bytes after a hit.
[[nodiscard]] std::uint64_t count_log_timestamps(std::string_view text);

// A hunk header line ("@@ " ... " @@") or, failing that, "diff --git" anywhere.
[[nodiscard]] bool looks_like_diff(std::string_view text);

} // namespace tavrel::answer
