// The age rule and the size rule over the in-memory index.
#include "assets/rotation.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "assets/paths.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tavrel::assets {

namespace fs = std::filesystem;

// Keeps the asset index and its files on disk within an age limit and a size budget. The age pass
// runs first and drops entries by last access; the size pass then sorts what is left and evicts
// until the recorded sizes fit. Both passes take an entry out of the index, let evict_asset delete
// its file, and put the entry back if that fails, so a file that could not be deleted stays
// listed. An error therefore leaves the index usable, with earlier evictions already done.
std::uint64_t system_now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

namespace {

// Saturates at the largest 64-bit value, because a wrapped limit would be short and would age out
// entries still in use. Nanoseconds short of a full millisecond are dropped: 1 s and 1,999,999 ns
// give 1000 + 1 = 1001 ms.
std::uint64_t age_limit_ms(const AgeLimit& age) {
    constexpr std::uint64_t k_max = std::numeric_limits<std::uint64_t>::max();
    if (age.seconds > k_max / 1000)
        return k_max;
    const std::uint64_t ms = age.seconds * 1000;
    const std::uint64_t extra = age.nanos / 1'000'000;
    return ms > k_max - extra ? k_max : ms + extra;
}

// Byte order; a prefix sorts first (std::string's own comparison).
bool eviction_before(EvictionPolicy policy, const CachedAsset& a, const CachedAsset& b) {
    // Ties end at the id, so the order does not depend on how the index iterates.
    if (policy == EvictionPolicy::OldestFirst) {
        if (a.downloaded_at_ms != b.downloaded_at_ms)
            return a.downloaded_at_ms < b.downloaded_at_ms;
        return a.id < b.id;
    }
    if (a.last_accessed_ms != b.last_accessed_ms)
        return a.last_accessed_ms < b.last_accessed_ms;
    // Among entries used at the same moment the larger file goes first: it frees more.
    if (a.size != b.size)
        return a.size > b.size;
    return a.id < b.id;
}

} // namespace

AssetResult<void> evict_asset(const fs::path& root, CachedAsset asset, std::uint64_t& bytes_freed) {
    // The stored path comes from the index, so it is checked against the root before anything is
    // deleted.
    const auto path = safe_join(root, asset.local_path);
    if (!path) {
        log::warn(log::targets::assets_rotation,
                  "skipping eviction \xE2\x80\x94 index entry points outside the cache root",
                  {{"asset_id", asset.id},
                   {"path", log::debug_quoted(PathTextCodec::path_text(asset.local_path))}});
        // Reported as success: rotate_assets then leaves the entry out of the index and counts it,
        // while bytes_freed stays as it was.
        return {};
    }
    std::error_code ec;
    // This follows links, so a link to a regular file counts as present. The folder test below
    // does not follow them: a link to a folder passes it, and fs::remove takes away the link, not
    // its target.
    const fs::file_status status = fs::status(*path, ec);
    const bool present = !ec && fs::is_regular_file(status);
    // Deleted as a file: a folder at the path is a failure, never removed with its content.
    if (!ec && fs::is_directory(fs::symlink_status(*path, ec)))
        return asset_fail(AssetError::io(std::make_error_code(std::errc::is_a_directory)));
    std::error_code removed;
    fs::remove(*path, removed);
    // A file that is already gone counts as deleted, so its stale entry can leave the index.
    if (removed && removed != std::errc::no_such_file_or_directory)
        return asset_fail(AssetError::io(removed));
    if (present)
        bytes_freed += asset.size;
    return {};
}

AssetResult<RotationReport> rotate_assets(const RotationPolicy& policy, AssetIndex& index,
                                          const fs::path& root, const Clock& clock) {
    RotationReport report;
    if (policy.eviction_policy == EvictionPolicy::Disabled)
        return report;
    const std::uint64_t now = clock();
    const std::uint64_t limit = age_limit_ms(policy.max_age);
    // Subtracting a limit larger than the clock reading would wrap; a cut-off of 0 ages out
    // nothing, as the test below is strict. With now 10,000 and limit 4,000 the cut-off is 6,000:
    // an entry last used at 5,999 goes, one at 6,000 stays.
    const std::uint64_t cut_off = limit > now ? 0 : now - limit;

    // Keys are collected first because erasing an entry inside the range loop would invalidate its
    // iterator.
    std::vector<std::string> aged;
    for (const auto& [key, entry] : index.assets) {
        if (entry.last_accessed_ms < cut_off)
            aged.push_back(key);
    }
    for (const std::string& key : aged) {
        auto found = index.assets.find(key);
        if (found == index.assets.end())
            continue;
        CachedAsset entry = std::move(found->second);
        index.assets.erase(found);
        if (auto evicted = evict_asset(root, entry, report.bytes_freed); !evicted) {
            // Its file is still there, so it is still cached: the index keeps saying so.
            index.assets.insert_or_assign(key, std::move(entry));
            return asset_fail(std::move(evicted).error());
        }
        ++report.aged_out;
    }

    // Summed after the age pass, so only the survivors count against the budget.
    std::uint64_t total = 0;
    for (const auto& [key, entry] : index.assets)
        total += entry.size;
    if (policy.max_cache_size == 0 || total <= policy.max_cache_size)
        return report;

    // Sorted copies let the loop below erase from the index while it walks them.
    std::vector<CachedAsset> order;
    order.reserve(index.assets.size());
    for (const auto& [key, entry] : index.assets)
        order.push_back(entry);
    std::stable_sort(order.begin(), order.end(), [&](const CachedAsset& a, const CachedAsset& b) {
        return eviction_before(policy.eviction_policy, a, b);
    });
    // With a budget of 100 and sizes 60, 50 and 30 in eviction order, the total falls from 140 to
    // 80 after the first entry and the loop stops.
    for (const CachedAsset& listed : order) {
        if (total <= policy.max_cache_size)
            break;
        // An entry filed under a key other than its id is never found here and stays.
        auto found = index.assets.find(listed.id);
        if (found == index.assets.end())
            continue;
        CachedAsset entry = std::move(found->second);
        index.assets.erase(found);
        // Held at 0, since a wrapped total would look far over budget and keep the loop evicting.
        total = entry.size > total ? 0 : total - entry.size;
        if (auto evicted = evict_asset(root, entry, report.bytes_freed); !evicted) {
            index.assets.insert_or_assign(listed.id, std::move(entry));
            return asset_fail(std::move(evicted).error());
        }
        ++report.size_evicted;
    }
    return report;
}

} // namespace tavrel::assets
