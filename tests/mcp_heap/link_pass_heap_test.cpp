// The heap the link pass over an issue's text takes: what it finds and a few bytes per thousands
// of the text whatever it holds, brackets that never close included.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/attachment_links.hpp"
#include "heap_count.hpp"

namespace link_pass_heap_test {
namespace {

std::string repeated(std::string_view piece, std::size_t size) {
    std::string text;
    text.reserve(size + piece.size());
    while (text.size() < size)
        text += piece;
    return text;
}

TEST(LinkPassHeap, ATextOfOpenersThatNeverCloseCostsAboutItsSize) {
    constexpr std::size_t k_size = std::size_t{4} << 20;
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"brackets", repeated("[", k_size)},
        {"images", repeated("![", k_size)},
        {"terminal colours", repeated("\x1b[31;", k_size)},
        {"parentheses after a label", "[a]" + repeated("(", k_size)},
        {"closed in the end", repeated("[", k_size / 2) + repeated("]", k_size / 2) + "(u)"},
    };
    for (const Case& c : cases) {
        const std::int64_t before = tavrel::bench::reset_heap_peak();
        const auto links = tavrel::core::extract_attachment_links(c.text);
        const std::int64_t peak = tavrel::bench::heap_peak() - before;
        EXPECT_LE(links.size(), 1u) << c.name;
        // A link's label and address (the whole text at most), and the passes' own tables: a few
        // bytes per thousands of the text and a fixed quarter of a mebibyte at most; no copy of
        // the text.
        const auto size = static_cast<std::int64_t>(c.text.size());
        EXPECT_LE(peak, size + (std::int64_t{256} << 10))
            << c.name << ": " << static_cast<double>(peak) / static_cast<double>(size)
            << " times the text";
    }
}

} // namespace
} // namespace link_pass_heap_test
