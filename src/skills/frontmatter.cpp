// Splitting SKILL.md, checking its frontmatter through yaml-cpp, and writing it back as YAML.
#include "skills/frontmatter.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <unordered_map>
#include <utility>
#include <vector>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "codec/ascii.hpp"
#include "codec/utf8.hpp"

namespace tavrel::skills {

namespace json = codec::json;

std::string_view category_id(Category category) {
    return codec::enum_text(category);
}

std::optional<Category> parse_category(std::string_view text) {
    std::size_t skip = 0;
    while (skip < text.size() && (codec::ascii::is_digit(text[skip]) || text[skip] == '-'))
        ++skip;
    return codec::enum_from_text<Category>(text.substr(skip));
}

// ---------------------------------------------------------------------------------------------
// What a YAML scalar means. yaml-cpp tells plain scalars ("?") from quoted and block ones ("!")
// and keeps explicit tags; the types of plain scalars are those of the YAML 1.2 core schema.

namespace {

enum class ScalarType : std::uint8_t { Null, Bool, Int, Float, String };

bool all_of_class(std::string_view text, std::string_view allowed) {
    return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

bool is_core_int(std::string_view text) {
    if (text.starts_with("0o"))
        return all_of_class(text.substr(2), "01234567");
    if (text.starts_with("0x"))
        return all_of_class(text.substr(2), "0123456789abcdefABCDEF");
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    return all_of_class(text, "0123456789");
}

bool is_core_float(std::string_view text) {
    if (text == ".nan" || text == ".NaN" || text == ".NAN")
        return true;
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    if (text == ".inf" || text == ".Inf" || text == ".INF")
        return true;
    std::size_t at = 0;
    auto digits = [&] {
        const std::size_t start = at;
        while (at < text.size() && codec::ascii::is_digit(text[at]))
            ++at;
        return at - start;
    };
    const std::size_t whole = digits();
    std::size_t fraction = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        fraction = digits();
    } else if (whole == 0) {
        return false;
    }
    if (whole == 0 && fraction == 0)
        return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '-' || text[at] == '+'))
            ++at;
        if (digits() == 0)
            return false;
    }
    return at == text.size();
}

// The text of a scalar. The library decodes the escapes \N and \_ to the lone bytes 0x85 and 0xA0
// where U+0085 and U+00A0 are meant; the input being UTF-8, a byte that starts no well-formed
// sequence can only have come from one of them.
std::string text_of(const YAML::Node& node) {
    const std::string& raw = node.Scalar();
    if (codec::utf8::is_valid(raw))
        return raw;
    std::string out;
    out.reserve(raw.size() + 8);
    for (std::size_t at = 0; at < raw.size();) {
        const auto byte = static_cast<unsigned char>(raw[at]);
        const std::size_t length = byte < 0x80 ? 1 : codec::utf8::sequence_length(raw, at);
        if (length == 0) {
            if (byte == 0x85 || byte == 0xA0)
                out += '\xC2';
            out += raw[at++];
            continue;
        }
        out.append(raw, at, length);
        at += length;
    }
    return out;
}

ScalarType plain_type(std::string_view text) {
    if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL")
        return ScalarType::Null;
    if (text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" ||
        text == "FALSE")
        return ScalarType::Bool;
    if (is_core_int(text))
        return ScalarType::Int;
    if (is_core_float(text))
        return ScalarType::Float;
    return ScalarType::String;
}

constexpr std::string_view k_core_tag = "tag:yaml.org,2002:";

// The type of a node that yaml-cpp reports as a scalar or as null.
ScalarType scalar_type(const YAML::Node& node) {
    if (node.IsNull())
        return ScalarType::Null;
    const std::string& tag = node.Tag();
    if (tag == "!")
        return ScalarType::String;
    if (tag.starts_with(k_core_tag)) {
        const std::string_view kind = std::string_view(tag).substr(k_core_tag.size());
        if (kind == "str")
            return ScalarType::String;
        if (kind == "null")
            return ScalarType::Null;
        if (kind == "bool")
            return ScalarType::Bool;
        if (kind == "int")
            return ScalarType::Int;
        if (kind == "float")
            return ScalarType::Float;
    }
    // Plain, or a tag of its own: the tag is looked through.
    return plain_type(node.Scalar());
}

std::string where(const YAML::Mark& mark) {
    if (mark.is_null())
        return {};
    return " at line " + std::to_string(mark.line + 1) + " column " +
           std::to_string(mark.column + 1);
}

std::string unexpected(const YAML::Node& node) {
    if (node.IsSequence())
        return "sequence";
    if (node.IsMap())
        return "map";
    switch (scalar_type(node)) {
    case ScalarType::Null:
        return "unit value";
    case ScalarType::Bool:
        return "boolean `" + text_of(node) + "`";
    case ScalarType::Int:
        return "integer `" + text_of(node) + "`";
    case ScalarType::Float:
        return "floating point `" + text_of(node) + "`";
    case ScalarType::String:
        return "string \"" + text_of(node) + "\"";
    }
    return "value";
}

std::string invalid_type(const YAML::Node& node, std::string_view expected) {
    return "invalid type: " + unexpected(node) + ", expected " + std::string(expected) +
           where(node.Mark());
}

bool is_string(const YAML::Node& node) {
    return node.IsScalar() && scalar_type(node) == ScalarType::String;
}

// The name a mapping's scalar or null key is kept under. Keys are told apart by it, not by their
// YAML: two keys that read as different nodes but are kept as one name (`~` and "null", the
// escapes "\N" and "\u0085") would be written as that name twice.
std::string key_name(const YAML::Node& key) {
    return key.IsNull() ? std::string("null") : text_of(key);
}

// A repeated key anywhere in the document makes it invalid, as two values for one name would be
// read as one.
std::optional<std::string> find_repeated_key(const YAML::Node& node, int depth = 0) {
    if (depth > 256)
        return "recursion limit exceeded" + where(node.Mark());
    if (node.IsSequence()) {
        for (const auto& item : node) {
            if (auto found = find_repeated_key(item, depth + 1))
                return found;
        }
    } else if (node.IsMap()) {
        std::set<std::string> seen;
        for (const auto& pair : node) {
            if (pair.first.IsScalar() || pair.first.IsNull()) {
                std::string name = key_name(pair.first);
                if (!seen.insert(name).second)
                    return "duplicate entry with key \"" + name + "\"" + where(pair.first.Mark());
            }
            if (auto found = find_repeated_key(pair.second, depth + 1))
                return found;
        }
    }
    return std::nullopt;
}

// The value of the string key `key` in a mapping, or an undefined node.
YAML::Node member(const YAML::Node& map, std::string_view key) {
    for (const auto& pair : map) {
        if (is_string(pair.first) && pair.first.Scalar() == key)
            return pair.second;
    }
    return YAML::Node(YAML::NodeType::Undefined);
}

bool absent_or_null(const YAML::Node& node) {
    return !node.IsDefined() || node.IsNull() ||
           (node.IsScalar() && scalar_type(node) == ScalarType::Null);
}

// An integer scalar's value, when it fits in 64 bits.
std::optional<std::uint64_t> unsigned_value(std::string_view text) {
    int base = 10;
    if (text.starts_with("+"))
        text.remove_prefix(1);
    if (text.starts_with("0o")) {
        base = 8;
        text.remove_prefix(2);
    } else if (text.starts_with("0x")) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The decimal digits of the number that `digits` (no sign, no prefix) spell in base 8 or 16.
// Several digits at a time into limbs of nine decimal digits: the frontmatter's size bounds the
// digits, and a digit at a time over all the limbs would be their square.
std::string decimal_digits(std::string_view digits, unsigned base) {
    constexpr std::uint64_t k_limb = 1'000'000'000;
    const std::size_t per_step = base == 16 ? 7 : 9;
    std::vector<std::uint64_t> limbs{0};
    for (std::size_t at = 0; at < digits.size(); at += per_step) {
        std::uint64_t scale = 1;
        std::uint64_t carry = 0;
        for (const char c : digits.substr(at, per_step)) {
            scale *= base;
            carry = carry * base + static_cast<std::uint64_t>(codec::utf8::hex_value(c));
        }
        for (std::uint64_t& limb : limbs) {
            const std::uint64_t value = limb * scale + carry;
            limb = value % k_limb;
            carry = value / k_limb;
        }
        for (; carry != 0; carry /= k_limb)
            limbs.push_back(carry % k_limb);
    }
    std::string out = std::to_string(limbs.back());
    for (auto limb = std::next(limbs.rbegin()); limb != limbs.rend(); ++limb) {
        const std::string part = std::to_string(*limb);
        out.append(9 - part.size(), '0').append(part);
    }
    return out;
}

// A core integer past 64 bits as the decimal text of a JSON number, which the writer gives back:
// the sign only when negative, no leading zeros, octal and hexadecimal turned decimal.
std::string integer_text(std::string_view text) {
    if (text.starts_with("0o"))
        return decimal_digits(text.substr(2), 8);
    if (text.starts_with("0x"))
        return decimal_digits(text.substr(2), 16);
    const bool negative = text.starts_with("-");
    if (negative || text.starts_with("+"))
        text.remove_prefix(1);
    const std::size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
    return (negative ? "-" : "") + std::string(text.substr(first));
}

// A core float's text as a JSON number ("+.5" is "0.5", "5." is "5.0", "01e3" is "1e3"), or none
// when it has neither point nor exponent (`!!float 5`). Infinity and not-a-number come not here.
std::optional<std::string> float_text(std::string_view text) {
    std::string out;
    if (text.starts_with("-"))
        out += '-';
    if (text.starts_with("-") || text.starts_with("+"))
        text.remove_prefix(1);
    const std::size_t whole_end = std::min(text.find_first_not_of("0123456789"), text.size());
    std::string_view rest = text.substr(whole_end);
    if (rest.empty())
        return std::nullopt;
    const std::string_view whole = text.substr(0, whole_end);
    const std::size_t first = whole.find_first_not_of('0');
    out += first == std::string_view::npos ? std::string_view("0") : whole.substr(first);
    if (rest.starts_with(".")) {
        const std::size_t fraction_end =
            std::min(rest.find_first_not_of("0123456789", 1), rest.size());
        out += '.';
        out += fraction_end == 1 ? std::string_view("0") : rest.substr(1, fraction_end - 1);
        rest.remove_prefix(fraction_end);
    }
    out += rest;
    return out;
}

// "`abc` is not a !!int", for a scalar whose tag names a type its text is not of.
std::string not_of_its_tag(const YAML::Node& node, std::string_view type) {
    return "`" + text_of(node) + "` is not a !!" + std::string(type) + where(node.Mark());
}

tl::expected<json::Value, std::string> to_json_value(const YAML::Node& node, int depth = 0) {
    if (depth > 256)
        return tl::unexpected("recursion limit exceeded" + where(node.Mark()));
    if (node.IsSequence()) {
        json::Array out;
        for (const auto& item : node) {
            auto value = to_json_value(item, depth + 1);
            if (!value)
                return value;
            out.push_back(std::move(*value));
        }
        return json::Value(std::move(out));
    }
    if (node.IsMap()) {
        json::Object out;
        for (const auto& pair : node) {
            if (!pair.first.IsScalar() && !pair.first.IsNull())
                return tl::unexpected("mapping keys must be scalars" + where(pair.first.Mark()));
            auto value = to_json_value(pair.second, depth + 1);
            if (!value)
                return value;
            out.append(key_name(pair.first), std::move(*value));
        }
        return json::Value(std::move(out));
    }
    const std::string text = node.IsNull() ? std::string() : text_of(node);
    // A tag of YAML's own names the type; a text not of that type would be read as some other
    // value and written back as that.
    const ScalarType type = scalar_type(node);
    if (!node.IsNull() && type != ScalarType::String && plain_type(text) != type &&
        !(type == ScalarType::Float && plain_type(text) == ScalarType::Int)) {
        static constexpr std::string_view k_names[] = {"null", "bool", "int", "float", "str"};
        return tl::unexpected(not_of_its_tag(node, k_names[static_cast<int>(type)]));
    }
    switch (type) {
    case ScalarType::Null:
        return json::Value(nullptr);
    case ScalarType::Bool:
        return json::Value(text == "true" || text == "True" || text == "TRUE");
    case ScalarType::Int: {
        if (!text.empty() && text.front() == '-') {
            std::int64_t value = 0;
            const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (ec == std::errc() && ptr == text.data() + text.size())
                return json::Value(static_cast<long long>(value));
        } else if (auto value = unsigned_value(text)) {
            return json::Value(static_cast<unsigned long long>(*value));
        }
        // Past 64 bits: the number keeps its digits, which a double would round.
        std::string digits = integer_text(text);
        const double value = std::strtod(digits.c_str(), nullptr);
        return json::Value(json::FloatNumber(value, digits));
    }
    case ScalarType::Float: {
        std::string_view t = text;
        const bool negative = t.starts_with("-");
        if (t.starts_with("-") || t.starts_with("+"))
            t.remove_prefix(1);
        if (t == ".nan" || t == ".NaN" || t == ".NAN")
            return json::Value(std::numeric_limits<double>::quiet_NaN());
        if (t == ".inf" || t == ".Inf" || t == ".INF")
            return json::Value(negative ? -HUGE_VAL : HUGE_VAL);
        const double value = std::strtod(text.c_str(), nullptr);
        // The text as written where the double's own spelling would differ: more digits than
        // a double holds, or a number past its range, come back as they were.
        if (auto written = float_text(text)) {
            std::string spelled;
            json::write_double(spelled, value);
            if (spelled != *written)
                return json::Value(json::FloatNumber(value, *written));
        }
        return json::Value(value);
    }
    case ScalarType::String:
        return json::Value(text);
    }
    return json::Value(text);
}

tl::expected<std::vector<std::string>, std::string> string_list(const YAML::Node& node) {
    std::vector<std::string> out;
    if (absent_or_null(node))
        return out;
    if (!node.IsSequence())
        return tl::unexpected(invalid_type(node, "a sequence"));
    for (const auto& item : node) {
        if (!is_string(item))
            return tl::unexpected(invalid_type(item, "a string"));
        out.push_back(text_of(item));
    }
    return out;
}

std::string category_variants_text() {
    std::string out;
    for (std::size_t i = 0; i < std::size(k_categories); ++i) {
        out += i == 0 ? "" : ", ";
        out += "`" + std::string(category_id(k_categories[i])) + "`";
    }
    return out;
}

// Whether a node's tag says more than the value read from it: neither a non-specific tag (what
// plain and quoted scalars carry) nor one of YAML's own of the node's kind, which is its type.
bool keeps_tag(const YAML::Node& node) {
    const std::string& tag = node.Tag();
    if (tag.empty() || tag == "?" || tag == "!")
        return false;
    if (!tag.starts_with(k_core_tag))
        return true;
    const std::string_view kind = std::string_view(tag).substr(k_core_tag.size());
    if (node.IsMap())
        return kind != "map";
    if (node.IsSequence())
        return kind != "seq";
    return kind != "str" && kind != "null" && kind != "bool" && kind != "int" && kind != "float";
}

// A name as a step of a JSON pointer: "~" as "~0", "/" as "~1".
std::string pointer_step(std::string_view name) {
    std::string out;
    for (const char c : name) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

// Every tag to keep, by the pointer of its node. Keys are names here, so a key's tag would be
// lost: it is refused. A stack of its own: the nesting is the file's.
tl::expected<std::map<std::string, std::string>, std::string> read_tags(const YAML::Node& root) {
    std::map<std::string, std::string> tags;
    std::vector<std::pair<YAML::Node, std::string>> pending{{root, ""}};
    while (!pending.empty()) {
        auto [node, pointer] = std::move(pending.back());
        pending.pop_back();
        if (keeps_tag(node))
            tags.insert_or_assign(pointer, node.Tag());
        if (node.IsMap()) {
            for (const auto& pair : node) {
                if (keeps_tag(pair.first))
                    return tl::unexpected("invalid type: a key tagged " + pair.first.Tag() +
                                          ", expected a string key" + where(pair.first.Mark()));
                pending.emplace_back(pair.second,
                                     pointer + "/" + pointer_step(key_name(pair.first)));
            }
        } else if (node.IsSequence()) {
            std::size_t index = 0;
            for (const auto& item : node)
                pending.emplace_back(item, pointer + "/" + std::to_string(index++));
        }
    }
    return tags;
}

// Step 11: the whole mapping as the record, each member with its type.
tl::expected<Frontmatter, std::string> read_record(const YAML::Node& root) {
    Frontmatter out;
    for (const auto& pair : root) {
        if (!is_string(pair.first)) {
            if (pair.first.IsScalar() || pair.first.IsNull())
                return tl::unexpected(invalid_type(pair.first, "a string key"));
            return tl::unexpected("mapping keys must be strings" + where(pair.first.Mark()));
        }
        const std::string key = text_of(pair.first);
        const YAML::Node& value = pair.second;
        if (key == "name") {
            out.name = text_of(value);
        } else if (key == "description") {
            out.description = text_of(value);
        } else if (key == "category") {
            const auto category = codec::enum_from_text<Category>(text_of(value));
            if (!category) {
                return tl::unexpected("unknown variant `" + text_of(value) + "`, expected one of " +
                                      category_variants_text() + where(value.Mark()));
            }
            out.category = *category;
        } else if (key == "version") {
            out.version = static_cast<std::uint32_t>(*unsigned_value(value.Scalar()));
        } else if (key == "compatibility") {
            if (absent_or_null(value))
                out.compatibility.reset();
            else if (!is_string(value))
                return tl::unexpected(invalid_type(value, "a string"));
            else
                out.compatibility = text_of(value);
        } else if (key == "activation" || key == "tools") {
            auto list = string_list(value);
            if (!list)
                return tl::unexpected(std::move(list.error()));
            (key == "tools" ? out.tools : out.activation) = std::move(*list);
        } else {
            auto converted = to_json_value(value);
            if (!converted)
                return tl::unexpected(std::move(converted.error()));
            out.extra.insert_or_assign(key, std::move(*converted));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Bounds. The frontmatter is a user's file: before any node is built, its size, its nesting, its
// document count and the number of nodes it stands for are checked on the parser's events alone.

constexpr std::size_t k_max_yaml_bytes = 64 * 1024;
constexpr std::size_t k_max_depth = 64;
// Nodes once every alias is counted as a copy of what it names: the library shares an aliased
// node, so a few hundred bytes of aliases of aliases are billions of nodes to every walk over
// them.
constexpr std::uint64_t k_max_nodes = 100'000;

class ShapeCheck final : public YAML::EventHandler {
  public:
    std::optional<std::string> refusal;

    void OnDocumentStart(const YAML::Mark&) override {
        m_sizes.clear();
        m_open.clear();
    }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override { leaf(mark, anchor); }
    void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  const std::string&) override {
        leaf(mark, anchor);
    }
    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        for (const Open& open : m_open) {
            if (open.anchor == anchor && anchor != YAML::NullAnchor)
                return refuse("an alias inside the node it names", mark);
        }
        const auto size = m_sizes.find(anchor);
        add(size == m_sizes.end() ? 1 : size->second, mark);
    }
    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        open(mark, anchor);
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        open(mark, anchor);
    }
    void OnMapEnd() override { close(); }

  private:
    struct Open {
        YAML::anchor_t anchor;
        std::uint64_t nodes_before;
    };

    void refuse(std::string why, const YAML::Mark& mark) {
        if (!refusal)
            refusal = std::move(why) + where(mark);
    }
    void add(std::uint64_t nodes, const YAML::Mark& mark) {
        m_nodes = std::min(m_nodes + nodes, k_max_nodes + 1);
        if (m_nodes > k_max_nodes) {
            refuse("more than " + std::to_string(k_max_nodes) + " nodes once aliases are expanded",
                   mark);
        }
    }
    void leaf(const YAML::Mark& mark, YAML::anchor_t anchor) {
        add(1, mark);
        if (anchor != YAML::NullAnchor)
            m_sizes[anchor] = 1;
    }
    void open(const YAML::Mark& mark, YAML::anchor_t anchor) {
        m_open.push_back({anchor, m_nodes});
        add(1, mark);
        if (m_open.size() > k_max_depth)
            refuse("nesting deeper than " + std::to_string(k_max_depth) + " levels", mark);
    }
    void close() {
        if (m_open.empty())
            return;
        const Open done = m_open.back();
        m_open.pop_back();
        if (done.anchor != YAML::NullAnchor)
            m_sizes[done.anchor] = m_nodes - done.nodes_before;
    }

    std::uint64_t m_nodes = 0;
    std::map<YAML::anchor_t, std::uint64_t> m_sizes;
    std::vector<Open> m_open;
};

// Where the text holds a byte that starts no UTF-8 sequence, or nothing. A YAML stream is text
// (and the library would pass such a byte through into the values, to be written back as a file
// no reader takes).
std::optional<std::string> not_utf8(std::string_view yaml) {
    // The column counts characters, as an editor shows them.
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t at = 0; at < yaml.size(); ++column) {
        const auto byte = static_cast<unsigned char>(yaml[at]);
        const std::size_t length = byte < 0x80 ? 1 : codec::utf8::sequence_length(yaml, at);
        if (length == 0)
            return "invalid UTF-8 at line " + std::to_string(line) + " column " +
                   std::to_string(column);
        if (byte == '\n') {
            ++line;
            column = 0;
        }
        at += length;
    }
    return std::nullopt;
}

// Why the text is refused before it is built into nodes, or nothing. The parser is asked for two
// documents at most: a stray flow entry between documents makes it answer an empty document
// again and again without ever reaching the end of its input.
std::optional<std::string> bounded_shape(const std::string& yaml) {
    if (yaml.size() > k_max_yaml_bytes)
        return "frontmatter is larger than " + std::to_string(k_max_yaml_bytes) + " bytes";
    std::istringstream in(yaml);
    ShapeCheck shape;
    try {
        YAML::Parser parser(in);
        int documents = 0;
        while (documents < 2 && parser.HandleNextDocument(shape) && !shape.refusal)
            ++documents;
        if (shape.refusal)
            return shape.refusal;
        if (documents > 1)
            return "deserializing from YAML containing more than one document is not supported";
    } catch (const YAML::Exception& e) {
        return e.msg + where(e.mark);
    }
    return std::nullopt;
}

json::Value strings_value(const std::vector<std::string>& texts) {
    json::Array out;
    for (const auto& text : texts)
        out.push_back(json::Value(text));
    return json::Value(std::move(out));
}

// The frontmatter as the one mapping it is written as, in its order.
json::Object document_of(const Frontmatter& frontmatter) {
    json::Object doc;
    doc.append("name", json::Value(frontmatter.name));
    doc.append("description", json::Value(frontmatter.description));
    doc.append("category", json::Value(category_id(frontmatter.category)));
    doc.append("version", json::Value(frontmatter.version));
    if (frontmatter.compatibility)
        doc.append("compatibility", json::Value(*frontmatter.compatibility));
    if (!frontmatter.activation.empty())
        doc.append("activation", strings_value(frontmatter.activation));
    if (!frontmatter.tools.empty())
        doc.append("tools", strings_value(frontmatter.tools));
    for (const auto& [key, value] : frontmatter.extra)
        doc.append(key, value);
    return doc;
}

// The value of `doc` at a non-empty JSON pointer, or null when nothing stands there.
const json::Value* value_at(const json::Object& doc, std::string_view pointer) {
    const json::Value* at = nullptr;
    while (!pointer.empty()) {
        pointer.remove_prefix(1);
        const std::string_view raw = pointer.substr(0, pointer.find('/'));
        pointer.remove_prefix(raw.size());
        std::string step;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '~' && i + 1 < raw.size()) {
                step += raw[++i] == '1' ? '/' : '~';
                continue;
            }
            step += raw[i];
        }
        if (at == nullptr) {
            at = doc.find(step);
        } else if (at->is_object()) {
            at = at->as_object().find(step);
        } else if (at->is_array()) {
            std::size_t index = 0;
            const auto [end, ec] = std::from_chars(step.data(), step.data() + step.size(), index);
            const bool read = ec == std::errc() && end == step.data() + step.size();
            at = read && index < at->as_array().size() ? &at->as_array()[index] : nullptr;
        } else {
            at = nullptr;
        }
        if (at == nullptr)
            return nullptr;
    }
    return at;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Parsing

SkillResult<Skill> parse_skill_md(std::string_view dir_name, std::string_view content) {
    const std::string skill(dir_name);
    if (content.starts_with("\xEF\xBB\xBF"))
        content.remove_prefix(3);
    if (!content.starts_with("---"))
        return skill_fail(SkillError::missing_frontmatter(skill));
    std::size_t at = 3;
    while (at < content.size() && content[at] == '\r')
        ++at;
    if (at < content.size() && content[at] == '\n')
        ++at;
    const std::string_view rest = content.substr(at);

    std::optional<std::size_t> closing;
    for (std::size_t line = 0; line < rest.size();) {
        const std::size_t newline = rest.find('\n', line);
        const std::size_t end = newline == std::string_view::npos ? rest.size() : newline + 1;
        std::string_view text = rest.substr(line, end - line);
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
            text.remove_suffix(1);
        if (text == "---") {
            closing = line;
            break;
        }
        line = end;
    }
    if (!closing)
        return skill_fail(SkillError::missing_frontmatter(skill));
    const std::string yaml(rest.substr(0, *closing));
    const std::size_t body_start = rest.find('\n', *closing);
    const std::string body = body_start == std::string_view::npos
                                 ? std::string()
                                 : std::string(rest.substr(body_start + 1));

    if (auto refused = not_utf8(yaml))
        return skill_fail(SkillError::invalid_yaml(skill, std::move(*refused)));
    if (auto refused = bounded_shape(yaml))
        return skill_fail(SkillError::invalid_yaml(skill, std::move(*refused)));
    YAML::Node root;
    try {
        root = YAML::Load(yaml);
    } catch (const YAML::Exception& e) {
        return skill_fail(SkillError::invalid_yaml(skill, e.msg + where(e.mark)));
    }
    if (auto repeated = find_repeated_key(root))
        return skill_fail(SkillError::invalid_yaml(skill, *repeated));
    if (!root.IsMap()) {
        return skill_fail(
            SkillError::invalid_field_type(skill, "<root>", "frontmatter must be a YAML mapping"));
    }
    for (const char* key : {"name", "description", "category"}) {
        const YAML::Node value = member(root, key);
        if (absent_or_null(value))
            return skill_fail(SkillError::missing_required_field(skill, key));
        if (!is_string(value))
            return skill_fail(SkillError::invalid_field_type(skill, key, "expected a string"));
    }
    const YAML::Node version = member(root, "version");
    if (absent_or_null(version))
        return skill_fail(SkillError::missing_required_field(skill, "version"));
    const bool version_ok = version.IsScalar() && scalar_type(version) == ScalarType::Int &&
                            !version.Scalar().starts_with("-") &&
                            unsigned_value(version.Scalar()).value_or(1ULL << 33) <=
                                std::numeric_limits<std::uint32_t>::max();
    if (!version_ok) {
        return skill_fail(SkillError::invalid_field_type(
            skill, "version", "expected a non-negative integer that fits in u32"));
    }
    const std::string category_text = text_of(member(root, "category"));
    if (!parse_category(category_text))
        return skill_fail(SkillError::unknown_category(skill, category_text));
    auto record = read_record(root);
    if (!record)
        return skill_fail(SkillError::invalid_yaml(skill, std::move(record.error())));
    auto tags = read_tags(root);
    if (!tags)
        return skill_fail(SkillError::invalid_yaml(skill, std::move(tags.error())));
    record->tags = std::move(*tags);
    // A tag on what is not written back (an empty list, a null compatibility) would be lost.
    const json::Object written = document_of(*record);
    for (const auto& [pointer, tag] : record->tags) {
        if (!pointer.empty() && value_at(written, pointer) == nullptr)
            return skill_fail(SkillError::invalid_yaml(skill, "the tag " + tag + " at " + pointer +
                                                                  " is on a value left out"));
    }
    if (record->name != dir_name) {
        return skill_fail(SkillError::invalid_field_type(
            skill, "name",
            "must match the containing directory `" + skill + "`, got `" + record->name + "`"));
    }
    return Skill{std::move(*record), body};
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// U+0080 to U+009F, the C1 controls, which YAML lets stand only escaped.
bool is_c1_control(std::string_view at) {
    return at.size() >= 2 && static_cast<unsigned char>(at[0]) == 0xC2 &&
           static_cast<unsigned char>(at[1]) >= 0x80 && static_cast<unsigned char>(at[1]) <= 0x9F;
}

// U+FFFE and U+FFFF, which YAML's printable set leaves out.
bool is_noncharacter(std::string_view at) {
    return at.starts_with("\xEF\xBF\xBE") || at.starts_with("\xEF\xBF\xBF");
}

// Whether the text holds a control character (a tab among them only with `tab_counts`) or one
// that reads as a line break or vanishes unless it is escaped: NEL, the Unicode line and paragraph
// separators, the byte-order mark.
bool has_unprintable(std::string_view text, bool tab_counts) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && (tab_counts || c != '\t')) || c == 0x7F)
            return true;
        const std::string_view at = text.substr(i);
        if (is_c1_control(at) || at.starts_with("\xE2\x80\xA8") || at.starts_with("\xE2\x80\xA9") ||
            at.starts_with("\xEF\xBB\xBF") || is_noncharacter(at))
            return true;
    }
    return false;
}

// Digits of `allowed` with '_' among them, at least one byte, from `at` on; moves `at` past them.
bool digits_run(std::string_view text, std::size_t& at, std::string_view allowed) {
    const std::size_t start = at;
    while (at < text.size() &&
           (allowed.find(text[at]) != std::string_view::npos || text[at] == '_'))
        ++at;
    return at > start;
}

constexpr std::string_view k_decimal = "0123456789";

// `(:[0-5]?[0-9])+` from `at`: the base-60 parts YAML 1.1 reads in "1:20" and "60:00".
bool sexagesimal_parts(std::string_view text, std::size_t& at) {
    bool any = false;
    while (at < text.size() && text[at] == ':') {
        ++at;
        const std::size_t start = at;
        while (at < text.size() && at - start < 2 && text[at] >= '0' && text[at] <= '9')
            ++at;
        if (at == start || (at - start == 2 && text[start] > '5'))
            return false;
        any = true;
    }
    return any;
}

bool yaml11_int(std::string_view text) {
    if (text.starts_with('-') || text.starts_with('+'))
        text.remove_prefix(1);
    std::size_t at = 0;
    if (text.starts_with("0b"))
        return (at = 2, digits_run(text, at, "01")) && at == text.size();
    if (text.starts_with("0x"))
        return (at = 2, digits_run(text, at, "0123456789abcdefABCDEF")) && at == text.size();
    if (text == "0")
        return true;
    if (text.starts_with('0'))
        return (at = 1, digits_run(text, at, "01234567")) && at == text.size();
    if (text.empty() || text.front() < '1' || text.front() > '9')
        return false;
    digits_run(text, at, k_decimal);
    return at == text.size() || (sexagesimal_parts(text, at) && at == text.size());
}

// `[eE][-+][0-9]+` to the end, or nothing at all.
bool exponent_to_end(std::string_view text, std::size_t at) {
    if (at == text.size())
        return true;
    if ((text[at] != 'e' && text[at] != 'E') || at + 2 > text.size() ||
        (text[at + 1] != '-' && text[at + 1] != '+'))
        return false;
    at += 2;
    return all_of_class(text.substr(at), k_decimal) && at < text.size();
}

bool yaml11_float(std::string_view text) {
    static constexpr std::string_view k_special[] = {".inf", ".Inf", ".INF",
                                                     ".nan", ".NaN", ".NAN"};
    std::string_view unsigned_text = text;
    if (unsigned_text.starts_with('-') || unsigned_text.starts_with('+'))
        unsigned_text.remove_prefix(1);
    for (std::string_view special : k_special) {
        if (unsigned_text == special)
            return true;
    }
    std::size_t at = 0;
    digits_run(unsigned_text, at, k_decimal);
    const bool whole = at > 0;
    if (whole && at < unsigned_text.size() && unsigned_text[at] == ':') {
        if (!sexagesimal_parts(unsigned_text, at) || at == unsigned_text.size() ||
            unsigned_text[at] != '.')
            return false;
        ++at;
        digits_run(unsigned_text, at, k_decimal);
        return at == unsigned_text.size();
    }
    if (at == unsigned_text.size() || unsigned_text[at] != '.')
        return false;
    ++at;
    // The type's own pattern lets dots follow ("1.2.3"); one of its readers only digits.
    const std::size_t fraction = at;
    while (at < unsigned_text.size() && ((unsigned_text[at] >= '0' && unsigned_text[at] <= '9') ||
                                         unsigned_text[at] == '.' || unsigned_text[at] == '_'))
        ++at;
    return (whole || at > fraction) && exponent_to_end(unsigned_text, at);
}

// `n` decimal digits at `at` (between `least` and `most` of them); moves `at` past them.
bool digits_between(std::string_view text, std::size_t& at, std::size_t least, std::size_t most) {
    const std::size_t start = at;
    while (at < text.size() && at - start < most && text[at] >= '0' && text[at] <= '9')
        ++at;
    return at - start >= least;
}

bool yaml11_timestamp(std::string_view text) {
    std::size_t at = 0;
    if (!digits_between(text, at, 4, 4) || at == text.size() || text[at++] != '-')
        return false;
    const std::size_t month = at;
    if (!digits_between(text, at, 1, 2) || at == text.size() || text[at++] != '-')
        return false;
    const std::size_t day = at;
    if (!digits_between(text, at, 1, 2))
        return false;
    if (at == text.size())
        return day - month == 3 && at - day == 2; // the date alone: YYYY-MM-DD
    if (text[at] == 'T' || text[at] == 't')
        ++at;
    else if (text[at] == ' ' || text[at] == '\t')
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
    else
        return false;
    if (!digits_between(text, at, 1, 2))
        return false;
    for (int part = 0; part < 2; ++part) {
        if (at == text.size() || text[at++] != ':' || !digits_between(text, at, 2, 2))
            return false;
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        digits_between(text, at, 0, text.size());
    }
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    if (at == text.size())
        return true;
    if (text[at] == 'Z')
        return at + 1 == text.size();
    if (text[at] != '-' && text[at] != '+')
        return false;
    ++at;
    if (!digits_between(text, at, 1, 2))
        return false;
    if (at < text.size() && text[at] == ':') {
        ++at;
        if (!digits_between(text, at, 2, 2))
            return false;
    }
    return at == text.size();
}

// Whether a YAML 1.1 reader gives the plain text a type other than string: its booleans, nulls,
// base-2/8/16/60 integers, floats, timestamps, and the merge and value keys. The core schema this
// file is read by types fewer, but what is written here is read by older readers too.
bool is_yaml11_typed(std::string_view text) {
    static constexpr std::string_view k_words[] = {
        "y",    "Y",    "yes",  "Yes",   "YES",   "n",     "N",  "no", "No", "NO",
        "true", "True", "TRUE", "false", "False", "FALSE", "on", "On", "ON", "off",
        "Off",  "OFF",  "~",    "null",  "Null",  "NULL",  "=",  "<<"};
    for (std::string_view word : k_words) {
        if (text == word)
            return true;
    }
    return yaml11_int(text) || yaml11_float(text) || yaml11_timestamp(text);
}

bool needs_quotes(std::string_view text) {
    if (text.empty() || plain_type(text) != ScalarType::String || is_yaml11_typed(text))
        return true;
    static constexpr std::string_view k_indicators = "-?:,[]{}#&*!|>'\"%@`";
    if (k_indicators.find(text.front()) != std::string_view::npos || text.front() == ' ')
        return true;
    if (text.back() == ' ' || text.back() == ':')
        return true;
    // At the start of a line, "--- " and "... " mark a document's start and end.
    if (text.starts_with("---") || text.starts_with("..."))
        return true;
    if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos)
        return true;
    return has_unprintable(text, true);
}

// How a double-quoted text spells what needs an escape: the block form's few escapes and \x for
// the rest, or the compact form's shortest escape of each character (a tab as it is).
enum class Escapes : std::uint8_t { Few, Shortest };

// The escape of a character that has a short one in the chosen spelling; null for the others.
const char* short_escape(unsigned char c, Escapes escapes) {
    switch (c) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\n':
        return "\\n";
    case '\t':
        return escapes == Escapes::Few ? "\\t" : nullptr;
    case '\r':
        return "\\r";
    default:
        break;
    }
    if (escapes == Escapes::Few)
        return nullptr;
    switch (c) {
    case '\0':
        return "\\0";
    case '\a':
        return "\\a";
    case '\b':
        return "\\b";
    case '\v':
        return "\\v";
    case '\f':
        return "\\f";
    case 0x1B:
        return "\\e";
    default:
        return nullptr;
    }
}

void write_double_quoted(std::string& out, std::string_view text, Escapes escapes) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::string_view at = text.substr(i);
        if (const char* escape = short_escape(c, escapes)) {
            out += escape;
        } else if (c != '\t' && (c < 0x20 || c == 0x7F)) {
            out += "\\x";
            out += k_hex[c >> 4];
            out += k_hex[c & 0xF];
        } else if (at.starts_with("\xC2\x85")) {
            // The block form keeps \x85; the compact one the shorter \N, the lone byte the library
            // makes of it mended by the reader.
            out += escapes == Escapes::Few ? "\\x85" : "\\N";
            i += 1;
        } else if (is_c1_control(at)) {
            out += "\\x";
            out += k_hex[static_cast<unsigned char>(at[1]) >> 4];
            out += k_hex[static_cast<unsigned char>(at[1]) & 0xF];
            i += 1;
        } else if (is_noncharacter(at)) {
            out += static_cast<unsigned char>(at[2]) == 0xBE ? "\\uFFFE" : "\\uFFFF";
            i += 2;
        } else if (at.starts_with("\xE2\x80\xA8")) {
            out += "\\L";
            i += 2;
        } else if (at.starts_with("\xE2\x80\xA9")) {
            out += "\\P";
            i += 2;
        } else if (at.starts_with("\xEF\xBB\xBF")) {
            out += "\\uFEFF";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void write_quoted(std::string& out, std::string_view text) {
    write_double_quoted(out, text, Escapes::Few);
}

void write_string(std::string& out, std::string_view text) {
    if (needs_quotes(text))
        write_quoted(out, text);
    else
        out += text;
}

// Whether a number's text, written plain, is read back as a float: one of YAML's floats, or an
// integer past 64 bits, which has no other form ("-0", a JSON float's text, would read as 0).
bool reads_as_float(std::string_view text) {
    switch (plain_type(text)) {
    case ScalarType::Float:
        return true;
    case ScalarType::Int: {
        std::int64_t ignored = 0;
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), ignored);
        return !unsigned_value(text) && ec == std::errc::result_out_of_range;
    }
    default:
        return false;
    }
}

void write_scalar(std::string& out, const json::Value& value) {
    switch (value.kind()) {
    case json::Kind::Null:
        out += "null";
        return;
    case json::Kind::Bool:
        out += value.as_bool() ? "true" : "false";
        return;
    case json::Kind::Int:
        out += std::to_string(value.as_int());
        return;
    case json::Kind::UInt:
        out += std::to_string(value.as_uint());
        return;
    case json::Kind::Float: {
        const double d = value.as_float();
        if (const std::string* text = value.as_float_number().text(); text && reads_as_float(*text))
            out += *text;
        else if (std::isnan(d))
            out += ".nan";
        else if (std::isinf(d))
            out += d < 0 ? "-.inf" : ".inf";
        else
            json::write_double(out, d);
        return;
    }
    case json::Kind::String:
        write_string(out, value.as_string());
        return;
    case json::Kind::Array:
        out += "[]";
        return;
    case json::Kind::Object:
        out += "{}";
        return;
    }
}

bool is_block(const json::Value& value) {
    return (value.is_array() && !value.as_array().empty()) ||
           (value.is_object() && !value.as_object().empty());
}

// The tags of a document's values as they are written ("!!binary", "!x"), by the value.
using WrittenTags = std::unordered_map<const json::Value*, std::string>;

// A tag's ASCII characters that a shorthand may hold: those of a URI but for `!` and the flow
// indicators.
bool fits_shorthand(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return codec::ascii::is_letter(c) || codec::ascii::is_digit(c) ||
               std::string_view("-#;/?:@&=+$_.~*'()%").find(c) != std::string_view::npos;
    });
}

// "!!binary" for one of YAML's own, "!x" for a local one, the verbatim "!<...>" otherwise.
std::string written_tag(std::string_view tag) {
    if (tag.starts_with(k_core_tag) && fits_shorthand(tag.substr(k_core_tag.size())))
        return "!!" + std::string(tag.substr(k_core_tag.size()));
    if (tag.starts_with("!") && fits_shorthand(tag.substr(1)))
        return std::string(tag);
    return "!<" + std::string(tag) + ">";
}

WrittenTags written_tags(const json::Object& doc, const std::map<std::string, std::string>& tags) {
    WrittenTags out;
    for (const auto& [pointer, tag] : tags) {
        if (const json::Value* value = pointer.empty() ? nullptr : value_at(doc, pointer))
            out.emplace(value, written_tag(tag));
    }
    return out;
}

// " !tag" before the value, when it has one.
void write_tag(std::string& out, const WrittenTags& tags, const json::Value& value) {
    if (const auto found = tags.find(&value); found != tags.end()) {
        out += ' ';
        out += found->second;
    }
}

void write_block(std::string& out, const json::Value& value, std::size_t indent,
                 const WrittenTags& tags);

// A key written longer than this is written as an explicit key ("? key" on a line of its own):
// the reader takes an implicit key of at most 1,024 bytes, anchor and quotes included.
constexpr std::size_t k_max_implicit_key = 1000;

// "key: value", or "key:" and the block below it; a long key as "? key" and ": value".
void write_member(std::string& out, std::string_view key, const json::Value& value,
                  std::size_t indent, const WrittenTags& tags) {
    std::string written;
    write_string(written, key);
    out.append(indent, ' ');
    if (written.size() > k_max_implicit_key) {
        out += "? ";
        out += written;
        out += '\n';
        out.append(indent, ' ');
    } else {
        out += written;
    }
    out += ':';
    write_tag(out, tags, value);
    if (is_block(value)) {
        out += '\n';
        write_block(out, value, indent + 2, tags);
    } else {
        out += ' ';
        write_scalar(out, value);
        out += '\n';
    }
}

void write_block(std::string& out, const json::Value& value, std::size_t indent,
                 const WrittenTags& tags) {
    if (value.is_object()) {
        for (const auto& m : value.as_object())
            write_member(out, m.key, m.value, indent, tags);
        return;
    }
    for (const auto& item : value.as_array()) {
        out.append(indent, ' ');
        out += '-';
        write_tag(out, tags, item);
        if (is_block(item)) {
            out += '\n';
            write_block(out, item, indent + 2, tags);
        } else {
            out += ' ';
            write_scalar(out, item);
            out += '\n';
        }
    }
}

// --- the compact form ----------------------------------------------------------------------------
// A frontmatter the reader takes may stand for far more text than it holds: aliases stand for
// copies, a flow collection deep down costs no indentation, an escape may be shorter than the
// line break it stands for. Written out block by block it may outgrow what the reader takes, so
// then it is written compact: collections in flow style, texts in their shortest quoting, and
// every repeated part written once with an anchor and then as an alias, where that is shorter.

// Plain in a flow collection: none of its indicators, nor what would end or split the text (the
// library takes a question mark there for an explicit key).
bool plain_in_flow(std::string_view text) {
    return !needs_quotes(text) && text.find_first_of(",[]{}:#?") == std::string_view::npos;
}

// Whether single quotes can hold the text: they know no escapes, and a line break in them folds.
bool fits_single_quotes(std::string_view text) {
    return !has_unprintable(text, false);
}

void write_single_quoted(std::string& out, std::string_view text) {
    out += '\'';
    for (char c : text) {
        if (c == '\'')
            out += '\'';
        out += c;
    }
    out += '\'';
}

// Double quotes with the shortest escape of each character; a tab stands as it is, the text being
// on one line.
void write_short_quoted(std::string& out, std::string_view text) {
    write_double_quoted(out, text, Escapes::Shortest);
}

void write_compact_string(std::string& out, std::string_view text) {
    if (plain_in_flow(text)) {
        out += text;
        return;
    }
    std::string doubled;
    write_short_quoted(doubled, text);
    if (fits_single_quotes(text)) {
        std::string single;
        write_single_quoted(single, text);
        if (single.size() < doubled.size()) {
            out += single;
            return;
        }
    }
    out += doubled;
}

// A literal block ("|1-" and the lines below, each after one space) holds a text of many lines
// in less than its escapes: an empty line costs its line break alone. Only texts of printable
// characters, tabs and line feeds; a line break of another kind would read as one.
bool fits_literal_block(std::string_view text) {
    if (text.find('\n') == std::string_view::npos)
        return false;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string_view::npos;
         end = text.find('\n', start)) {
        if (!fits_single_quotes(text.substr(start, end - start)))
            return false;
        start = end + 1;
    }
    return fits_single_quotes(text.substr(start));
}

void write_literal_block(std::string& out, std::string_view text) {
    // The indentation is given, so that lines that start with spaces stay as they are; every
    // line break the text ends with is kept, or none when it ends without one.
    out += text.ends_with('\n') ? "|1+\n" : "|1-\n";
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end - start);
        if (!line.empty()) {
            out += ' ';
            out += line;
        }
        out += '\n';
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
}

constexpr std::size_t k_size_cap = std::numeric_limits<std::size_t>::max() / 4;

std::size_t capped_sum(std::size_t a, std::size_t b) {
    return std::min(a + b, k_size_cap);
}

// The compact text of a document: its top-level members one a line, their values in flow style.
class CompactWriter {
  public:
    CompactWriter(const json::Object& doc, const WrittenTags& tags) : m_doc(doc), m_tags(tags) {
        for (const auto& member : m_doc) {
            (void)text_id(&member.key, member.key);
            (void)value_id(member.value);
        }
        std::set<int> seen;
        for (const auto& member : m_doc) {
            plan(id_of(&member.key), nullptr, seen);
            plan(id_of(&member.value), &member.value, seen);
        }
    }

    std::string text() {
        std::string out;
        m_visit = 0;
        m_defined.clear();
        for (const auto& member : m_doc) {
            std::string key;
            write_key(key, member.key);
            if (key.size() > k_max_implicit_key) {
                out += "? ";
                out += key;
                out += "\n:";
            } else {
                out += key;
                out += ':';
            }
            out += ' ';
            write_node(out, member.value, true);
            if (!out.ends_with('\n'))
                out += '\n';
        }
        return out;
    }

  private:
    // Identical texts and identical subtrees get one id, whatever their place.
    int text_id(const void* at, const std::string& text) {
        std::string written;
        write_compact_string(written, text);
        return scalar_id(at, std::move(written));
    }
    int scalar_id(const void* at, std::string written) {
        const std::size_t size = written.size();
        auto [found, fresh] = m_scalars.try_emplace(std::move(written), int(m_sizes.size()));
        if (fresh)
            m_sizes.push_back(size);
        m_ids[at] = found->second;
        return found->second;
    }
    // A tagged value is another value than the same one untagged: its tag is part of its text.
    int value_id(const json::Value& value) {
        const std::string* tag = tag_of(value);
        if (value.is_string()) {
            if (tag == nullptr)
                return text_id(&value, value.as_string());
            std::string written = *tag + ' ';
            write_compact_string(written, value.as_string());
            return scalar_id(&value, std::move(written));
        }
        std::vector<int> shape;
        std::size_t size = 2;
        if (tag != nullptr) {
            const int id = scalar_id(tag, *tag);
            shape.push_back(id);
            size = capped_sum(size, m_sizes[id] + 1);
        }
        if (value.is_array() && !value.as_array().empty()) {
            shape.push_back(-1);
            for (const json::Value& item : value.as_array()) {
                const int id = value_id(item);
                shape.push_back(id);
                size = capped_sum(size, m_sizes[id] + 1);
            }
        } else if (value.is_object() && !value.as_object().empty()) {
            shape.push_back(-2);
            for (const auto& member : value.as_object()) {
                const int key = text_id(&member.key, member.key);
                const int item = value_id(member.value);
                shape.push_back(key);
                shape.push_back(item);
                size = capped_sum(size, capped_sum(m_sizes[key], m_sizes[item] + 3));
            }
        } else {
            std::string written = tag != nullptr ? *tag + ' ' : std::string();
            write_scalar(written, value);
            return scalar_id(&value, std::move(written));
        }
        auto [found, fresh] = m_collections.try_emplace(std::move(shape), int(m_sizes.size()));
        if (fresh)
            m_sizes.push_back(size);
        m_ids[&value] = found->second;
        return found->second;
    }
    int id_of(const void* at) const { return m_ids.at(at); }
    [[nodiscard]] const std::string* tag_of(const json::Value& value) const {
        const auto found = m_tags.find(&value);
        return found == m_tags.end() ? nullptr : &found->second;
    }

    // "a" to "Z", then two letters or digits, and so on.
    static std::string anchor_name(std::size_t index) {
        static constexpr char k_letters[] =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::string name(1, k_letters[index % 52]);
        for (index /= 52; index > 0; index /= 62)
            name += k_letters[(index - 1) % 62];
        return name;
    }

    // In the order the text is written: whether each node is written as an alias of an earlier
    // copy, which costs its name and a star (and, the first time, the anchor besides).
    void plan(int id, const json::Value* value, std::set<int>& seen) {
        const std::size_t visit = m_alias_at.size();
        m_alias_at.push_back(false);
        if (seen.contains(id)) {
            const auto named = m_anchors.find(id);
            const std::string name =
                named != m_anchors.end() ? named->second : anchor_name(m_anchors.size());
            const std::size_t cost =
                named != m_anchors.end() ? name.size() + 1 : 2 * name.size() + 3;
            if (m_sizes[id] > cost) {
                m_alias_at[visit] = true;
                m_anchors.try_emplace(id, name);
                return;
            }
        }
        seen.insert(id);
        if (value == nullptr)
            return;
        if (value->is_array()) {
            for (const json::Value& item : value->as_array())
                plan(id_of(&item), &item, seen);
        } else if (value->is_object()) {
            for (const auto& member : value->as_object()) {
                plan(id_of(&member.key), nullptr, seen);
                plan(id_of(&member.value), &member.value, seen);
            }
        }
    }

    // The alias in place of the node, or its anchor (once) before it; whether it was an alias.
    bool write_reference(std::string& out, const void* at) {
        const int id = id_of(at);
        const auto named = m_anchors.find(id);
        if (m_alias_at[m_visit++]) {
            out += '*';
            out += named->second;
            return true;
        }
        if (named != m_anchors.end() && m_defined.insert(id).second) {
            out += '&';
            out += named->second;
            out += ' ';
        }
        return false;
    }

    void write_key(std::string& out, const std::string& key) {
        if (write_reference(out, &key)) {
            // "*a:" would read as the alias of "a:".
            out += ' ';
            return;
        }
        write_compact_string(out, key);
    }

    // `top`: the value of a top-level member, which may be a literal block.
    void write_node(std::string& out, const json::Value& value, bool top = false) {
        if (write_reference(out, &value))
            return;
        if (const std::string* tag = tag_of(value)) {
            out += *tag;
            out += ' ';
        }
        if (value.is_string()) {
            std::string quoted;
            write_compact_string(quoted, value.as_string());
            if (top && fits_literal_block(value.as_string())) {
                std::string literal;
                write_literal_block(literal, value.as_string());
                if (literal.size() < quoted.size() + 1) {
                    out += literal;
                    return;
                }
            }
            out += quoted;
        } else if (value.is_array() && !value.as_array().empty()) {
            out += '[';
            bool first = true;
            for (const json::Value& item : value.as_array()) {
                out += first ? "" : ",";
                first = false;
                write_node(out, item);
            }
            out += ']';
        } else if (value.is_object() && !value.as_object().empty()) {
            out += '{';
            bool first = true;
            for (const auto& member : value.as_object()) {
                out += first ? "" : ",";
                first = false;
                std::string key;
                write_key(key, member.key);
                if (key.size() > k_max_implicit_key)
                    out += "? ";
                out += key;
                out += key.size() > k_max_implicit_key ? " : " : ": ";
                write_node(out, member.value);
            }
            out += '}';
        } else {
            write_scalar(out, value);
        }
    }

    const json::Object& m_doc;
    const WrittenTags& m_tags;
    std::map<std::string, int> m_scalars;
    std::map<std::vector<int>, int> m_collections;
    std::unordered_map<const void*, int> m_ids;
    // The compact text's length of each id, capped.
    std::vector<std::size_t> m_sizes;
    std::vector<bool> m_alias_at;
    std::map<int, std::string> m_anchors;
    std::set<int> m_defined;
    std::size_t m_visit = 0;
};

} // namespace

std::string frontmatter_to_yaml(const Frontmatter& frontmatter) {
    const json::Object doc = document_of(frontmatter);
    const WrittenTags tags = written_tags(doc, frontmatter.tags);
    // The mapping's own tag stands on a line before it.
    const auto root = frontmatter.tags.find("");
    std::string out = root == frontmatter.tags.end() ? "" : written_tag(root->second) + "\n";
    const std::size_t head = out.size();
    for (const auto& member : doc)
        write_member(out, member.key, member.value, 0, tags);
    // The readable form when the reader takes it back; the compact one otherwise.
    if (out.size() <= k_max_yaml_bytes)
        return out;
    out.resize(head);
    return out + CompactWriter(doc, tags).text();
}

} // namespace tavrel::skills
