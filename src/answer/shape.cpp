// Response shape detection: JSON documents by their top-level value, texts by line tests, and the
// content tests shared by both.
#include "answer/shape.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "answer/text.hpp"
#include "codec/ascii.hpp"

namespace tavrel::answer {

namespace json = codec::json;

namespace {

// Decides what kind of response a text is and which formats occur inside it. `detect_shape` tries
// JSON first, by the first character after white space, then a markdown table, code fences, a
// numbered list and a bullet list, and falls back to prose; the first match wins. JSON that parses
// is also handed back to the caller. An array text is judged element by element in
// `shape_of_elements`, which has to agree with `shape_of_document`, so both use the sampling
// limits that start here and the same helpers.
constexpr std::size_t k_stability_items = 20;
// The document itself is level 0, so a string at level 5 is still tested and one at level 6 is
// not.
constexpr std::uint64_t k_walk_max_level = 5;
constexpr std::size_t k_walk_members = 200;
constexpr std::size_t k_walk_elements = 100;
// In bytes, and only for strings inside JSON: the 7-byte string `abc1234` is passed over there,
// while `classify_text` would report a hash for the same text.
constexpr std::size_t k_walk_min_string = 8;
// Bytes that must remain from the start of a timestamp, although `timestamp_at` reads only the
// first 14. A text that ends right after `2024-01-02 10:` therefore has none.
constexpr std::size_t k_timestamp_window = 19;

// The UTF-8 bytes of the arrow that follows a line number.
constexpr std::string_view k_arrow = "\xE2\x86\x92";

using codec::ascii::is_digit;

bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_container(const json::Value& v) {
    return v.is_array() || v.is_object();
}

// "YYYY-MM-DD HH:" or "YYYY-MM-DDTHH:" at p; the caller has checked that 19 bytes remain.
bool timestamp_at(const char* p) {
    return is_digit(p[0]) && is_digit(p[1]) && is_digit(p[2]) && is_digit(p[3]) && p[4] == '-' &&
           is_digit(p[5]) && is_digit(p[6]) && p[7] == '-' && is_digit(p[8]) && is_digit(p[9]) &&
           (p[10] == ' ' || p[10] == 'T') && is_digit(p[11]) && is_digit(p[12]) && p[13] == ':';
}

// Some timestamp starts where 19 bytes remain: the first hit of the counting scan, found by
// jumping from dash to dash.
bool has_log_timestamp(std::string_view text) {
    if (text.size() < k_timestamp_window)
        return false;
    const char* base = text.data();
    // Cannot wrap below zero, thanks to the size test above.
    const std::size_t last_start = text.size() - k_timestamp_window;
    // A date's first dash comes four bytes after its start, so an earlier dash cannot belong to
    // one.
    std::size_t from = 4;
    while (from <= last_start + 4) {
        // The length counts both ends. For a text of exactly 19 bytes `last_start` is 0 and `from`
        // is 4, so one byte is searched: the only place the dash could be.
        const void* hit = std::memchr(base + from, '-', last_start + 4 - from + 1);
        if (hit == nullptr)
            return false;
        const std::size_t dash = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
        // `dash` lies between 4 and `last_start + 4`, so the start is inside the text and has its
        // 19 bytes.
        if (timestamp_at(base + dash - 4))
            return true;
        from = dash + 1;
    }
    return false;
}

bool has_url(std::string_view text) {
    return text.find("http://") != std::string_view::npos ||
           text.find("https://") != std::string_view::npos;
}

// Looks for an unbroken run of 7 to 40 hex digits. A run of 41 does not count, not even in part,
// while a plain number such as 1234567 does; letters next to the run are not considered.
bool has_hash_run(std::string_view text) {
    std::size_t run = 0;
    for (char c : text) {
        if (is_hex_digit(c)) {
            ++run;
            continue;
        }
        if (run >= 7 && run <= 40)
            return true;
        run = 0;
    }
    // A run that reaches the end of the text meets no closing character in the loop, so it is
    // tested here.
    return run >= 7 && run <= 40;
}

// The second pattern needs a line break before the indent, so a frame on the very first line does
// not match by itself.
bool has_stack_trace(std::string_view text) {
    return text.find("Traceback (most recent call last):") != std::string_view::npos ||
           text.find("\n    at ") != std::string_view::npos;
}

bool has_markdown_table(std::string_view text) {
    return detect_markdown_table(text).has_value();
}

// The member names of an object as a sorted set.
std::vector<std::string_view> name_set(const json::Object& object) {
    // Views into the object's keys, valid only while the object lives unchanged.
    std::vector<std::string_view> names;
    names.reserve(object.size());
    for (const auto& m : object)
        names.emplace_back(m.key);
    // `unique` drops only neighbouring duplicates, and `jaccard` relies on sorted input, so the
    // sort comes first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Shared names divided by all distinct names, found in one merge pass over two sorted sets without
// duplicates. For {id, title, url} and {id, title}: both = 2, either = 3 + 2 - 2 = 3, result about
// 0.67.
template <class Name> float jaccard(const std::vector<Name>& a, const std::vector<Name>& b) {
    // Two empty sets count as equal; without this the division below would be 0 by 0.
    if (a.empty() && b.empty())
        return 1.0f;
    std::size_t both = 0;
    for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        if (a[i] < b[j]) {
            ++i;
        } else if (b[j] < a[i]) {
            ++j;
        } else {
            ++both;
            ++i;
            ++j;
        }
    }
    const std::size_t either = a.size() + b.size() - both;
    return static_cast<float>(both) / static_cast<float>(either);
}

// The mean similarity of neighbouring sets, so the order of the items matters. Three sets whose
// neighbours score 1.0 and 0.5 give 0.75.
template <class Name> float stability_of(const std::vector<std::vector<Name>>& sets) {
    // One set or none has nothing to differ from, and returning here keeps the divisor above zero.
    if (sets.size() < 2)
        return 1.0f;
    float sum = 0.0f;
    for (std::size_t i = 1; i < sets.size(); ++i)
        sum += jaccard(sets[i - 1], sets[i]);
    return sum / static_cast<float>(sets.size() - 1);
}

// Samples the first 20 items at most. Each must be an object because of `as_object`; the caller
// has checked that.
float key_stability(const json::Array& items) {
    const std::size_t n = std::min(items.size(), k_stability_items);
    std::vector<std::vector<std::string_view>> sets;
    sets.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        sets.push_back(name_set(items[i].as_object()));
    return stability_of(sets);
}

// Adds each format the string shows, so one string can add several, such as a url and a hash.
void classify_string(std::string_view s, InnerFormatSet& found) {
    if (s.size() < k_walk_min_string)
        return;
    // A format already found needs no second look: the set is the same either way.
    const auto test = [&](InnerFormat format, auto&& holds) {
        if (!found.contains(format) && holds(s))
            found.add(format);
    };
    test(InnerFormat::url, has_url);
    test(InnerFormat::log, has_log_timestamp);
    test(InnerFormat::hash, has_hash_run);
    test(InnerFormat::diff, looks_like_diff);
    test(InnerFormat::md_table, has_markdown_table);
    test(InnerFormat::stack_trace, has_stack_trace);
}

// Visits string values depth first and collects into `found`; member names are not tested. The
// level and width limits bound the work on large documents, so a format that occurs only beyond
// them is not reported.
void walk_strings(const json::Value& value, std::uint64_t level, InnerFormatSet& found) {
    if (level > k_walk_max_level)
        return;
    switch (value.kind()) {
    case json::Kind::Object: {
        std::size_t seen = 0;
        for (const auto& m : value.as_object()) {
            // Compares before counting up, so 200 members are visited and the 201st ends the loop.
            if (seen++ == k_walk_members)
                break;
            walk_strings(m.value, level + 1, found);
        }
        return;
    }
    case json::Kind::Array: {
        const json::Array& items = value.as_array();
        const std::size_t n = std::min(items.size(), k_walk_elements);
        for (std::size_t i = 0; i < n; ++i)
            walk_strings(items[i], level + 1, found);
        return;
    }
    case json::Kind::String:
        classify_string(value.as_string(), found);
        return;
    default:
        return;
    }
}

} // namespace

// For an already parsed document. The emptiness tests come before the others because `all_of` is
// true for an empty array, which would otherwise pass as an array of objects.
ShapeInfo shape_of_document(const json::Value& document, std::uint64_t text_bytes) {
    ShapeInfo info;
    info.text_bytes = text_bytes;
    if (document.is_object()) {
        const json::Object& object = document.as_object();
        info.field_count = object.size();
        if (object.empty()) {
            info.kind = ShapeKind::empty;
        } else if (std::any_of(object.begin(), object.end(),
                               [](const json::Member& m) { return is_container(m.value); })) {
            info.kind = ShapeKind::nested_object;
            // Only an object with a container among its direct members has its depth measured:
            // `{"a":[1]}` gives 2.
            info.max_depth = json_depth(document);
        } else {
            info.kind = ShapeKind::flat_object;
        }
    } else if (document.is_array()) {
        const json::Array& items = document.as_array();
        info.item_count = items.size();
        if (items.empty()) {
            info.kind = ShapeKind::empty;
        } else if (std::all_of(items.begin(), items.end(),
                               [](const json::Value& v) { return v.is_object(); })) {
            info.kind = ShapeKind::array_of_objects;
            info.key_stability = key_stability(items);
        } else if (std::any_of(items.begin(), items.end(), is_container)) {
            // A mixed array such as `[1, {}]`, or an array of arrays. `max_depth` is not filled in
            // here, and `shape_of_elements` does the same.
            info.kind = ShapeKind::nested_object;
        } else {
            info.kind = ShapeKind::array_of_primitives;
        }
    } else {
        info.kind = ShapeKind::unknown;
    }
    InnerFormatSet found;
    classify_json_strings(document, found);
    info.inner_formats = found.list();
    return info;
}

namespace {

// The shape of an array text from its elements, each parsed on its own and dropped; nothing when
// one of them is not valid JSON. The same as `shape_of_document` of the whole array.
std::optional<ShapeInfo> shape_of_elements(const std::vector<std::string_view>& elements,
                                           std::uint64_t text_bytes) {
    ShapeInfo info;
    info.text_bytes = text_bytes;
    info.item_count = elements.size();
    // Stays true when there are no elements, which is why the empty case is decided first after
    // the loop.
    bool all_objects = true;
    bool any_container = false;
    // Owned copies: `name_set` returns views into the parsed element, which is gone when its pass
    // of the loop ends.
    std::vector<std::vector<std::string>> name_sets;
    InnerFormatSet found;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        // Elements past the sampling limits are parsed as well, since a single invalid one means
        // the text is not a JSON array.
        auto value = json::parse(elements[i]);
        if (!value)
            return std::nullopt;
        all_objects = all_objects && value->is_object();
        any_container = any_container || is_container(*value);
        // If some element turns out not to be an object, the sets gathered here go unused, because
        // `key_stability` is set only when all are.
        if (i < k_stability_items && value->is_object()) {
            std::vector<std::string> names;
            for (std::string_view name : name_set(value->as_object()))
                names.emplace_back(name);
            name_sets.push_back(std::move(names));
        }
        // The walk starts at the array, so its elements are one level down.
        if (i < k_walk_elements)
            walk_strings(*value, 1, found);
    }
    if (elements.empty()) {
        info.kind = ShapeKind::empty;
    } else if (all_objects) {
        info.kind = ShapeKind::array_of_objects;
        info.key_stability = stability_of(name_sets);
    } else if (any_container) {
        info.kind = ShapeKind::nested_object;
    } else {
        info.kind = ShapeKind::array_of_primitives;
    }
    info.inner_formats = found.list();
    return info;
}

// Counts lines that pass `test`, stopping once `enough` have.
template <class Test>
std::size_t count_lines(std::string_view text, std::size_t enough, Test&& test) {
    std::size_t count = 0;
    text::LineReader lines(text);
    while (auto line = lines.next()) {
        // Only a passing line raises the count, and the early stop saves reading the rest of a
        // long text.
        if (test(*line) && ++count >= enough)
            break;
    }
    return count;
}

// An opening and a closing fence both pass, with or without a language tag, so one block gives the
// two lines that `detect_shape` asks for.
bool is_fence_line(std::string_view line) {
    return text::trim_start(line).starts_with("```");
}

// «    12→text»: spaces and digits, at least one digit, then the arrow.
bool is_numbered_line(std::string_view line) {
    std::size_t i = 0;
    bool digit = false;
    while (i < line.size() && (line[i] == ' ' || is_digit(line[i]))) {
        // The loop lets only spaces and digits through, so anything but a space is a digit.
        digit = digit || line[i] != ' ';
        ++i;
    }
    // `i` is at most the line's size, so `substr` cannot throw; a line of digits without the arrow
    // leaves an empty rest and fails.
    return digit && line.substr(i).starts_with(k_arrow);
}

bool is_bullet_line(std::string_view line) {
    std::string_view rest = text::trim_start(line);
    return rest.starts_with("- ") || rest.starts_with("* ");
}

// A line holding a single bar passes, as the same character serves as both edges.
bool is_table_edge_line(std::string_view line) {
    return text::trim_start(line).starts_with('|') && text::trim_end(line).ends_with('|');
}

// Counts the non-empty pieces between bars once the outer bars are gone. `| a | b |` gives 2;
// `|a||b|` also gives 2, since the empty piece is skipped, while a cell of spaces counts.
std::uint64_t header_columns(std::string_view header) {
    while (header.starts_with('|'))
        header.remove_prefix(1);
    while (header.ends_with('|'))
        header.remove_suffix(1);
    std::uint64_t columns = 0;
    for (;;) {
        const std::size_t bar = header.find('|');
        const std::string_view piece = header.substr(0, bar);
        if (!piece.empty())
            ++columns;
        if (bar == std::string_view::npos)
            break;
        header.remove_prefix(bar + 1);
    }
    return columns;
}

} // namespace

// The table is indexed by the enumerator's value, so its order has to follow `ShapeKind`. A value
// past its end is named `unknown`.
std::string_view shape_kind_name(ShapeKind kind) {
    static constexpr std::array<std::string_view, 11> names = {
        "prose",       "numbered_list",    "bullet_list",
        "code_block",  "markdown_table",   "nested_object",
        "flat_object", "array_of_objects", "array_of_primitives",
        "empty",       "unknown"};
    const auto i = static_cast<std::size_t>(kind);
    return i < names.size() ? names[i] : "unknown";
}

// Indexed in the same way by `InnerFormat`; a value past the table is named `prose`.
std::string_view inner_format_name(InnerFormat format) {
    static constexpr std::array<std::string_view, 14> names = {
        "url",         "log",           "hash",        "diff",     "md",
        "md_table",    "md_with_code",  "code_fence",  "xml_html", "yaml",
        "stack_trace", "numbered_list", "inline_json", "prose"};
    const auto i = static_cast<std::size_t>(format);
    return i < names.size() ? names[i] : "prose";
}

// Lists formats by ascending code, so the result does not depend on the order in which they were
// found.
std::vector<InnerFormat> InnerFormatSet::list() const {
    std::vector<InnerFormat> out;
    for (unsigned code = 0; code < 16; ++code)
        if ((m_bits & (1u << code)) != 0)
            out.push_back(static_cast<InnerFormat>(code));
    return out;
}

// For callers that need only the shape; the parsed JSON is dropped.
ShapeInfo detect_shape(std::string_view text) {
    std::optional<JsonResponse> json;
    return detect_shape(text, json);
}

ShapeInfo detect_shape(std::string_view text, std::optional<JsonResponse>& json) {
    // Clears what an earlier call may have left, so `json` holds a value only when this text was
    // read as JSON.
    json.reset();
    const std::string_view start = text::trim_start(text);
    if (start.starts_with('[')) {
        // A text such as `[note] see below` fails the split or the element parse and goes on to
        // the text tests. On success the elements handed back are string views and not copies, so
        // the text they point into must outlive `json`.
        if (auto elements = split_json_array(start)) {
            if (auto info = shape_of_elements(*elements, text.size())) {
                json = JsonResponse{std::move(*elements), std::nullopt};
                return std::move(*info);
            }
        }
    } else if (start.starts_with('{')) {
        if (auto parsed = json::parse(start)) {
            ShapeInfo info = shape_of_document(*parsed, text.size());
            // Moved only after the shape has been taken from it; swapping these steps would
            // examine a moved-from value.
            json = JsonResponse{std::nullopt, std::move(*parsed)};
            return info;
        }
    }
    ShapeInfo info;
    // The size of the whole text, leading white space included, as in the JSON cases.
    info.text_bytes = text.size();
    // Tested ahead of the fences, so a text that has both a table and a code block is reported as
    // a table.
    if (auto table = detect_markdown_table(text)) {
        info.kind = ShapeKind::markdown_table;
        info.table_cols = table->columns;
        info.table_rows = table->rows;
        info.inner_formats = classify_text(text);
        return info;
    }
    if (count_lines(text, 2, is_fence_line) >= 2) {
        info.kind = ShapeKind::code_block;
        info.inner_formats = classify_text(text);
        return info;
    }
    // Three numbered lines are enough, wherever they stand in the text. This shape returns without
    // inner formats.
    if (count_lines(text, 3, is_numbered_line) >= 3) {
        info.kind = ShapeKind::numbered_list;
        return info;
    }
    info.kind =
        count_lines(text, 3, is_bullet_line) >= 3 ? ShapeKind::bullet_list : ShapeKind::prose;
    info.inner_formats = classify_text(text);
    return info;
}

// Finds the first line with bars at both edges that is directly followed by a separator line, then
// measures that table; later tables are not looked at.
std::optional<MarkdownTableSize> detect_markdown_table(std::string_view text) {
    text::LineReader lines(text);
    std::optional<std::string_view> line = lines.next();
    while (line) {
        if (!is_table_edge_line(*line)) {
            line = lines.next();
            continue;
        }
        const std::string_view header = *line;
        line = lines.next();
        // The candidate header was the last line, so no separator can follow.
        if (!line)
            return std::nullopt;
        if (!text::is_markdown_separator(*line))
            continue; // the line after a failed header is the next candidate
        MarkdownTableSize size;
        size.columns = header_columns(header);
        // Rows run until a blank line or the end of the text. A line in between that does not
        // start with a bar is not counted but does not end the table.
        while (auto row = lines.next()) {
            const std::string_view rest = text::trim_start(*row);
            if (rest.empty())
                break;
            if (rest.front() == '|')
                ++size.rows;
        }
        return size;
    }
    return std::nullopt;
}

// Runs over the whole text without a minimum length. It leaves out the markdown table test that
// `classify_string` makes, as `detect_shape` has already tried for a table before it calls this.
std::vector<InnerFormat> classify_text(std::string_view text) {
    std::vector<InnerFormat> out;
    if (has_url(text))
        out.push_back(InnerFormat::url);
    if (has_log_timestamp(text))
        out.push_back(InnerFormat::log);
    if (has_hash_run(text))
        out.push_back(InnerFormat::hash);
    if (looks_like_diff(text))
        out.push_back(InnerFormat::diff);
    if (has_stack_trace(text))
        out.push_back(InnerFormat::stack_trace);
    return out;
}

void classify_json_strings(const json::Value& value, InnerFormatSet& found) {
    walk_strings(value, 0, found);
}

// Counts nested containers: a plain value is 0, `[]` is 1 and `{"a":[1]}` is 2. It visits the
// whole tree and recurses once per level, without the limits of `walk_strings`.
std::uint64_t json_depth(const json::Value& value) {
    std::uint64_t deepest = 0;
    if (value.is_array()) {
        for (const auto& e : value.as_array())
            deepest = std::max(deepest, json_depth(e));
        return 1 + deepest;
    }
    if (value.is_object()) {
        for (const auto& m : value.as_object())
            deepest = std::max(deepest, json_depth(m.value));
        return 1 + deepest;
    }
    return 0;
}

std::uint64_t count_log_timestamps(std::string_view text) {
    std::uint64_t count = 0;
    // Adding to `p` instead of subtracting from the size avoids wrapping below zero on a text
    // shorter than the window.
    for (std::size_t p = 0; p + k_timestamp_window <= text.size();) {
        if (timestamp_at(text.data() + p)) {
            ++count;
            // Skips the whole window, so counted timestamps never overlap.
            p += k_timestamp_window;
        } else {
            ++p;
        }
    }
    return count;
}

bool looks_like_diff(std::string_view text) {
    // No line can start a hunk header when the text holds no "@@ " at all.
    if (text.find("@@ ") != std::string_view::npos) {
        text::LineReader lines(text);
        while (auto line = lines.next()) {
            const std::string_view rest = text::trim_start(*line);
            // A hunk header such as `@@ -1,2 +1,3 @@` passes, indented or not; both marks must be
            // on the same line.
            if (rest.size() >= 3 && rest.starts_with("@@ ") &&
                rest.find(" @@") != std::string_view::npos)
                return true;
        }
    }
    // Accepted anywhere in the text, not just at the start of a line, so prose that quotes the
    // command also counts as a diff.
    return text.find("diff --git") != std::string_view::npos;
}

} // namespace tavrel::answer
