// Compact re-encodings of a tool response chosen by its shape: compact JSON, member lines, CSV, a
// markdown table turned to CSV, and a nested object with one list shown as a table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "answer/json_response.hpp"
#include "answer/shape.hpp"
#include "codec/json.hpp"
#include "codec/record.hpp"

namespace tavrel::answer {

// The encoder names as `formats_enabled` lists them and results report them.
inline constexpr std::string_view k_encoder_json_compact = "json_compact";
inline constexpr std::string_view k_encoder_deep_mckp = "deep_mckp";
inline constexpr std::string_view k_encoder_deep_mckp_inner_table = "deep_mckp_inner_table";
inline constexpr std::string_view k_encoder_kv = "kv";
inline constexpr std::string_view k_encoder_csv = "csv";
inline constexpr std::string_view k_encoder_csv_from_md = "csv_from_md";

// The `mckp` section of the pipeline configuration: which encoders may run and the gates of
// each shape.
struct ShapeThresholds {
    std::uint64_t markdown_table_min_cols = 2;
    std::uint64_t array_of_objects_min_items = 4;
    float array_of_objects_min_key_stability = 0.7f;
    std::uint64_t flat_object_min_fields = 8;
    friend bool operator==(const ShapeThresholds&, const ShapeThresholds&) = default;
};

constexpr auto record_of(codec::Tag<ShapeThresholds>) {
    using R = ShapeThresholds;
    return codec::record<R>(
        "ShapeThresholds",
        codec::field("markdown_table_min_cols", &R::markdown_table_min_cols).defaulted(),
        codec::field("array_of_objects_min_items", &R::array_of_objects_min_items).defaulted(),
        codec::field("array_of_objects_min_key_stability", &R::array_of_objects_min_key_stability)
            .defaulted(),
        codec::field("flat_object_min_fields", &R::flat_object_min_fields).defaulted());
}

// "csv_from_md", "deep_mckp", "kv", "csv", "json_compact" (a new list each call).
[[nodiscard]] std::vector<std::string> default_formats_enabled();

struct MckpConfig {
    // Kept, read by nothing.
    std::uint64_t recursion_depth = 5;
    std::vector<std::string> formats_enabled = default_formats_enabled();
    ShapeThresholds shape_thresholds;
    friend bool operator==(const MckpConfig&, const MckpConfig&) = default;
};

constexpr auto record_of(codec::Tag<MckpConfig>) {
    using R = MckpConfig;
    return codec::record<R>("MckpConfig",
                            codec::field("recursion_depth", &R::recursion_depth).defaulted(),
                            codec::field("formats_enabled", &R::formats_enabled).defaulted(),
                            codec::field("shape_thresholds", &R::shape_thresholds).defaulted());
}

struct EncodedText {
    std::string_view encoder;
    std::string text;
    friend bool operator==(const EncodedText&, const EncodedText&) = default;
};

// The encoder for the shape, when it is enabled and its gate passes, and only a text strictly
// shorter in bytes than `text`; otherwise nothing. Never fails.
[[nodiscard]] std::optional<EncodedText>
encode_with_format(const MckpConfig& config, std::string_view text, const ShapeInfo& shape);

// The same with the JSON `detect_shape` read from `text` (or nullptr when it read none), which
// the JSON encoders then use instead of reading the text again.
[[nodiscard]] std::optional<EncodedText> encode_with_format(const MckpConfig& config,
                                                            std::string_view text,
                                                            const ShapeInfo& shape,
                                                            const JsonResponse* json);

// ("json_compact", the compact JSON) when that encoder is enabled, the text parses and the result
// is shorter.
[[nodiscard]] std::optional<EncodedText>
encode_json_compact(const std::vector<std::string>& formats_enabled, std::string_view text);

// The first markdown table of the text as CSV; only for the kind markdown_table. No size test.
[[nodiscard]] std::optional<std::string> encode_csv_from_md(std::string_view text, ShapeKind kind);

// The compact JSON of a nested_object text, only when shorter.
[[nodiscard]] std::optional<std::string> encode_deep_mckp(std::string_view text, ShapeKind kind);

// An object's longest list of objects as a markdown table under "## {name}", its other members
// as "name: value" lines first. No size test.
[[nodiscard]] std::optional<std::string> encode_deep_mckp_inner_table(std::string_view text);

// The same two over text already read as JSON (nullptr: read `text`).
[[nodiscard]] std::optional<std::string> encode_deep_mckp(std::string_view text, ShapeKind kind,
                                                          const JsonResponse* json);
[[nodiscard]] std::optional<std::string> encode_deep_mckp_inner_table(std::string_view text,
                                                                      const JsonResponse* json);

// One markdown row's cells: the row trimmed, its outer "|" removed, split at "|", each trimmed.
[[nodiscard]] std::vector<std::string> split_markdown_row(std::string_view row);

// Cells joined by ","; a cell holding a comma, a double quote or a line feed quoted, its quotes
// doubled. No line feed added.
[[nodiscard]] std::string csv_row(const std::vector<std::string>& cells);

// The JSON document of a response: parsed after its leading white space, trailing white space
// allowed.
[[nodiscard]] std::optional<codec::json::Value> parse_response_json(std::string_view text);

} // namespace tavrel::answer
