// The template renderings: three compact encoders under their template ids, and the fenced diff
// listing of a merge request's changes.
#include "pipeline/templates.hpp"

#include "answer/encoders.hpp"

namespace tavrel::pipeline {

namespace json = codec::json;

// Picks a renderer by template id and returns its text, or nothing when the id matches none; a
// renderer's own refusal is passed on unchanged. One rendering, the fenced diff listing, is built
// here, the rest by the answer encoders. The already parsed JSON travels along as a pointer so
// that the body need not be parsed twice; the short form passes null, and the diff renderer then
// parses the body itself.
std::optional<std::string> render_template(std::string_view id, std::string_view body,
                                           answer::ShapeKind kind) {
    return render_template(id, body, kind, nullptr);
}

std::optional<std::string> render_template(std::string_view id, std::string_view body,
                                           answer::ShapeKind kind,
                                           const answer::JsonResponse* document) {
    if (id == k_template_csv_from_md)
        return answer::encode_csv_from_md(body, kind);
    if (id == k_template_mr_diff_fence)
        return render_mr_diff_fence(body, document);
    if (id == k_template_pipeline_deep_mckp)
        return answer::encode_deep_mckp(body, kind, document);
    if (id == k_template_deep_mckp_with_inner_table)
        return answer::encode_deep_mckp_inner_table(body, document);
    return std::nullopt;
}

std::optional<std::string> render_mr_diff_fence(std::string_view body,
                                                const answer::JsonResponse* json) {
    std::optional<answer::JsonResponse> own;
    // `own` is declared outside this block because `json` points into it for the rest of the
    // function.
    if (json == nullptr) {
        own = answer::read_json_response(body);
        if (!own)
            return std::nullopt;
        json = &*own;
    }
    if (!json->document)
        return std::nullopt; // a list is no diff listing
    const json::Value* diffs = json->document->find("diffs");
    if (diffs == nullptr || !diffs->is_array() || diffs->as_array().empty())
        return std::nullopt;
    std::string out;
    std::size_t n = 0;
    // One unfit element gives up the whole rendering, so a listing never silently lacks a change.
    for (const json::Value& element : diffs->as_array()) {
        if (!element.is_object())
            return std::nullopt;
        // A `path` member decides alone, even when it is not a string.
        const json::Value* path = element.find("path");
        if (path == nullptr)
            path = element.find("new_path");
        const bool has_path = path != nullptr && path->is_string() && !path->as_string().empty();
        const json::Value* content = element.find("content");
        if (content == nullptr)
            content = element.find("diff");
        if (content == nullptr || !content->is_string())
            return std::nullopt;
        ++n;
        // A first element {"path": "a.c", "diff": "+x"} starts with "## diff 1 (a.c)"; without a
        // usable path the heading is just "## diff 1".
        out += "## diff ";
        out += std::to_string(n);
        if (has_path) {
            out += " (";
            out += path->as_string();
            out += ')';
        }
        out += "\n```diff\n";
        const std::string& text = content->as_string();
        out += text;
        // The closing fence must start its own line, even after empty text.
        if (text.empty() || text.back() != '\n')
            out += '\n';
        out += "```\n";
    }
    if (out.size() >= body.size())
        return std::nullopt;
    return out;
}

} // namespace tavrel::pipeline
