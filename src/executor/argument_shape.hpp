// What of a call's arguments the tools of the catalogue read, as a shape of their text: a client's
// arguments cost about their bytes, whatever it puts in them.
#pragma once

#include <span>
#include <string_view>

#include "codec/json.hpp"

namespace tavrel::executor {

// The arguments' shape for `tool` (codec::json::ReadShape): every member named by an input schema
// of the catalogue, or by a reader of the tools under another spelling (an alias, a member no
// schema shows), is built whole, or kept as its text when a record reads a list of that name
// (add_kept_lists); any other member is read over, checked and never built, since no reader
// looks at it (the tools ignore arguments they do not take). Read by place
// (codec::json::parse_by_place), the array form builds as many elements as the longest record
// read as arguments has fields, and counts the rest: a reader refuses them by their count. Each
// is built to its place's shape: kept as its text where any such record's field there is a list
// of texts, else Scalar where every such record's field there is a plain text, number or boolean
// (an array or object there is refused by its kind alone, so it is checked, its nesting counted,
// and built empty), else Whole.
// Null, for a name outside the catalogue: everything is built.
[[nodiscard]] const codec::json::ReadShape* arguments_shape(std::string_view tool);

// The shape a record's field gives its place of the array form when it takes a scalar alone.
const codec::json::ReadShape& scalar_place();

// The shape a record's field gives its place when it takes a list of texts: the element is kept
// as its JSON text, its nesting counted, whatever it is (executor::ArgsSource reads it). A place
// any record gives it takes it: another record's reader is handed the value built again.
const codec::json::ReadShape& kept_place();

// A record read as a tool's arguments (read_record in executor/params.hpp) adds the shapes of
// its places, one per field in order, before the program's first call: a place takes the
// widest shape any record gives it, and the places are as many as the longest record's fields.
void add_argument_places(std::span<const codec::json::ShapeOf> places);

// And the names of its fields that it reads as a list kept as text (a list of texts, numbers
// or texts): the object form keeps a member of such a name as its JSON text, whatever it holds,
// and a record that reads it otherwise is handed the value built again (ArgsSource).
void add_kept_lists(std::span<const std::string_view> names);

} // namespace tavrel::executor
