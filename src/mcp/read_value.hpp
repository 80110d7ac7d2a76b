// Reading a protocol record from a JSON value, with the reader's reason as the error text.
#pragma once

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

} // namespace tavrel::mcp
