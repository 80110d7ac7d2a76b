// A long list's texts counted ahead on several threads before its chunks are planned: the same
// answers, byte for byte, as the list counted on one thread; a helper's failure costs no count,
// and a stop ends the counting and the call as a stopped call ends.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "answer/budgeted_output.hpp"
#include "answer/list_answer.hpp"
#include "core/call_stop.hpp"
#include "core/spread.hpp"
#include "support/script_texts.hpp"

namespace tavrel::answer {
namespace count_ahead_test {
namespace {

using testing::long_word;

std::string prose_of(std::uint64_t seed, std::size_t size) {
    std::string out;
    while (out.size() < size)
        out += testing::prose(seed++, 3) + " ";
    out.resize(size);
    return out;
}

// What a rendering does off the thread that asked for the answer.
enum class Elsewhere : std::uint8_t { renders, fails, throws };

// A list of texts, one line each under a heading, as a list of messages renders.
struct TextList {
    std::vector<std::string> items;

    std::string text(const Positions& positions) const {
        std::string out = "messages:\n";
        for (const std::uint64_t at : positions)
            out += "- " + items[at] + "\n";
        return out;
    }
    std::uint64_t whole_size() const { return text(list_order(items.size())).size(); }

    ListSpec spec(bool any_thread, Elsewhere elsewhere = Elsewhere::renders) const {
        ListSpec list;
        list.count = items.size();
        list.label = "messages";
        list.whole_size = whole_size();
        list.full_size = list.whole_size;
        const std::thread::id asking = std::this_thread::get_id();
        list.render = [this, asking,
                       elsewhere](const Positions& positions) -> core::Result<std::string> {
            if (std::this_thread::get_id() != asking) {
                if (elsewhere == Elsewhere::fails)
                    return core::fail(core::CoreError::other("no rendering here"));
                if (elsewhere == Elsewhere::throws)
                    throw std::runtime_error("no rendering here");
            }
            return text(positions);
        };
        list.render_from_any_thread = any_thread;
        list.chunk_label = [](const Positions& positions) {
            return list_chunk_label("messages", positions);
        };
        list.first = [this](std::uint64_t limit) {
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

// Texts of `count` items made by `item`, the last grown or cut so that the whole list renders
// in exactly `bytes` bytes (when given).
TextList list_of(std::size_t count, const std::function<std::string(std::size_t)>& item,
                 std::optional<std::uint64_t> bytes = std::nullopt) {
    TextList list;
    for (std::size_t i = 0; i < count; ++i)
        list.items.push_back(item(i));
    if (bytes) {
        const std::uint64_t size = list.whole_size();
        std::string& last = list.items.back();
        if (size < *bytes)
            last += long_word(count + 77, static_cast<std::size_t>(*bytes - size));
        else
            last.resize(last.size() - static_cast<std::size_t>(size - *bytes));
        EXPECT_EQ(list.whole_size(), *bytes);
    }
    return list;
}

struct Answered {
    std::string first;
    std::string third;
    std::size_t slices = 0;
};

// The first answer and the third chunk of `list` (each planned afresh), on a thread of their
// own, which has counted nothing before: what one thread keeps of its counts serves none of
// the other runs.
Answered answer_on_a_fresh_thread(const TextList& list, bool any_thread,
                                  Elsewhere elsewhere = Elsewhere::renders) {
    Answered out;
    std::thread([&] {
        const ListSpec spec = list.spec(any_thread, elsewhere);
        FormatOptions options;
        out.slices = count_list_ahead(options, spec);
        const auto text = [](const core::Result<BudgetedOutput>& answer) {
            return answer ? assemble_answer(*answer) : "error: " + answer.error().to_string();
        };
        out.first = text(budgeted_list(options, spec));
        options.chunk = 3;
        out.third = text(budgeted_list(options, spec));
    }).join();
    return out;
}

TEST(CountAhead, AnswersAreTheOnesOneThreadGives) {
    const std::uint64_t at = k_count_ahead_bytes;
    struct Case {
        const char* name;
        TextList list;
        // Whether the list is spread over helpers: nothing for a list the test leaves open.
        std::optional<bool> spread;
    };
    const Case cases[] = {
        {"long words", list_of(600, [](std::size_t i) { return long_word(i, 2'000); }), true},
        {"prose", list_of(200, [](std::size_t i) { return prose_of(i * 50, 2'000); }), false},
        {"short long words",
         list_of(2'000, [](std::size_t i) { return long_word(i + 3000, 40) + " and more"; }),
         false},
        {"long words among prose, marks and digits",
         list_of(300,
                 [](std::size_t i) {
                     return i % 3 == 0   ? prose_of(i * 50, 900)
                            : i % 3 == 1 ? "**" + long_word(i, 1'200) + "** " + std::to_string(i)
                                         : long_word(i, 40) + ", " + long_word(i + 1000, 600);
                 }),
         std::nullopt},
        {"empty texts between long words",
         list_of(400, [](std::size_t i) { return i % 2 == 0 ? "" : long_word(i, 1'500); }),
         std::nullopt},
        {"items far over the budget among long words",
         list_of(200,
                 [](std::size_t i) {
                     return i % 70 == 5 ? long_word(i, 300'000) : long_word(i + 7000, 2'000);
                 }),
         std::nullopt},
        {"just under the bytes counted ahead",
         list_of(
             520, [](std::size_t i) { return long_word(i, 2'000); }, at - 1),
         false},
        {"just at the bytes counted ahead",
         list_of(
             520, [](std::size_t i) { return long_word(i + 500, 2'000); }, at),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answered alone = answer_on_a_fresh_thread(c.list, false);
        const Answered spread = answer_on_a_fresh_thread(c.list, true);
        EXPECT_EQ(alone.slices, 0U);
        if (c.spread) {
            EXPECT_EQ(spread.slices > 0, *c.spread && core::spread_threads() > 1);
        }
        EXPECT_NE(alone.first.find("Chunk 1/"), std::string::npos) << alone.first.substr(0, 300);
        EXPECT_EQ(spread.first, alone.first);
        EXPECT_EQ(spread.third, alone.third);
    }
}

// A helper whose rendering fails or throws leaves its slice uncounted: the plan counts it
// itself, and the answers are the same.
TEST(CountAhead, AHelpersFailureCostsNoCount) {
    const TextList list = list_of(600, [](std::size_t i) { return long_word(i + 9000, 2'000); });
    const Answered alone = answer_on_a_fresh_thread(list, false);
    for (const Elsewhere elsewhere : {Elsewhere::fails, Elsewhere::throws}) {
        SCOPED_TRACE(elsewhere == Elsewhere::fails ? "fails" : "throws");
        const Answered spread = answer_on_a_fresh_thread(list, true, elsewhere);
        EXPECT_EQ(spread.first, alone.first);
        EXPECT_EQ(spread.third, alone.third);
    }
}

// A stop set while the slices are counted ends the counting, on every thread, within the slice
// each had taken, and the call ends as a stopped call does.
TEST(CountAhead, AStopEndsTheCountingAndTheCall) {
    const TextList list = list_of(600, [](std::size_t i) { return long_word(i + 20'000, 2'000); });
    std::atomic<bool> stop{false};
    const core::CallStopScope scope(&stop);
    ListSpec spec = list.spec(true);
    std::atomic<int> renders{0};
    const ListSpec::Render render = spec.render;
    // Every rendering from the third on sets the stop, so that no thread renders two past it.
    spec.render = [&](const Positions& positions) {
        if (renders.fetch_add(1) + 1 >= 3)
            stop.store(true);
        return render(positions);
    };
    const auto answer = budgeted_list(FormatOptions{}, spec);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().to_string(), core::call_stopped_error().to_string());
    EXPECT_LE(renders.load(), 2 + static_cast<int>(core::spread_threads()));
}

} // namespace
} // namespace count_ahead_test
} // namespace tavrel::answer
