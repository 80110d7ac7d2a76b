// The cache's two bounds: entries unused for longer than the age limit are dropped, and while the
// recorded sizes exceed the budget entries are evicted in the policy's order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "assets/error.hpp"
#include "assets/index.hpp"

namespace tavrel::assets {

enum class EvictionPolicy : std::uint8_t {
    // Both rules; size eviction takes the least recently used first.
    LeastRecentlyUsed,
    // Both rules; size eviction takes the earliest downloaded first.
    OldestFirst,
    // No rotation at all.
    Disabled,
};

// A duration of whole seconds plus nanoseconds.
struct AgeLimit {
    std::uint64_t seconds = 0;
    std::uint32_t nanos = 0;
    friend bool operator==(const AgeLimit&, const AgeLimit&) = default;
};

struct RotationPolicy {
    AgeLimit max_age;
    // Bytes; 0 means no size limit.
    std::uint64_t max_cache_size = 0;
    EvictionPolicy eviction_policy = EvictionPolicy::LeastRecentlyUsed;
    friend bool operator==(const RotationPolicy&, const RotationPolicy&) = default;
};

struct RotationReport {
    std::uint64_t aged_out = 0;
    std::uint64_t size_evicted = 0;
    // Recorded sizes of the removed entries whose file was a regular file when deleted.
    std::uint64_t bytes_freed = 0;
    friend bool operator==(const RotationReport&, const RotationReport&) = default;
};

// Milliseconds since 1970-01-01T00:00:00Z, 0 for a clock that reads earlier. Injectable so that
// tests can stand anywhere in time.
using Clock = std::function<std::uint64_t()>;
[[nodiscard]] std::uint64_t system_now_ms();

// Applies the age rule, then the size rule, to `index` in place, deleting the files of the entries
// it removes. The clock is read once. The first deletion failure ends the rotation with its error;
// what was done before stays done.
[[nodiscard]] AssetResult<RotationReport> rotate_assets(const RotationPolicy& policy,
                                                        AssetIndex& index,
                                                        const std::filesystem::path& root,
                                                        const Clock& clock = system_now_ms);

// Deletes the file of one entry already taken out of the index, adding its recorded size to
// `bytes_freed` when it was a regular file. An entry whose path leads outside the root is logged
// and its file left alone.
[[nodiscard]] AssetResult<void> evict_asset(const std::filesystem::path& root, CachedAsset asset,
                                            std::uint64_t& bytes_freed);

} // namespace tavrel::assets
