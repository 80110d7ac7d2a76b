// Decoders of the shared tool argument forms: priority text, base64, attachments, Structure items.
#include "executor/decoders.hpp"

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "core/call_stop.hpp"

namespace tavrel::executor {

namespace json = codec::json;

std::optional<std::string> json_value_to_string(const json::Value& value) {
    switch (value.kind()) {
    case json::Kind::Null:
        return std::nullopt;
    case json::Kind::String:
        return value.as_string();
    case json::Kind::Bool:
        return std::string(value.as_bool() ? "true" : "false");
    default:
        // Numbers, arrays and objects: their compact JSON text (floats keep their ".0").
        return json::write(value);
    }
}

namespace {

// ---------------------------------------------------------------------------------------------
// Base64.

constexpr std::uint8_t k_invalid = 0xFF;

using DecodeTable = std::array<std::uint8_t, 256>;

constexpr DecodeTable make_table(char c62, char c63) {
    DecodeTable t{};
    for (auto& v : t)
        v = k_invalid;
    for (int i = 0; i < 26; ++i) {
        t[static_cast<unsigned char>('A' + i)] = static_cast<std::uint8_t>(i);
        t[static_cast<unsigned char>('a' + i)] = static_cast<std::uint8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        t[static_cast<unsigned char>('0' + i)] = static_cast<std::uint8_t>(52 + i);
    t[static_cast<unsigned char>(c62)] = 62;
    t[static_cast<unsigned char>(c63)] = 63;
    return t;
}

constexpr DecodeTable k_standard = make_table('+', '/');
constexpr DecodeTable k_url_safe = make_table('-', '_');

std::string invalid_symbol(std::size_t offset, unsigned char byte) {
    return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

// Groups of four symbols; "=" only at the end of the final group, after at least two symbols,
// and exactly as much of it as an encoder writes. Faults are reported in text order: the first
// symbol that cannot stand where it is, then a lone final symbol, then the padding, then
// non-zero unused bits of the last symbol.
tl::expected<std::vector<std::uint8_t>, std::string> decode_with(std::string_view text,
                                                                 const DecodeTable& table) {
    const std::size_t n = text.size();
    std::vector<std::uint8_t> out;
    if (n == 0)
        return out;
    auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };

    const std::size_t last_start = n - (n % 4 == 0 ? 4 : n % 4);
    for (std::size_t i = 0; i < last_start; ++i) {
        if (table[byte_at(i)] == k_invalid)
            return tl::unexpected(invalid_symbol(i, byte_at(i)));
    }

    std::array<std::uint8_t, 4> morsels{};
    std::size_t symbols = 0;
    std::size_t padding = 0;
    std::size_t first_pad = 0;
    unsigned char last_symbol = 0;
    for (std::size_t k = 0; last_start + k < n; ++k) {
        unsigned char b = byte_at(last_start + k);
        if (b == '=') {
            if (k < 2)
                return tl::unexpected(invalid_symbol(last_start + k, b));
            if (padding == 0)
                first_pad = k;
            ++padding;
            continue;
        }
        if (padding > 0)
            return tl::unexpected(invalid_symbol(last_start + first_pad, '='));
        if (table[b] == k_invalid)
            return tl::unexpected(invalid_symbol(last_start + k, b));
        morsels[symbols++] = table[b];
        last_symbol = b;
    }
    if (symbols < 2)
        return tl::unexpected("Invalid input length: " + std::to_string(last_start + symbols));
    if ((symbols + padding) % 4 != 0)
        return tl::unexpected(std::string("Invalid padding"));
    // Unused low bits of the last symbol: 4 after two symbols, 2 after three.
    const std::uint8_t unused_mask = symbols == 2 ? 0x0F : symbols == 3 ? 0x03 : 0x00;
    if ((morsels[symbols - 1] & unused_mask) != 0)
        return tl::unexpected("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                              std::to_string(last_start + symbols - 1) + ".");

    out.reserve(last_start / 4 * 3 + 3);
    auto put_quad = [&](std::uint32_t quad, std::size_t bytes) {
        out.push_back(static_cast<std::uint8_t>(quad >> 16));
        if (bytes > 1)
            out.push_back(static_cast<std::uint8_t>((quad >> 8) & 0xFF));
        if (bytes > 2)
            out.push_back(static_cast<std::uint8_t>(quad & 0xFF));
    };
    for (std::size_t i = 0; i < last_start; i += 4) {
        std::uint32_t quad = (std::uint32_t{table[byte_at(i)]} << 18) |
                             (std::uint32_t{table[byte_at(i + 1)]} << 12) |
                             (std::uint32_t{table[byte_at(i + 2)]} << 6) |
                             std::uint32_t{table[byte_at(i + 3)]};
        put_quad(quad, 3);
    }
    std::uint32_t quad = 0;
    for (std::size_t k = 0; k < 4; ++k)
        quad = (quad << 6) | (k < symbols ? morsels[k] : 0);
    put_quad(quad, symbols - 1);
    return out;
}

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Length of the white-space character at the start of `s`, or 0.
std::size_t leading_space(std::string_view s) {
    if (s.empty())
        return 0;
    auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80)
        return is_white_space(b0) ? 1 : 0;
    auto cont = [&](std::size_t i) {
        return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
    };
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
        char32_t c = ((b0 & 0x1F) << 6) | (static_cast<unsigned char>(s[1]) & 0x3F);
        return is_white_space(c) ? 2 : 0;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
        char32_t c = ((b0 & 0x0F) << 12) | ((static_cast<unsigned char>(s[1]) & 0x3F) << 6) |
                     (static_cast<unsigned char>(s[2]) & 0x3F);
        return is_white_space(c) ? 3 : 0;
    }
    return 0;
}

// Length of the white-space character that ends `s`, or 0. Every White_Space character is at
// most three bytes long.
std::size_t trailing_space(std::string_view s) {
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        std::string_view tail = s.substr(s.size() - len);
        if ((static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80)
            continue; // a continuation byte: look one further back for the lead
        return leading_space(tail) == len ? len : 0;
    }
    return 0;
}

std::string_view trim_white_space(std::string_view s) {
    while (std::size_t len = leading_space(s))
        s.remove_prefix(len);
    while (std::size_t len = trailing_space(s))
        s.remove_suffix(len);
    return s;
}

// ---------------------------------------------------------------------------------------------
// Records with a second spelling of some member names.

// A copy of the object with each alias renamed in place, so the typed reader meets both
// spellings under one name (and reports "duplicate field" when both are given).
json::Value
with_aliases(const json::Value& value,
             std::initializer_list<std::pair<std::string_view, std::string_view>> aliases) {
    if (!value.is_object())
        return value;
    std::vector<json::Member> members;
    members.reserve(value.as_object().size());
    for (const auto& m : value.as_object()) {
        std::string key = m.key;
        for (const auto& [alias, name] : aliases) {
            if (key == alias)
                key = std::string(name);
        }
        members.push_back(json::Member{std::move(key), m.value});
    }
    return json::Value(json::Object(std::move(members)));
}

// The row item as written: the type may be missing.
struct RowItemArgs {
    std::string item_id;
    std::optional<std::string> item_type;
};

constexpr auto record_of(codec::Tag<RowItemArgs>) {
    return codec::record<RowItemArgs>("StructureRowItem",
                                      codec::field("item_id", &RowItemArgs::item_id),
                                      codec::field("item_type", &RowItemArgs::item_type));
}

codec::Decoded<core::StructureRowItem> read_row_item(const json::Value& value) {
    auto read = codec::from_json<RowItemArgs>(
        with_aliases(value, {{"itemId", "item_id"}, {"itemType", "item_type"}}));
    if (!read)
        return tl::unexpected(std::move(read.error()));
    return core::StructureRowItem{std::move(read->item_id), read->item_type.value_or("")};
}

// A string entry that holds the JSON text of an object, or nothing.
std::optional<json::Value> embedded_object(const json::Value& entry) {
    auto parsed = json::parse(entry.as_string());
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return std::move(*parsed);
}

} // namespace

tl::expected<std::vector<std::uint8_t>, std::string> decode_base64_standard(std::string_view text) {
    return decode_with(text, k_standard);
}

core::Result<std::vector<std::uint8_t>> decode_base64_lenient(std::string_view text) {
    std::string_view trimmed = trim_white_space(text);
    if (trimmed.size() > k_max_base64_chars) {
        return core::fail(core::CoreError::invalid_data(
            "base64 input too large (" + std::to_string(trimmed.size()) +
            " chars), max decoded size is " + std::to_string(k_max_decoded_bytes) + " bytes"));
    }
    if (auto standard = decode_with(trimmed, k_standard))
        return std::move(*standard);
    auto url_safe = decode_with(trimmed, k_url_safe);
    if (url_safe)
        return std::move(*url_safe);
    return core::fail(core::CoreError::invalid_data("invalid base64: " + url_safe.error()));
}

codec::Decoded<std::vector<AttachmentParam>> read_attachment_params(const json::Value& value) {
    // Kinds are named without their content: an attachment's text is file data, possibly
    // megabytes, and it must not end up in an error message.
    auto kind_name = [](const json::Value& v) -> std::string {
        if (v.is_string())
            return "string";
        return codec::JsonSource(v).unexpected();
    };
    // Every fault names the argument and the attachment as the tool's schema shows them, since
    // the reader's own words (a sequence, struct AttachmentParam) tell an agent nothing. No
    // fault carries a node: the argument is named here already.
    const auto fault = [](std::string where, std::string message) {
        return tl::unexpected(codec::DecodeError{"'attachments': " + where + message});
    };
    constexpr std::string_view k_attachment = "an object {fileData, filename}";
    if (!value.is_array()) {
        return fault("",
                     codec::invalid_type_message(kind_name(value), "a list of attachments, each " +
                                                                       std::string(k_attachment) +
                                                                       " or its JSON text"));
    }
    std::vector<AttachmentParam> out;
    out.reserve(value.as_array().size());
    for (std::size_t i = 0; i < value.as_array().size(); ++i) {
        const json::Value& element = value.as_array()[i];
        const std::string item = "item " + std::to_string(i + 1) + ": ";
        codec::Decoded<AttachmentParam> one = tl::unexpected(codec::DecodeError{});
        if (element.is_string()) {
            // The catalogue advertises the items as strings: take one holding the JSON text of
            // an attachment object.
            auto object = embedded_object(element);
            if (!object) {
                return fault(item,
                             codec::invalid_type_message("string", std::string(k_attachment) +
                                                                       " or the JSON text of one"));
            }
            one = codec::from_json<AttachmentParam>(*object);
        } else if (element.is_object() || element.is_array()) {
            one = codec::from_json<AttachmentParam>(element);
        } else {
            return fault(
                item, codec::invalid_type_message(kind_name(element), std::string(k_attachment)));
        }
        if (!one) {
            std::string message = std::move(one.error().message);
            const std::string_view internal = "struct AttachmentParam";
            if (const auto at = message.find(internal); at != std::string::npos)
                message.replace(at, internal.size(), "an attachment [fileData, filename]");
            return fault(item, std::move(message));
        }
        out.push_back(std::move(*one));
    }
    return out;
}

core::Result<core::StructureRowItem> parse_structure_row_item(const json::Value& entry) {
    if (entry.is_string()) {
        auto object = embedded_object(entry);
        if (!object)
            return core::StructureRowItem{entry.as_string(), ""};
        auto item = read_row_item(*object);
        if (!item) {
            return core::fail(core::CoreError::invalid_data("invalid structure row item JSON: " +
                                                            item.error().message));
        }
        return std::move(*item);
    }
    auto item = read_row_item(entry);
    if (!item) {
        return core::fail(
            core::CoreError::invalid_data("invalid structure row item: " + item.error().message));
    }
    return std::move(*item);
}

core::Result<core::StructureViewColumn> parse_structure_column_spec(const json::Value& entry) {
    if (entry.is_string()) {
        auto object = embedded_object(entry);
        if (!object)
            return core::StructureViewColumn{std::nullopt, entry.as_string(), std::nullopt,
                                             std::nullopt};
        auto column = codec::from_json<core::StructureViewColumn>(*object);
        if (!column) {
            return core::fail(core::CoreError::invalid_data("invalid structure column spec JSON: " +
                                                            column.error().message));
        }
        return std::move(*column);
    }
    auto column = codec::from_json<core::StructureViewColumn>(entry);
    if (!column) {
        return core::fail(core::CoreError::invalid_data("invalid structure column spec: " +
                                                        column.error().message));
    }
    return std::move(*column);
}

namespace {

// Each entry read by `parse` in order, one value built at a time.
template <class T, class Parse>
core::Result<codec::PackedList<T>> parse_entries(const codec::ValueList& entries, Parse parse) {
    // Not reserved by the entries' count: a list refused at its first entry costs nothing for
    // the rest.
    codec::PackedList<T> out;
    std::optional<core::CoreError> failed;
    const auto walk_failed = entries.for_each([&](const json::Value& entry) {
        if (out.size() % 256 == 255 && core::call_stopped()) {
            failed = core::call_stopped_error();
            return false;
        }
        auto read = parse(entry);
        if (!read) {
            failed = std::move(read).error();
            return false;
        }
        out.push_back(*read);
        return true;
    });
    if (walk_failed)
        return core::fail(core::CoreError::invalid_data(*walk_failed));
    if (failed)
        return core::fail(std::move(*failed));
    out.fit();
    return out;
}

} // namespace

core::Result<core::StructureColumns> parse_structure_columns(const codec::ValueList& entries) {
    return parse_entries<core::StructureViewColumn>(entries, parse_structure_column_spec);
}

core::Result<codec::PackedList<core::StructureRowItem>>
parse_structure_row_items(const codec::ValueList& entries) {
    return parse_entries<core::StructureRowItem>(entries, parse_structure_row_item);
}

} // namespace tavrel::executor
