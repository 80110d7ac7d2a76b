// The cache index `index.json`: every cached attachment with its file, checksum and times, its
// exact JSON text, its strict reader, the save that replaces the file whole, and the purge of a
// cache folder whose index cannot be used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "assets/error.hpp"
#include "codec/record.hpp"
#include "core/asset.hpp"

namespace tavrel::assets {

// The file name of the index in the cache root, and of the lock file beside it that processes
// sharing the folder take while they change the index.
inline constexpr std::string_view k_index_file = "index.json";
inline constexpr std::string_view k_lock_file = "index.lock";

struct CachedAsset {
    // The asset id, the same as the entry's key in the index.
    std::string id;
    // As given when stored.
    std::string filename;
    std::optional<std::string> mime_type;
    // Bytes, as recorded when stored; never measured again.
    std::uint64_t size = 0;
    // Relative to the cache root; every use joins it with safe_join.
    std::filesystem::path local_path;
    core::AssetContext context;
    // Lowercase hexadecimal SHA-256 of the content.
    std::string checksum_sha256;
    std::optional<std::string> remote_url;
    // Milliseconds since 1970-01-01T00:00:00Z.
    std::uint64_t downloaded_at_ms = 0;
    std::uint64_t last_accessed_ms = 0;

    friend bool operator==(const CachedAsset&, const CachedAsset&) = default;
};

// A path kept as its text: the platform's own separators, UTF-8.
struct PathTextCodec {
    template <class Src> static codec::Decoded<std::filesystem::path> read(const Src& src) {
        auto text = codec::Codec<std::string>::read(src);
        if (!text)
            return tl::unexpected(std::move(text.error()));
        return path_from_text(*text);
    }
    static codec::json::Value write(const std::filesystem::path& path) {
        return codec::json::Value(path_text(path));
    }
    static std::filesystem::path path_from_text(const std::string& text);
    static std::string path_text(const std::filesystem::path& path);
};

constexpr auto record_of(codec::Tag<CachedAsset>) {
    using A = CachedAsset;
    return codec::record<A>(
        "CachedAsset", codec::field("id", &A::id), codec::field("filename", &A::filename),
        codec::field("mime_type", &A::mime_type).omit_when_absent(), codec::field("size", &A::size),
        codec::field("local_path", &A::local_path).with<PathTextCodec>(),
        codec::field("context", &A::context), codec::field("checksum_sha256", &A::checksum_sha256),
        codec::field("remote_url", &A::remote_url).omit_when_absent(),
        codec::field("downloaded_at_ms", &A::downloaded_at_ms),
        codec::field("last_accessed_ms", &A::last_accessed_ms));
}

struct AssetIndex {
    // This format is version 1.
    std::uint32_t version = 1;
    // Keyed by asset id; the key equals the entry's id.
    std::map<std::string, CachedAsset> assets;

    friend bool operator==(const AssetIndex&, const AssetIndex&) = default;
};

constexpr auto record_of(codec::Tag<AssetIndex>) {
    return codec::record<AssetIndex>("AssetIndex", codec::field("version", &AssetIndex::version),
                                     codec::field("assets", &AssetIndex::assets).defaulted());
}

inline constexpr std::uint32_t k_index_version = 1;

// The index read from the bytes of `index.json`, or the reader's refusal text.
[[nodiscard]] tl::expected<AssetIndex, std::string> parse_asset_index(std::string_view text);

// The exact text `save_asset_index` writes; Serialization when an entry's local_path is not valid
// Unicode.
[[nodiscard]] AssetResult<std::string> asset_index_text(const AssetIndex& index);

// Writes `root`/index.json through a temporary file in `root` that is renamed over it, creating
// `root` first. The in-memory index is never changed.
[[nodiscard]] AssetResult<void> save_asset_index(const AssetIndex& index,
                                                 const std::filesystem::path& root);

// Deletes everything in `root` except the index and its lock file, never following a link.
// Problems are logged (WARN) and skipped.
void purge_cache_dir(const std::filesystem::path& root);

} // namespace tavrel::assets
