// The tools/list entry of every catalogue tool, written when the program is built: a start lists
// its tools without building the catalogue (half of its work before).
#pragma once

#include <cstddef>
#include <string_view>

namespace tavrel::catalog {

// The entry of catalogue row `row` (< k_catalog_size), as write_listed_tool writes it.
[[nodiscard]] std::string_view listed_tool_text(std::size_t row);

} // namespace tavrel::catalog
