// One list answered within a budget: the first answer with its notice and page index, or a later
// chunk on its own, each whole answer (index and notice included) within the budget.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "answer/answer_fit.hpp"
#include "answer/budgeted_output.hpp"
#include "answer/format_options.hpp"
#include "answer/page_index.hpp"
#include "core/result.hpp"

namespace tavrel::answer {

using Positions = std::vector<std::uint64_t>;

// What the first answer holds for a body of at most a given number of bytes.
struct FirstChunk {
    // Ascending.
    Positions positions;
    std::string text;
    // The one item shown was larger than the limit alone: the byte length of its whole text.
    std::optional<std::uint64_t> cut_from;
    // A sentence on what was left out of the items shown (their detail, a long text of theirs).
    std::optional<std::string> detail;
};

struct ListSpec {
    using Render = std::function<core::Result<std::string>(const Positions&)>;

    std::uint64_t count = 0;
    // The items in the plural, as the notices and the page index name them.
    std::string label;
    // Byte length of the whole list's rendering, which the caller found over the budget; it
    // only sizes the first guess of the room the notice and the index take.
    std::uint64_t whole_size = 0;
    // Byte length of the compact JSON of the whole list, for the answer's statistics.
    std::uint64_t full_size = 0;
    // The text of the items at `positions` as a later chunk answers them.
    Render render;
    // Whether `render` may run on several threads at once (it reads only what it holds): a list
    // of many bytes then has its texts' long words counted ahead on several threads, before its
    // chunks are planned.
    bool render_from_any_thread = false;
    // The page index's summary of the items at `positions`.
    std::function<std::string(const Positions&)> chunk_label;
    // The first answer within `limit` bytes.
    std::function<core::Result<FirstChunk>(std::uint64_t limit)> first;
};

// The chunk plans of the answers of one reading, kept with it for its later chunks: planning a
// list's chunks renders and measures every one of them, so an agent reading a long list chunk by
// chunk would pay for the whole list at each. A plan serves only the list and the limits it was
// made for (the chunk asked for aside). Safe from any thread.
class ChunkPlans {
  public:
    struct Plan {
        std::vector<Positions> chunks;
        // The page index as the first answer holds it.
        PageIndex index;
    };

    // The plan made for `key`; null when none is kept.
    [[nodiscard]] std::shared_ptr<const Plan> find(const std::string& key) const;
    // Keeps `plan` for `key`; the oldest goes past a few (one reading answers a few ways at most).
    void keep(std::string key, Plan plan);

  private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, std::shared_ptr<const Plan>>> m_plans;
};

// From this many bytes of a list's rendering, its long words are counted ahead on several
// threads, with a helper for each of as many bytes at most: an ordinary answer of a few dozen
// items stays on its thread alone, and a helper's caches (about 1.5 MB, kept by its thread) cost
// about what its share of the list does.
inline constexpr std::uint64_t k_count_ahead_bytes = 1024 * 1024;

// Planning the chunks of a list under a token limit counts every item (the page index plans them
// all), and a long word (hundreds of letters, no break) costs a hundred times a short one's
// count. The thread keeps each long word's counts once it has them, so that the plan's tries
// count it once: for a list of at least k_count_ahead_bytes whose rendering may run on any
// thread, and whose first slice's long pieces show the whole list's to take long to merge, those
// first counts are made on helper threads (core::SpreadStep), slices of the list rendered and
// counted on each, and kept on the calling thread, so that the plan there counts as it would
// have, with the same results, and merges none of them again. budgeted_list plans while the
// helpers count, keeping what they found before each count of its own; this call waits for them
// instead. What the helpers did not get to (a rendering that failed, a stop, a slice the plan
// came to first, the list past the counts a thread keeps) the plan counts itself. Gives how many
// slices the list was spread as, 0 when it is left to the calling thread.
std::size_t count_list_ahead(const FormatOptions& options, const ListSpec& list);

// The answer for a list whose whole rendering is longer than `options.budget_chars` (not 0):
// with `options.chunk` N of 2 or more chunk N of the page index on its own (an empty list past
// the last), else the first answer with the notice and the page index. Later chunks hold, in
// list order, as many items as fit the budget with their index and notice; an item larger than
// the budget alone is a chunk of its own, served cut. With `options.plans` the plan is kept
// there, and a later chunk is served from the one kept.
[[nodiscard]] core::Result<BudgetedOutput> budgeted_list(const FormatOptions& options,
                                                         const ListSpec& list);

// The first answer of the items taken in the order of `ranked` (most valuable first): the
// longest run that renders within `limit` bytes, or the first item alone cut to the limit.
[[nodiscard]] core::Result<FirstChunk>
first_by_rank(const Positions& ranked, const ListSpec::Render& render, std::uint64_t limit);

// 0 .. count - 1.
[[nodiscard]] Positions list_order(std::uint64_t count);

// "{noun} 1-20", "{noun} 1-3,7-9"; "none" for no positions.
[[nodiscard]] std::string list_chunk_label(std::string_view noun, const Positions& positions);

} // namespace tavrel::answer
