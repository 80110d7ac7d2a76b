// AssetManager, the attachment cache: a folder holding one file per cached attachment, filed by
// where it belongs, and the index that describes them. Opening repairs and trims the cache;
// store, get and remove keep folder and index in step, also across processes sharing the folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "assets/error.hpp"
#include "assets/index.hpp"
#include "assets/rotation.hpp"
#include "assets/settings.hpp"
#include "core/asset.hpp"

namespace tavrel::assets {

struct AssetStoreRequest {
    // Chooses the sub-folder.
    core::AssetContext context;
    // As the caller knows it; may contain folder parts (only the last one names the file).
    std::string filename;
    std::span<const std::uint8_t> content;
    // The id to file under; absent: "sha256:" and the first 16 hex digits of the content's digest.
    std::optional<std::string> asset_id;
    std::optional<std::string> mime_type;
    std::optional<std::string> remote_url;
};

// An entry found in the cache, with the full path of its file.
struct CachedFile {
    CachedAsset entry;
    std::filesystem::path path;
};

// How an operation waits for the folder's lock file while another process holds it (a command
// suspended at its terminal never lets go): after `notice_after` a warning names the holder, and
// after `give_up_after` the operation fails with Locked, saying who held it for how long. Once
// `abandoned` answers true the wait ends with Io (operation_canceled), and a lock taken by then
// is let go at once.
struct FolderLockWait {
    std::chrono::milliseconds notice_after{1000};
    std::chrono::milliseconds give_up_after{30000};
    std::function<bool()> abandoned;
};

// Longest asset id `store` accepts, in characters.
inline constexpr std::size_t k_max_asset_id_chars = 200;

class AssetManager {
  public:
    // Resolves the root and the settings, creates the root, loads and repairs the index (an
    // unreadable one or one of another version empties the folder), drops entries whose file is
    // gone, rotates and saves the index. `owner` names whose tool call opened the cache (the
    // context); the callers use it to keep the attachments of different owners apart.
    // Every wait for the folder's lock, here and in the operations, is bounded by `wait`.
    [[nodiscard]] static AssetResult<std::shared_ptr<AssetManager>>
    open(const AssetCacheSettings& settings, Clock clock = system_now_ms, std::string owner = {},
         FolderLockWait wait = {});

    // Writes the file (temporary file, then rename), files the entry under its id (replacing an
    // entry of that id), rotates and saves the index. A copy of the new entry.
    [[nodiscard]] AssetResult<CachedAsset> store(const AssetStoreRequest& request);
    // The entry filed under exactly this id, its access time set to now, with its file's full
    // path; nothing when it is not cached (an entry whose file is gone is dropped).
    [[nodiscard]] AssetResult<std::optional<CachedFile>> get(std::string_view asset_id);
    // Like get, but reads only: the access time is not touched and nothing is written.
    [[nodiscard]] AssetResult<std::optional<CachedFile>> peek(std::string_view asset_id);
    // Removes the entry and its file; false when there was no entry.
    [[nodiscard]] AssetResult<bool> remove(std::string_view asset_id);

    [[nodiscard]] const std::filesystem::path& root() const { return m_root; }
    [[nodiscard]] const RotationPolicy& policy() const { return m_policy; }
    [[nodiscard]] const std::string& owner() const { return m_owner; }
    // A copy of the index as this manager last saw it.
    [[nodiscard]] AssetResult<AssetIndex> snapshot();

    AssetManager(std::filesystem::path root, RotationPolicy policy, Clock clock, std::string owner,
                 AssetIndex index, FolderLockWait wait = {});

  private:
    class Guard;

    std::filesystem::path m_root;
    RotationPolicy m_policy;
    Clock m_clock;
    std::string m_owner;
    FolderLockWait m_wait;
    std::mutex m_mutex;
    // Set for good when an operation ends abnormally while it holds the lock.
    bool m_poisoned = false;
    AssetIndex m_index;
};

// The file name of an attachment: "{id}-{digest}-{name}", the sanitised id cut to 80 bytes, the
// first 8 hex digits of the id's SHA-256, the sanitised last segment of `filename` cut to 120.
[[nodiscard]] std::string cached_file_name(std::string_view asset_id, std::string_view filename);
// The path of an attachment below the root: the context's folder, its key parts, the file name.
[[nodiscard]] std::filesystem::path cached_relative_path(const core::AssetContext& context,
                                                         std::string_view asset_id,
                                                         std::string_view filename);

} // namespace tavrel::assets
