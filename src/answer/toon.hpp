// Encodes a JSON value as TOON text: indentation for nesting, counted arrays, tables for
// uniform arrays of objects, quotes only where a string would read back as something else.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "codec/json.hpp"

namespace tavrel::answer {

struct ToonOptions {
    // Separates inline array values, table cells and field names: ',', '\t' or '|'.
    char delimiter = ',';
    // Spaces per nesting level.
    std::size_t indent = 2;
    // Writes a chain of single-member objects as one dotted key ("a.b.c: 1") where every name
    // is a plain identifier, the chain ends in a primitive, an array or an empty object, and no
    // sibling already has the dotted name.
    bool key_folding = false;
    // With key folding, the most names one dotted key may join; fewer than 2 folds nothing.
    std::size_t flatten_depth = static_cast<std::size_t>(-1);
    // Bytes the caller expects the text to take, held from the start: a text of megabytes grown
    // by doubling would hold up to twice its length, and both buffers at once while it moves.
    std::size_t reserve = 0;
};

// The whole document, lines joined by "\n" with no final newline. An empty object gives "".
// Repeated member names keep the first place and the last value (as `Object::find` reads them);
// NaN and infinities are written as null. Once the call it is made for is stopped
// (core::call_stopped) the text ends where the encoding was: nobody reads it.
std::string encode_toon(const codec::json::Value& value, const ToonOptions& options = {});

// encode_toon of an array of `count` values, each made by `row(i)` only when it is looked at and
// let go after, so that rows holding long texts (patches) are never all held at once. Each row is
// made twice: once to learn whether the rows are a table, once to write it. Rows that are no
// table are made once more and written from the whole array.
std::string encode_toon_rows(std::size_t count,
                             const std::function<codec::json::Value(std::size_t)>& row,
                             const ToonOptions& options = {});

} // namespace tavrel::answer
