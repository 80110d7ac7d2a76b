// Response templates: renderings named by id that a tool's configuration may ask for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "answer/json_response.hpp"
#include "answer/shape.hpp"
#include "codec/json.hpp"

namespace tavrel::pipeline {

inline constexpr std::string_view k_template_csv_from_md = "csv_from_md";
inline constexpr std::string_view k_template_mr_diff_fence = "mr_diff_fence";
inline constexpr std::string_view k_template_pipeline_deep_mckp = "pipeline_deep_mckp";
inline constexpr std::string_view k_template_deep_mckp_with_inner_table =
    "deep_mckp_with_inner_table";

// The rendering of `body` by the template `id` (compared byte for byte), or nothing: an unknown
// id, a body the template does not fit, or a rendering that its own rule does not keep.
[[nodiscard]] std::optional<std::string> render_template(std::string_view id, std::string_view body,
                                                         answer::ShapeKind kind);

// The same with the JSON `detect_shape` read from `body` (nullptr: read it when needed).
[[nodiscard]] std::optional<std::string> render_template(std::string_view id, std::string_view body,
                                                         answer::ShapeKind kind,
                                                         const answer::JsonResponse* json);

// A JSON diff listing {"diffs": [{path|new_path, content|diff}, ...]} as "## diff N (path)"
// headings with fenced diff blocks; only when shorter in bytes than the body.
[[nodiscard]] std::optional<std::string> render_mr_diff_fence(std::string_view body,
                                                              const answer::JsonResponse* json);

} // namespace tavrel::pipeline
