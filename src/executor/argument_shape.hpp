// What of a call's arguments the tools of the catalogue read, as a shape of their text: a client's
// arguments cost about their bytes, whatever it puts in them.
#pragma once

#include <string_view>

#include "codec/json.hpp"

namespace tavrel::executor {

// The arguments' shape for `tool` (codec::json::ReadShape): every member named by an input schema
// of the catalogue, or by a reader of the tools under another spelling (an alias, a member no
// schema shows), is built whole; any other member is read over, checked and never built, since
// no reader looks at it (the tools ignore arguments they do not take). Read by place
// (codec::json::parse_by_place), the array form builds as many elements as there are names,
// which no record's fields outnumber, and counts the rest: a reader refuses them by their count.
// Null, for a name outside the catalogue: everything is built.
[[nodiscard]] const codec::json::ReadShape* arguments_shape(std::string_view tool);

} // namespace tavrel::executor
