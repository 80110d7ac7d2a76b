// TOON lists of file diffs, comments and discussions, and the forms they are built from.
#include "answer/diff_render.hpp"

#include <algorithm>
#include <utility>

#include "answer/renderers.hpp"
#include "answer/toon.hpp"
#include "core/call_stop.hpp"
#include "tokens/tokens.hpp"

namespace tavrel::answer {

namespace json = codec::json;

json::Value file_diff_value(const core::FileDiff& diff) {
    json::Object o;
    o.reserve(8);
    o.append("file_path", diff.file_path);
    o.append("old_path", json::value_or_null(diff.old_path));
    o.append("new_file", diff.new_file);
    o.append("deleted_file", diff.deleted_file);
    o.append("renamed_file", diff.renamed_file);
    o.append("diff", diff.diff);
    o.append("additions", json::value_or_null(diff.additions));
    o.append("deletions", json::value_or_null(diff.deletions));
    if (diff.part)
        o.append("part", *diff.part);
    return json::Value(std::move(o));
}

json::Value code_position_value(const std::optional<core::CodePosition>& position) {
    if (!position)
        return json::Value(nullptr);
    json::Object o;
    o.reserve(4);
    o.append("file_path", position->file_path);
    o.append("line", position->line);
    o.append("line_type", position->line_type);
    o.append("commit_sha", json::value_or_null(position->commit_sha));
    return json::Value(std::move(o));
}

json::Value comment_value(const core::Comment& comment) {
    json::Object o;
    o.reserve(6);
    o.append("id", comment.id);
    o.append("body", comment.body);
    o.append("author", comment.author ? user_value(*comment.author) : json::Value(nullptr));
    o.append("created_at", json::value_or_null(comment.created_at));
    o.append("updated_at", json::value_or_null(comment.updated_at));
    o.append("position", code_position_value(comment.position));
    return json::Value(std::move(o));
}

json::Value discussion_value(const core::Discussion& discussion) {
    json::Object o;
    o.reserve(5);
    o.append("id", discussion.id);
    o.append("resolved", discussion.resolved);
    o.append("resolved_by",
             discussion.resolved_by ? user_value(*discussion.resolved_by) : json::Value(nullptr));
    json::Array comments;
    comments.reserve(discussion.comments.size());
    for (const auto& c : discussion.comments)
        comments.push_back(comment_value(c));
    o.append("comments", json::Value(std::move(comments)));
    o.append("position", code_position_value(discussion.position));
    return json::Value(std::move(o));
}

// The encoder writes every JSON value (non-finite numbers as null), so these renderers have no
// failure to report as "TOON encode: ..." in practice; the result type keeps the door open.
core::Result<std::string> encode_file_diff(const std::vector<core::FileDiff>& diffs) {
    // Beside a part of a split patch the whole files say they are none, so that the rows keep
    // one shape and stay a table.
    const bool parts = std::ranges::any_of(diffs, [](const auto& d) { return d.part.has_value(); });
    // The table's length, or a little more: its header, then rows that hold their texts escaped
    // and quoted and fewer than k_row_room bytes of anything else. A patch of megabytes then
    // never has the table grow by doubling around it.
    static constexpr std::size_t k_row_room = 128;
    ToonOptions options;
    options.reserve = 2 * k_row_room;
    for (const auto& d : diffs)
        options.reserve += json::escaped_size(d.diff) + json::escaped_size(d.file_path) +
                           (d.old_path ? json::escaped_size(*d.old_path) : 0) + k_row_room;
    // A row at a time: the rows' copies of the patches are never all held beside the table.
    return encode_toon_rows(
        diffs.size(),
        [&](std::size_t i) {
            json::Value value = file_diff_value(diffs[i]);
            if (parts && !diffs[i].part)
                value.as_object().append("part", nullptr);
            return value;
        },
        options);
}

std::vector<core::FileDiff> split_long_patches(std::vector<core::FileDiff> diffs,
                                               std::size_t most) {
    most = std::max<std::size_t>(most, 1);
    std::vector<core::FileDiff> out;
    out.reserve(diffs.size());
    for (core::FileDiff& diff : diffs) {
        if (diff.diff.size() <= most) {
            out.push_back(std::move(diff));
            continue;
        }
        const std::string patch = std::move(diff.diff);
        const std::string_view rest_of(patch);
        std::vector<std::string_view> pieces;
        for (std::size_t start = 0; start < patch.size();) {
            std::size_t end = std::min(patch.size(), start + most);
            if (end < patch.size()) {
                // The piece ends after a whole line, before a hunk's header once it is half full,
                // and inside a line only when one line is longer than a piece, then between two
                // characters.
                const std::string_view window = rest_of.substr(start, end - start);
                const std::size_t hunk = window.rfind("\n@@");
                const std::size_t line = window.rfind('\n');
                if (hunk != std::string_view::npos && hunk + 1 >= most / 2)
                    end = start + hunk + 1;
                else if (line != std::string_view::npos && line > 0)
                    end = start + line + 1;
                else
                    while (end > start + 1 &&
                           (static_cast<unsigned char>(patch[end]) & 0xC0) == 0x80)
                        --end;
            }
            pieces.push_back(rest_of.substr(start, end - start));
            start = end;
        }
        const std::string count = std::to_string(pieces.size());
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            // Each part is a copy of a piece of the patch: a stopped call's list ends here.
            if (k % 64 == 63 && core::call_stopped())
                return out;
            core::FileDiff part = diff;
            part.diff = std::string(pieces[k]);
            part.part = std::to_string(k + 1) + "/" + count;
            // The file's counts are its whole patch's: its first part carries them.
            if (k > 0) {
                part.additions.reset();
                part.deletions.reset();
            }
            out.push_back(std::move(part));
        }
    }
    return out;
}

core::Result<std::string> render_comments(const std::vector<core::Comment>& comments) {
    json::Array a;
    a.reserve(comments.size());
    for (const auto& c : comments) {
        if (a.size() % 256 == 255 && core::call_stopped())
            return core::fail(core::call_stopped_error());
        a.push_back(comment_value(c));
    }
    return encode_toon(json::Value(std::move(a)));
}

core::Result<std::string> render_discussions(const std::vector<core::Discussion>& discussions) {
    json::Array a;
    a.reserve(discussions.size());
    for (const auto& d : discussions) {
        if (a.size() % 256 == 255 && core::call_stopped())
            return core::fail(core::call_stopped_error());
        a.push_back(discussion_value(d));
    }
    return encode_toon(json::Value(std::move(a)));
}

std::uint64_t measure_comment(const core::Comment& comment) {
    return tokens::count_tokens(tokens::TokenizerKind::heuristic,
                                encode_toon(comment_value(comment)));
}

void write_file_diff_json(const core::FileDiff& diff, std::string& out) {
    json::write_to(out, file_diff_value(diff));
}

void write_comment_json(const core::Comment& comment, std::string& out) {
    json::write_to(out, comment_value(comment));
}

void serialize_code_position(const std::optional<core::CodePosition>& position, std::string& out) {
    if (!out.empty() && out.back() != '{')
        out += ',';
    out += "\"position\":";
    json::write_to(out, code_position_value(position));
}

} // namespace tavrel::answer
