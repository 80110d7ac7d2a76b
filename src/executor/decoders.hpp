// Decoders of shared tool argument forms: priority, base64, attachments, Structure rows/columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "codec/value_list.hpp"
#include "core/result.hpp"
#include "core/structure.hpp"

namespace tavrel::executor {

// The largest decoded file the tools accept (10 MiB), and the longest base64 text that can hold
// it once padded (4 symbols per 3 bytes).
inline constexpr std::size_t k_max_decoded_bytes = 10'485'760;
inline constexpr std::size_t k_max_base64_chars = 13'981'020;

// A priority (or any member read "as text"): null gives nothing, a string itself, a number its
// JSON digits ("3", "-1", "3.0", "2.5"), anything else its compact JSON text. Never fails.
[[nodiscard]] std::optional<std::string> json_value_to_string(const codec::json::Value& value);

// For a record member read through `json_value_to_string`:
//     codec::field("priority", &P::priority).with<PriorityCodec>()
// with a `std::optional<std::string>` member; a missing member stays absent.
struct PriorityCodec {
    template <class Src> static codec::Decoded<std::optional<std::string>> read(const Src& src) {
        if constexpr (requires { src.value(); })
            return json_value_to_string(src.value());
        else
            return json_value_to_string(src.to_json());
    }
    static codec::json::Value write(const std::optional<std::string>& v) {
        return v ? codec::json::Value(*v) : codec::json::Value(nullptr);
    }
};

// Base64 text to bytes: white space (Unicode White_Space) trimmed at both ends, then the standard
// alphabet, then the URL-safe one, each with canonical padding and zero trailing bits. Fails with
// InvalidData "base64 input too large ({} chars), max decoded size is {} bytes" before decoding
// anything when the trimmed text is longer than `k_max_base64_chars` bytes, and "invalid base64:
// {}" with the URL-safe attempt's reason when neither alphabet reads it.
[[nodiscard]] core::Result<std::vector<std::uint8_t>> decode_base64_lenient(std::string_view text);

// The same decoding with one alphabet and no trimming; the error is the reason alone ("Invalid
// symbol 32, offset 4.", "Invalid input length: 5", "Invalid last symbol 66, offset 2.",
// "Invalid padding"). Comment attachments use the standard alphabet only.
[[nodiscard]] tl::expected<std::vector<std::uint8_t>, std::string>
decode_base64_standard(std::string_view text);

// One file attached to a comment, its content still base64 text.
struct AttachmentParam {
    std::string file_data;
    std::string filename;
    friend bool operator==(const AttachmentParam&, const AttachmentParam&) = default;
};

constexpr auto record_of(codec::Tag<AttachmentParam>) {
    return codec::record<AttachmentParam>("AttachmentParam",
                                          codec::field("fileData", &AttachmentParam::file_data),
                                          codec::field("filename", &AttachmentParam::filename));
}

// The `attachments` member of add_issue_comment: a JSON array (null is refused) whose elements
// are objects {fileData, filename}, arrays of those two texts, or strings holding the JSON text
// of such an object (the form the tool's schema advertises). Texts stay as written. A fault names
// the argument, and the item at fault by its place from 1: "'attachments': item 2: missing field
// `filename`".
[[nodiscard]] codec::Decoded<std::vector<AttachmentParam>>
read_attachment_params(const codec::json::Value& value);

// For a record member read through `read_attachment_params`:
//     codec::field("attachments", &P::attachments).defaulted().with<AttachmentParamsCodec>()
struct AttachmentParamsCodec {
    template <class Src> static codec::Decoded<std::vector<AttachmentParam>> read(const Src& src) {
        if constexpr (requires { src.value(); })
            return read_attachment_params(src.value());
        else
            return read_attachment_params(src.to_json());
    }
    static codec::json::Value write(const std::vector<AttachmentParam>& v) {
        return codec::to_json(v);
    }
};

// One entry of add_structure_rows' `items`: a plain text is the item id; a string holding the
// JSON text of an object, or a JSON object or two-element array given directly, is read as the
// item (`item_id` required, `item_type` optional; `itemId` and `itemType` are accepted as the
// same members, as the tool's schema shows them). An absent type is an empty `item_type`.
// InvalidData "invalid structure row item JSON: {}" or "invalid structure row item: {}".
[[nodiscard]] core::Result<core::StructureRowItem>
parse_structure_row_item(const codec::json::Value& entry);

// One entry of `columns`: a plain text is the field name; a string holding the JSON text of an
// object, or an object or array (id, field, formula, width) given directly, is read as the
// column. InvalidData "invalid structure column spec JSON: {}" or "invalid structure column
// spec: {}".
[[nodiscard]] core::Result<core::StructureViewColumn>
parse_structure_column_spec(const codec::json::Value& entry);

// Every entry in order; the first failure ends the list unread, as does the call's stop.
[[nodiscard]] core::Result<core::StructureColumns>
parse_structure_columns(const codec::ValueList& entries);
[[nodiscard]] core::Result<codec::PackedList<core::StructureRowItem>>
parse_structure_row_items(const codec::ValueList& entries);

} // namespace tavrel::executor
