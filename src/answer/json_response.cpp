// Reading a response as JSON: arrays element by element, everything else whole.
#include "answer/json_response.hpp"

#include "answer/text.hpp"

namespace tavrel::answer {

namespace json = codec::json;

namespace {

// As deep as the JSON reader nests arrays and objects.
constexpr int k_max_nesting = 128;
// Being npos, the largest index, a failure passes through skip_space unchanged and is caught by
// the next bounds check.
constexpr std::size_t k_failed = std::string_view::npos;

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view s, std::size_t i) {
    while (i < s.size() && is_json_space(s[i]))
        ++i;
    return i;
}

// The end of the string whose opening quote is at i; the escapes are the reader's to check.
std::size_t skip_string(std::string_view s, std::size_t i) {
    for (++i; i < s.size(); ++i) {
        if (s[i] == '"')
            return i + 1;
        // The character after a backslash is stepped over, so an escaped quote does not end the
        // string: in "a\"b" the scan jumps from 2 to 4 and returns 6. A backslash at the very end
        // runs past the text and fails.
        if (s[i] == '\\')
            ++i;
    }
    return k_failed;
}

// The end of the value that starts at i (no white space before it), its containers at `depth`
// and below.
std::size_t skip_value(std::string_view s, std::size_t i, int depth) {
    if (i >= s.size())
        return k_failed;
    const char c = s[i];
    if (c == '"')
        return skip_string(s, i);
    if (c == '{' || c == '[') {
        // Bounds the recursion. split_json_array passes 1 for its own array, so a container
        // directly inside it is level 2 and level 129 is refused.
        if (depth + 1 > k_max_nesting)
            return k_failed;
        const char close = c == '{' ? '}' : ']';
        i = skip_space(s, i + 1);
        // The empty container is accepted only here, before the loop, so a closing bracket right
        // after a comma fails as a missing key or value.
        if (i < s.size() && s[i] == close)
            return i + 1;
        for (;;) {
            if (c == '{') {
                if (i >= s.size() || s[i] != '"')
                    return k_failed;
                // An unterminated key needs no test of its own: the failure value fails the bounds
                // check below.
                i = skip_space(s, skip_string(s, i));
                if (i >= s.size() || s[i] != ':')
                    return k_failed;
                i = skip_space(s, i + 1);
            }
            i = skip_value(s, i, depth + 1);
            if (i == k_failed)
                return k_failed;
            i = skip_space(s, i);
            if (i >= s.size())
                return k_failed;
            if (s[i] == close)
                return i + 1;
            if (s[i] != ',')
                return k_failed;
            i = skip_space(s, i + 1);
        }
    }
    // A number or a literal: up to the next structural character or white space.
    const std::size_t start = i;
    while (i < s.size() && !is_json_space(s[i]) && s[i] != ',' && s[i] != ']' && s[i] != '}' &&
           s[i] != ':')
        ++i;
    // Nothing consumed means a value is missing, as in [,1]. Misspelled literals pass here and are
    // left to the reader.
    return i == start ? k_failed : i;
}

} // namespace

// The elements are views into `text`, which must outlive them.
std::optional<std::vector<std::string_view>> split_json_array(std::string_view text) {
    std::size_t i = skip_space(text, 0);
    if (i >= text.size() || text[i] != '[')
        return std::nullopt;
    std::vector<std::string_view> elements;
    i = skip_space(text, i + 1);
    if (i < text.size() && text[i] == ']') {
        ++i;
    } else {
        for (;;) {
            const std::size_t start = i;
            const std::size_t end = skip_value(text, i, 1);
            if (end == k_failed)
                return std::nullopt;
            // The element's text excludes the white space around it: [1, [2,3]] gives bytes 1 to 2
            // and 4 to 9, that is 1 and [2,3].
            elements.push_back(text.substr(start, end - start));
            i = skip_space(text, end);
            if (i >= text.size())
                return std::nullopt;
            if (text[i] == ']') {
                ++i;
                break;
            }
            if (text[i] != ',')
                return std::nullopt;
            i = skip_space(text, i + 1);
        }
    }
    // Anything but white space after the closing bracket refuses the whole text.
    if (skip_space(text, i) != text.size())
        return std::nullopt;
    return elements;
}

json::Value parse_element(std::string_view element) {
    auto parsed = json::parse(element);
    return parsed ? std::move(*parsed) : json::Value();
}

std::optional<JsonResponse> read_json_response(std::string_view text) {
    const std::string_view start = text::trim_start(text);
    JsonResponse out;
    if (start.starts_with('[')) {
        auto elements = split_json_array(start);
        if (!elements)
            return std::nullopt;
        // Each parsed element is dropped at once, so only one is held at a time; the price is a
        // second parse when it is used. parse_element relies on this check, as it turns a failed
        // parse into a default value without reporting it.
        for (std::string_view element : *elements)
            if (!json::parse(element))
                return std::nullopt;
        out.elements = std::move(*elements);
        return out;
    }
    auto parsed = json::parse(start);
    if (!parsed)
        return std::nullopt;
    out.document = std::move(*parsed);
    return out;
}

// Appends to `out` without clearing it, and adds nothing when neither member is set.
void write_compact(const JsonResponse& json, std::string& out) {
    if (!json.elements) {
        if (json.document)
            json::write_to(out, *json.document);
        return;
    }
    out += '[';
    bool first = true;
    for (std::string_view element : *json.elements) {
        if (!first)
            out += ',';
        first = false;
        // Elements are parsed and written anew rather than copied, since their held text keeps its
        // original inner white space.
        json::write_to(out, parse_element(element));
    }
    out += ']';
}

} // namespace tavrel::answer
