// What opening the cache takes: its folder, size budget, age limit and eviction order, the first
// three as texts written the way a person writes them (1Gi, 500MB, 7d, 12h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "assets/error.hpp"
#include "assets/rotation.hpp"

namespace tavrel::assets {

struct AssetCacheSettings {
    // Default: the user's local application-data folder (the cache folder on POSIX systems),
    // then "tavrel-tools", then "assets".
    std::optional<std::string> cache_dir{};
    // Default "1Gi".
    std::optional<std::string> max_cache_size{};
    // Default "7d".
    std::optional<std::string> max_age{};
    // Default LeastRecentlyUsed.
    std::optional<EvictionPolicy> eviction_policy{};
};

inline constexpr std::string_view k_default_max_cache_size = "1Gi";
inline constexpr std::string_view k_default_max_age = "7d";

// The absolute cache root: "~", "~/…" and "$HOME/…" expanded to the profile folder, a relative
// folder joined to the working folder. CacheDir when no folder can be named.
[[nodiscard]] AssetResult<std::filesystem::path>
resolve_cache_root(const std::optional<std::string>& cache_dir);

// Bytes; 0 means no budget. Config with the texts of each refusal.
[[nodiscard]] AssetResult<std::uint64_t> parse_size(std::string_view text);
// Whole seconds. Config with the texts of each refusal.
[[nodiscard]] AssetResult<std::uint64_t> parse_duration(std::string_view text);

// The longest leading run of '-', '.' and digits, and the rest, both trimmed.
[[nodiscard]] std::pair<std::string_view, std::string_view>
split_number_and_unit(std::string_view text);

} // namespace tavrel::assets
