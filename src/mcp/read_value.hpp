// Reading a protocol record from a JSON value, with the reader's reason as the error text.
#pragma once

#include <string_view>
#include <utility>

#include "codec/record.hpp"
#include "mcp/jsonrpc.hpp"

namespace tavrel::mcp {

template <class T> ReadResult<T> read_value(const codec::json::Value& value) {
    auto r = codec::from_json<T>(value);
    if (!r)
        return tl::unexpected(std::move(r.error().message));
    return std::move(*r);
}

// The value of a member named once in the object, or nullptr (none, or named more than once,
// which the reader refuses in its own words): a large part taken out before a read, which would
// copy it, is found so.
inline codec::json::Value* only_member(codec::json::Value& value, std::string_view name) {
    if (!value.is_object())
        return nullptr;
    codec::json::Value* found = nullptr;
    for (auto& member : value.as_object()) {
        if (member.key != name)
            continue;
        if (found != nullptr)
            return nullptr;
        found = &member.value;
    }
    return found;
}

} // namespace tavrel::mcp
