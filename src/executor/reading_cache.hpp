// A session's provider readings, kept for the follow-up chunks of their answers: chunk N of an
// answer is a page of the one reading chunk 1 came from, so every item is in exactly one chunk
// and no chunk costs a request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "answer/list_answer.hpp"
#include "codec/json.hpp"
#include "executor/json_arguments.hpp"
#include "executor/tool_output.hpp"

namespace tavrel::executor {

// The most the readings of one session hold, in bytes: twice what one call may read.
inline constexpr std::uint64_t k_reading_cache_bytes = std::uint64_t{64} << 20;
// How long a reading serves its chunks: an agent reads on within minutes, and one that comes back
// later is answered from the service again.
inline constexpr std::chrono::minutes k_reading_cache_age{10};

// One call of a tool as its readings are kept: the provider that answered (by its object: another
// context's provider is another), the tool and its arguments without `chunk`.
struct ReadingKey {
    const void* provider = nullptr;
    std::string tool;
    std::string arguments;
    // The objects the arguments name, letters folded (what a write drops the reading by); no
    // part of what keys are compared by.
    std::vector<std::string> objects;
    friend bool operator==(const ReadingKey& a, const ReadingKey& b) {
        return a.provider == b.provider && a.tool == b.tool && a.arguments == b.arguments;
    }
};

// Writes the arguments once: made only for a call that asks for a chunk or whose answer came in
// chunks, since the arguments may be megabytes (an upload's file).
[[nodiscard]] ReadingKey reading_key(const void* provider, std::string_view tool,
                                     JsonArguments arguments);

// Safe from any thread. Readings go oldest first when the bytes are over, and when their minutes
// are spent.
class ReadingCache {
  public:
    struct Limits {
        std::uint64_t bytes = k_reading_cache_bytes;
        std::chrono::steady_clock::duration age = k_reading_cache_age;
        // The clock; empty: the steady clock.
        std::function<std::chrono::steady_clock::time_point()> now = {};
    };

    explicit ReadingCache(Limits limits);
    ReadingCache() : ReadingCache(Limits{}) {}

    // A reading with the chunk plans of its answers.
    struct Kept {
        std::shared_ptr<const ToolOutput> output;
        std::shared_ptr<answer::ChunkPlans> plans;
    };

    // The reading kept for `key`, while it is young enough; null when none is.
    [[nodiscard]] std::shared_ptr<const ToolOutput> find(const ReadingKey& key);
    // The same with the plans kept beside it (null output when none is kept).
    [[nodiscard]] Kept find_kept(const ReadingKey& key);
    // Keeps `output` for `key`, in place of any earlier reading of it, counted as `bytes` and the
    // key's own, with the chunk plans of its answers when given. One over the whole bound is not
    // kept.
    void keep(ReadingKey key, std::shared_ptr<const ToolOutput> output, std::uint64_t bytes,
              std::shared_ptr<answer::ChunkPlans> plans = nullptr);
    // The session wrote through `provider` with `arguments`: the readings of that provider it may
    // have changed go: those of the objects it names (`key`, and every argument named like
    // `...Key`, `..._key`, `...Id`, `..._id`), and the lists and searches, which name none.
    void drop_written(const void* provider, const codec::json::Value& arguments);

    [[nodiscard]] std::uint64_t bytes() const;
    [[nodiscard]] std::size_t size() const;

  private:
    struct Reading {
        ReadingKey key;
        std::shared_ptr<const ToolOutput> output;
        std::shared_ptr<answer::ChunkPlans> plans;
        std::uint64_t bytes = 0;
        std::chrono::steady_clock::time_point kept;
    };

    [[nodiscard]] std::chrono::steady_clock::time_point now() const;
    // Drops the readings whose minutes are spent (oldest first), then the oldest while the bytes
    // are over the bound.
    void evict(std::chrono::steady_clock::time_point now);
    void erase(std::list<Reading>::iterator at);

    Limits m_limits;
    mutable std::mutex m_mutex;
    // Oldest first.
    std::list<Reading> m_readings;
    std::uint64_t m_bytes = 0;
};

} // namespace tavrel::executor
