// The catalogue's tools/list entries, embedded from the file the build writes (listing_tool/).
#include "catalog/listing.hpp"

#include <array>

#include "catalog/catalog.hpp"

namespace tavrel::catalog {

namespace {

constexpr std::array<std::string_view, k_catalog_size> k_listed_tools = {
#include "tool_listing.inc"
};

} // namespace

std::string_view listed_tool_text(std::size_t row) {
    return k_listed_tools[row];
}

} // namespace tavrel::catalog
