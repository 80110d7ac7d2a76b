// The chunk plan of a list's first answer, kept for its later chunks: each later chunk is the one
// a fresh plan gives, rendered alone, and a plan serves only the list and limits it was made for.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "answer/budgeted_output.hpp"
#include "answer/list_answer.hpp"

namespace tavrel::answer {
namespace chunk_plans_test {
namespace {

// A list of `count` items of uneven lengths, its renderings and plannings counted.
struct CountedList {
    std::vector<std::string> items;
    int renders = 0;
    int firsts = 0;

    explicit CountedList(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            items.push_back("item " + std::to_string(i) + " " +
                            std::string(20 + (i * 37) % 90, 'x'));
    }

    std::string text(const Positions& positions) const {
        std::string out;
        for (const std::uint64_t at : positions)
            out += items[at] + "\n";
        return out;
    }

    ListSpec spec() {
        ListSpec list;
        list.count = items.size();
        list.label = "items";
        list.whole_size = text(list_order(items.size())).size();
        list.full_size = list.whole_size;
        list.render = [this](const Positions& positions) -> core::Result<std::string> {
            ++renders;
            return text(positions);
        };
        list.chunk_label = [](const Positions& positions) {
            return list_chunk_label("items", positions);
        };
        list.first = [this](std::uint64_t limit) -> core::Result<FirstChunk> {
            ++firsts;
            return first_by_rank(
                list_order(items.size()),
                [this](const Positions& positions) -> core::Result<std::string> {
                    return text(positions);
                },
                limit);
        };
        return list;
    }
};

FormatOptions budget_of(std::uint64_t bytes, std::optional<std::uint64_t> chunk = std::nullopt) {
    FormatOptions options;
    options.budget_chars = bytes;
    options.budget_tokens = 0;
    options.chunk = chunk;
    return options;
}

// Chunk `chunk` of the list, planned afresh: the answer and the chunk count.
std::string fresh(std::size_t count, std::uint64_t budget, std::uint64_t chunk) {
    CountedList list(count);
    auto out = budgeted_list(budget_of(budget, chunk), list.spec());
    return out ? assemble_answer(*out) : "error: " + out.error().to_string();
}

TEST(ChunkPlans, ALaterChunkIsTheFreshOneRenderedAlone) {
    CountedList list(300);
    FormatOptions options = budget_of(2'000);
    options.plans = std::make_shared<ChunkPlans>();
    auto first = budgeted_list(options, list.spec());
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(assemble_answer(*first), fresh(300, 2'000, 1));
    const std::uint64_t chunks = first->chunks;
    ASSERT_GT(chunks, 10u);
    // One past the last too: the kept plan refuses it as a fresh one does.
    for (std::uint64_t k = 2; k <= chunks + 1; ++k) {
        SCOPED_TRACE(k);
        list.renders = 0;
        list.firsts = 0;
        options.chunk = k;
        auto later = budgeted_list(options, list.spec());
        EXPECT_EQ(later ? assemble_answer(*later) : "error: " + later.error().to_string(),
                  fresh(300, 2'000, k));
        EXPECT_EQ(list.firsts, 0);
        EXPECT_EQ(list.renders, k <= chunks ? 1 : 0);
    }
}

// Plans kept for one list and its limits, then a chunk asked of another or with others: the
// chunk of its own plan.
TEST(ChunkPlans, APlanServesOnlyTheListAndLimitsItWasMadeFor) {
    struct Case {
        const char* what;
        std::size_t count;
        std::uint64_t budget;
    };
    const Case cases[] = {
        {"the same", 300, 2'000},
        {"a smaller budget", 300, 1'500},
        {"a larger budget", 300, 4'000},
        {"a shorter list", 250, 2'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto plans = std::make_shared<ChunkPlans>();
        CountedList made(300);
        FormatOptions options = budget_of(2'000);
        options.plans = plans;
        ASSERT_TRUE(budgeted_list(options, made.spec()));
        CountedList asked(c.count);
        FormatOptions later = budget_of(c.budget, 3);
        later.plans = plans;
        auto out = budgeted_list(later, asked.spec());
        ASSERT_TRUE(out) << out.error().to_string();
        EXPECT_EQ(assemble_answer(*out), fresh(c.count, c.budget, 3));
    }
}

} // namespace
} // namespace chunk_plans_test
} // namespace tavrel::answer
