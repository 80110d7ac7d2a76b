// The compact encoders and the shape-driven choice between them.
#include "answer/encoders.hpp"

#include <algorithm>
#include <unordered_set>

#include "answer/text.hpp"

namespace tavrel::answer {

namespace json = codec::json;

namespace {

// Columns are gathered from this many leading elements only. A name that first turns up in element
// 201 or later gets no column, so its values do not appear in the CSV.
constexpr std::size_t k_csv_column_scan = 200;

bool format_enabled(const std::vector<std::string>& formats, std::string_view name) {
    return std::find(formats.begin(), formats.end(), name) != formats.end();
}

// The caller's reading of the text, or the text read into `own`; nullptr when it is no JSON.
const JsonResponse* response_of(std::string_view text, const JsonResponse* given,
                                std::optional<JsonResponse>& own) {
    // A given reading wins and `own` stays empty. Otherwise the pointer returned points into
    // `own`, so the caller's optional must outlive every use of it.
    if (given != nullptr)
        return given;
    own = read_json_response(text);
    return own ? &*own : nullptr;
}

// An absent response, one without a document and one whose document is an array or a scalar all
// come back as nullptr, so callers need a single test before reading members.
const json::Value* object_of(const JsonResponse* json) {
    return json != nullptr && json->document && json->document->is_object() ? &*json->document
                                                                            : nullptr;
}

bool needs_csv_quotes(std::string_view cell) {
    return cell.find_first_of(",\"\n") != std::string_view::npos;
}

void append_csv_cell(std::string& out, std::string_view cell) {
    if (!needs_csv_quotes(cell)) {
        out += cell;
        return;
    }
    out += '"';
    // Inner quotes are doubled as they are copied: the cell a"b is written as "a""b".
    for (char c : cell) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// Null adds nothing, so in a CSV or table cell it reads the same as an absent member. A string
// goes in raw, without JSON quotes or escapes, so the text "5" and the number 5 also look alike.
// Numbers, booleans, arrays and objects are written as JSON.
void append_value_text(std::string& out, const json::Value& value) {
    switch (value.kind()) {
    case json::Kind::Null:
        return;
    case json::Kind::String:
        out += value.as_string();
        return;
    default:
        json::write_to(out, value);
        return;
    }
}

std::optional<EncodedText> json_compact_of(const std::vector<std::string>& formats,
                                           std::string_view text, const JsonResponse* given) {
    if (!format_enabled(formats, k_encoder_json_compact))
        return std::nullopt;
    // nested_object is passed whatever the real shape is, because encode_deep_mckp refuses other
    // kinds. Flat objects and arrays come through here too. The size test is made inside that
    // call.
    auto compact = encode_deep_mckp(text, ShapeKind::nested_object, given);
    if (!compact)
        return std::nullopt;
    return EncodedText{k_encoder_json_compact, std::move(*compact)};
}

// Members keep the object's order, one "name: value" line each: {"a":1,"b":null} gives "a: 1" and
// then "b: " with nothing after it. The length is not compared here; the caller must do that.
std::optional<std::string> encode_kv(const json::Value& document) {
    if (!document.is_object())
        return std::nullopt;
    std::string out;
    for (const auto& m : document.as_object()) {
        out += m.key;
        out += ": ";
        append_value_text(out, m.value);
        out += '\n';
    }
    return out;
}

// The CSV of an array held element by element: the columns from the first 200 elements, then
// one line per object, each element parsed once more on its own.
std::optional<std::string> encode_csv(const JsonResponse& json) {
    // Only a response held as separate elements can be turned into rows. One with no elements, or
    // an empty list, yields nothing rather than a lone header.
    if (!json.elements || json.elements->empty())
        return std::nullopt;
    const std::vector<std::string_view>& items = *json.elements;
    // Kept sorted and unique as they come: the records repeat their names.
    std::vector<std::string> columns;
    const std::size_t scan = std::min(items.size(), k_csv_column_scan);
    for (std::size_t i = 0; i < scan; ++i) {
        const json::Value item = parse_element(items[i]);
        if (!item.is_object())
            continue;
        for (const auto& m : item.as_object()) {
            // The binary search needs `columns` sorted at each step, so a new name is inserted at
            // its place instead of appended. The header is therefore in name order, not in order
            // of appearance: {"b":1,"a":2} gives a,b.
            auto at = std::lower_bound(columns.begin(), columns.end(), m.key);
            if (at == columns.end() || *at != m.key)
                columns.insert(at, m.key);
        }
    }

    std::string out;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (c > 0)
            out += ',';
        out += columns[c];
    }
    out += '\n';
    std::string cell;
    // Counts the rows written, not the elements passed. At the 16th object `out` holds the header
    // and 15 rows: with 1500 bytes and 1600 items that is 100 bytes a row, and the reserve is 100
    // * 1600 / 16 * 17 = 170000 bytes, one sixteenth above the plain estimate of 160000.
    std::size_t rows = 0;
    for (std::string_view text : items) {
        const json::Value item = parse_element(text);
        if (!item.is_object())
            continue;
        // After a few rows their length tells what the whole needs, which spares the doubling
        // growth and its copies.
        if (++rows == 16)
            out.reserve(out.size() / 15 * items.size() / 16 * 17);
        const json::Object& object = item.as_object();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c > 0)
                out += ',';
            // The comma is already written at this point, so an absent member leaves an empty cell
            // and the later cells stay under their own columns.
            const json::Value* value = object.find(columns[c]);
            if (value == nullptr)
                continue;
            if (value->is_string()) {
                append_csv_cell(out, value->as_string());
                continue;
            }
            // Anything but a string is first written to `cell`, since the JSON of a nested array
            // or object can hold commas and quotes that the whole cell must then be quoted for.
            // The buffer is reused across rows to spare allocations.
            cell.clear();
            append_value_text(cell, *value);
            append_csv_cell(out, cell);
        }
        out += '\n';
    }
    return out;
}

// Keeps a value inside one cell of one line: a bar is escaped as \| and each line break character
// becomes a space, so a carriage return with a line feed gives two. `scratch` is the caller's
// reusable buffer and its old content is dropped.
void append_table_cell(std::string& out, const json::Value* value, std::string& scratch) {
    if (value == nullptr)
        return;
    scratch.clear();
    append_value_text(scratch, *value);
    for (char c : scratch) {
        if (c == '|')
            out += "\\|";
        else if (c == '\n' || c == '\r')
            out += ' ';
        else
            out += c;
    }
}

} // namespace

// The list is only searched by name, so its order sets no preference. The inner table has no entry
// of its own: "deep_mckp" switches on both it and the compact form of nested objects.
std::vector<std::string> default_formats_enabled() {
    return {"csv_from_md", "deep_mckp", "kv", "csv", "json_compact"};
}

std::optional<json::Value> parse_response_json(std::string_view text) {
    auto parsed = json::parse(text::trim_start(text));
    if (!parsed)
        return std::nullopt;
    return std::move(*parsed);
}

std::optional<EncodedText> encode_with_format(const MckpConfig& config, std::string_view text,
                                              const ShapeInfo& shape) {
    return encode_with_format(config, text, shape, nullptr);
}

// The shape picks one case, and the cases differ in what they fall back to. The encoders for CSV,
// member lines and the inner table do not compare sizes, so that is done here; encode_deep_mckp
// does it itself. The comparison is strict, so a result of equal length is dropped.
std::optional<EncodedText> encode_with_format(const MckpConfig& config, std::string_view text,
                                              const ShapeInfo& shape, const JsonResponse* given) {
    const std::vector<std::string>& formats = config.formats_enabled;
    const ShapeThresholds& gates = config.shape_thresholds;
    switch (shape.kind) {
    case ShapeKind::markdown_table: {
        // An unknown column count is taken as 0 and fails any minimum above 0. There is no
        // fallback to compact JSON here, as the text is markdown.
        if (!format_enabled(formats, k_encoder_csv_from_md) ||
            shape.table_cols.value_or(0) < gates.markdown_table_min_cols)
            return std::nullopt;
        auto csv = encode_csv_from_md(text, ShapeKind::markdown_table);
        if (csv && csv->size() < text.size())
            return EncodedText{k_encoder_csv_from_md, std::move(*csv)};
        return std::nullopt;
    }
    case ShapeKind::nested_object: {
        if (!format_enabled(formats, k_encoder_deep_mckp))
            return json_compact_of(formats, text, given);
        std::optional<JsonResponse> own;
        const JsonResponse* doc = response_of(text, given, own);
        // The table is tried first and wins as soon as it is shorter than the text, without being
        // compared with the compact JSON: for a text of 1000 bytes, a table of 900 is returned
        // even if the compact form would take 700.
        if (auto table = encode_deep_mckp_inner_table(text, doc);
            table && table->size() < text.size())
            return EncodedText{k_encoder_deep_mckp_inner_table, std::move(*table)};
        if (auto deep = encode_deep_mckp(text, ShapeKind::nested_object, doc))
            return EncodedText{k_encoder_deep_mckp, std::move(*deep)};
        // Trying json_compact here would gain nothing: it runs the same encode_deep_mckp over the
        // same text, which has just declined.
        return std::nullopt;
    }
    case ShapeKind::flat_object: {
        // With the default gate an object of 7 fields skips the member lines and goes to compact
        // JSON, and one of 8 tries them. Lines that come out no shorter than the text also end in
        // the compact JSON below.
        if (format_enabled(formats, k_encoder_kv) &&
            shape.field_count.value_or(0) >= gates.flat_object_min_fields) {
            std::optional<JsonResponse> own;
            if (const json::Value* object = object_of(response_of(text, given, own))) {
                if (auto kv = encode_kv(*object); kv && kv->size() < text.size())
                    return EncodedText{k_encoder_kv, std::move(*kv)};
            }
        }
        return json_compact_of(formats, text, given);
    }
    case ShapeKind::array_of_objects: {
        // Both measurements must be present before they are dereferenced, and both must reach
        // their minimum. With the defaults, 3 items fail however stable their keys are, and
        // compact JSON is tried instead.
        const bool gated = shape.item_count && shape.key_stability &&
                           *shape.item_count >= gates.array_of_objects_min_items &&
                           *shape.key_stability >= gates.array_of_objects_min_key_stability;
        if (!format_enabled(formats, k_encoder_csv) || !gated)
            return json_compact_of(formats, text, given);
        std::optional<JsonResponse> own;
        const JsonResponse* doc = response_of(text, given, own);
        if (doc == nullptr)
            return std::nullopt;
        auto csv = encode_csv(*doc);
        if (!csv)
            return std::nullopt;
        if (csv->size() < text.size())
            return EncodedText{k_encoder_csv, std::move(*csv)};
        // Passing `doc` rather than `given` lets the fallback use the reading already made for the
        // CSV.
        return json_compact_of(formats, text, doc);
    }
    default:
        return std::nullopt;
    }
}

std::optional<EncodedText> encode_json_compact(const std::vector<std::string>& formats_enabled,
                                               std::string_view text) {
    return json_compact_of(formats_enabled, text, nullptr);
}

std::optional<std::string> encode_csv_from_md(std::string_view text, ShapeKind kind) {
    if (kind != ShapeKind::markdown_table)
        return std::nullopt;
    text::LineReader lines(text);
    std::optional<std::string_view> line = lines.next();
    std::optional<std::string_view> header;
    // Looks at two lines at a time, because a header is known only by the separator line after it.
    // A last line with nothing following cannot be a header, so the search ends there. On a match
    // the reader already stands behind the separator, at the first data row.
    while (line) {
        std::optional<std::string_view> following = lines.next();
        if (!following)
            return std::nullopt;
        if (text::trim_start(*line).starts_with('|') && text::is_markdown_separator(*following)) {
            header = line;
            break;
        }
        line = following;
    }
    if (!header)
        return std::nullopt;
    const std::vector<std::string> header_cells = split_markdown_row(*header);
    const std::size_t width = header_cells.size();
    std::string out = csv_row(header_cells);
    out += '\n';
    while (auto row = lines.next()) {
        const std::string_view rest = text::trim_start(*row);
        // A blank line or the end of the text closes the table. A line that does not start with a
        // bar is skipped, and rows after it still count.
        if (rest.empty())
            break;
        if (rest.front() != '|')
            continue;
        std::vector<std::string> cells = split_markdown_row(*row);
        // Fits each row to the header's width: with three header cells, a row of two gets an empty
        // third, and a fourth cell would be dropped.
        cells.resize(width);
        out += csv_row(cells);
        out += '\n';
    }
    return out;
}

std::optional<std::string> encode_deep_mckp(std::string_view text, ShapeKind kind) {
    return encode_deep_mckp(text, kind, nullptr);
}

std::optional<std::string> encode_deep_mckp(std::string_view text, ShapeKind kind,
                                            const JsonResponse* given) {
    if (kind != ShapeKind::nested_object)
        return std::nullopt;
    std::optional<JsonResponse> own;
    const JsonResponse* json = response_of(text, given, own);
    if (json == nullptr)
        return std::nullopt;
    std::string compact;
    write_compact(*json, compact);
    // Text that is already compact comes out at the same length and is refused, so a result here
    // is a real saving.
    if (compact.size() >= text.size())
        return std::nullopt;
    return compact;
}

std::optional<std::string> encode_deep_mckp_inner_table(std::string_view text) {
    return encode_deep_mckp_inner_table(text, nullptr);
}

std::optional<std::string> encode_deep_mckp_inner_table(std::string_view text,
                                                        const JsonResponse* given) {
    std::optional<JsonResponse> own;
    const json::Value* doc = object_of(response_of(text, given, own));
    if (doc == nullptr)
        return std::nullopt;
    const json::Object& object = doc->as_object();

    // A candidate list needs at least two items, an object in first place and objects for 80
    // percent of its items: 4 of 5 gives 400 / 5 = 80 and passes, 3 of 4 gives 75 and does not.
    // The longest candidate wins, and between equals the earlier one stays because the comparison
    // is strict.
    const json::Member* table = nullptr;
    std::size_t taken = 0;
    for (const auto& m : object) {
        if (!m.value.is_array())
            continue;
        const json::Array& items = m.value.as_array();
        if (items.size() < 2 || !items.front().is_object())
            continue;
        const std::size_t objects = static_cast<std::size_t>(std::count_if(
            items.begin(), items.end(), [](const json::Value& v) { return v.is_object(); }));
        if (objects * 100 / items.size() >= 80 && items.size() > taken) {
            table = &m;
            taken = items.size();
        }
    }
    if (table == nullptr)
        return std::nullopt;

    const json::Array& items = table->value.as_array();
    // The names are views into the document's keys, held by the caller's reading or by `own` until
    // the return. `seen` drops repeats while `columns` keeps the order of first appearance across
    // all items, not just the leading ones.
    std::vector<std::string_view> columns;
    std::unordered_set<std::string_view> seen;
    for (const auto& item : items) {
        if (!item.is_object())
            continue;
        for (const auto& m : item.as_object())
            if (seen.insert(m.key).second)
                columns.emplace_back(m.key);
    }
    if (columns.empty())
        return std::nullopt;

    // For {"total":2,"items":[{"id":1,"n":"a|b"},{"id":2}]} the text is "total: 2", a blank line,
    // "## items", a blank line, the header row of id and n, the dashes, a row with 1 and a\|b, and
    // a row with 2 and an empty cell.
    std::string out;
    for (const auto& m : object) {
        if (&m == table)
            continue;
        out += m.key;
        out += ": ";
        append_value_text(out, m.value);
        out += '\n';
    }
    // The blank line separates the member lines from the heading, and is left out when the list is
    // the object's only member.
    if (!out.empty())
        out += '\n';
    out += "## ";
    out += table->key;
    out += "\n\n| ";
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (c > 0)
            out += " | ";
        out += columns[c];
    }
    out += " |\n|";
    for (std::size_t c = 0; c < columns.size(); ++c)
        out += " --- |";
    out += '\n';
    std::string scratch;
    for (const auto& item : items) {
        if (!item.is_object())
            continue;
        out += "| ";
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c > 0)
                out += " | ";
            append_table_cell(out, item.as_object().find(columns[c]), scratch);
        }
        out += " |\n";
    }
    return out;
}

std::vector<std::string> split_markdown_row(std::string_view row) {
    std::string_view rest = text::trim(row);
    while (rest.starts_with('|'))
        rest.remove_prefix(1);
    while (rest.ends_with('|'))
        rest.remove_suffix(1);
    std::vector<std::string> cells;
    // Each pass adds a cell before it looks for the end, so even an empty row gives one empty
    // cell. Without a further bar, substr takes all that remains.
    for (;;) {
        const std::size_t bar = rest.find('|');
        cells.emplace_back(text::trim(rest.substr(0, bar)));
        if (bar == std::string_view::npos)
            break;
        rest.remove_prefix(bar + 1);
    }
    return cells;
}

std::string csv_row(const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0)
            out += ',';
        append_csv_cell(out, cells[i]);
    }
    return out;
}

} // namespace tavrel::answer
