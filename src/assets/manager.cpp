// The cache manager: opening with its clean-up, and store, get, peek and remove, each under the
// index lock of this process and the lock file that other processes sharing the folder take.
#include "assets/manager.hpp"

#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include "assets/paths.hpp"
#include "assets/temp_file.hpp"
#include "codec/utf8.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/crypto.hpp"
#include "platform/file_ops.hpp"
#include "platform/files.hpp"
#include "platform/unicode.hpp"

namespace tavrel::assets {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_id_piece_bytes = 80;
constexpr std::size_t k_name_piece_bytes = 120;

std::string context_folder(const core::AssetContext& context) {
    static constexpr std::string_view k_folders[] = {
        "issues", "issue-comments", "merge-requests", "mr-comments", "chats", "kb"};
    return std::string(k_folders[context.place.index()]);
}

std::vector<std::string_view> context_key_parts(const core::AssetContext& context) {
    using C = core::AssetContext;
    return std::visit(
        [](const auto& place) -> std::vector<std::string_view> {
            using P = std::decay_t<decltype(place)>;
            if constexpr (std::is_same_v<P, C::Issue>)
                return {place.key};
            else if constexpr (std::is_same_v<P, C::IssueComment>)
                return {place.key, place.comment_id};
            else if constexpr (std::is_same_v<P, C::MergeRequest>)
                return {place.mr_id};
            else if constexpr (std::is_same_v<P, C::MrComment>)
                return {place.mr_id, place.note_id};
            else if constexpr (std::is_same_v<P, C::Chat>)
                return {place.chat_id, place.message_id};
            else
                return {place.page_id};
        },
        context.place);
}

// The sanitised text is ASCII, so a byte limit is a character limit.
std::string cut(std::string text, std::size_t limit) {
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        const std::size_t length =
            static_cast<unsigned char>(text[i]) < 0x80 ? 1 : codec::utf8::sequence_length(text, i);
        i += length == 0 ? 1 : length;
    }
    return count;
}

bool is_regular_file_entry(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    return !ec && fs::is_regular_file(status);
}

std::string debug_path(const fs::path& path) {
    return log::debug_quoted(PathTextCodec::path_text(path));
}

// The index as `index.json` holds it now: the file read and parsed, or the reason it cannot be.
enum class DiskIndex : std::uint8_t { Loaded, Missing, Unreadable, Refused, OtherVersion };
struct DiskRead {
    DiskIndex state = DiskIndex::Missing;
    AssetIndex index;
    std::error_code error;
    std::string refusal;
};

DiskRead read_disk_index(const fs::path& root) {
    DiskRead out;
    const fs::path file = root / k_index_file;
    std::error_code ec;
    (void)fs::status(file, ec);
    if (ec)
        return out;
    auto bytes = platform::read_file_bytes(file);
    if (!bytes) {
        out.state = DiskIndex::Unreadable;
        out.error = bytes.error();
        return out;
    }
    auto parsed = parse_asset_index(*bytes);
    if (!parsed) {
        out.state = DiskIndex::Refused;
        out.refusal = std::move(parsed.error());
        return out;
    }
    out.index = std::move(*parsed);
    out.state = out.index.version == k_index_version ? DiskIndex::Loaded : DiskIndex::OtherVersion;
    return out;
}

AssetResult<AssetIndex> load_index_for_open(const fs::path& root) {
    DiskRead read = read_disk_index(root);
    switch (read.state) {
    case DiskIndex::Loaded:
        return std::move(read.index);
    case DiskIndex::Missing:
        return AssetIndex{};
    case DiskIndex::Unreadable:
        return asset_fail(AssetError::io(read.error));
    case DiskIndex::Refused:
        log::warn(log::targets::assets_index,
                  "failed to parse asset index, purging cache and starting fresh",
                  {{"err", log::debug_quoted(read.refusal)}});
        purge_cache_dir(root);
        return AssetIndex{};
    case DiskIndex::OtherVersion:
        log::warn(log::targets::assets_index,
                  "asset index version mismatch, purging cache and rebuilding",
                  {{"expected", std::to_string(k_index_version)},
                   {"found", std::to_string(read.index.version)}});
        purge_cache_dir(root);
        return AssetIndex{};
    }
    return AssetIndex{};
}

std::uint64_t prune_index(AssetIndex& index, const fs::path& root) {
    std::vector<std::string> dropped;
    for (const auto& [key, entry] : index.assets) {
        const auto path = safe_join(root, entry.local_path);
        if (!path) {
            log::warn(log::targets::assets_manager, "dropping index entry with unsafe local_path",
                      {{"asset_id", key}, {"path", debug_path(entry.local_path)}});
            dropped.push_back(key);
        } else if (!is_regular_file_entry(*path)) {
            dropped.push_back(key);
        }
    }
    for (const auto& key : dropped)
        index.assets.erase(key);
    return dropped.size();
}

AssetResult<platform::FileLock> lock_folder(const fs::path& root, const FolderLockWait& bounds) {
    const fs::path lock_file = root / k_lock_file;
    const platform::LockWait wait{
        .notice_after = bounds.notice_after,
        .give_up_after = bounds.give_up_after,
        .on_waiting =
            [&](std::optional<long> holder) {
                log::warn(log::targets::assets_manager,
                          "Waiting for " + platform::lock_holder_text(holder) +
                              " to release the attachment cache's lock",
                          {{"path", debug_path(lock_file)}});
            },
        .abandoned = bounds.abandoned,
    };
    auto lock = platform::FileLock::acquire(lock_file, wait);
    if (!lock && lock.error() == std::errc::timed_out)
        return asset_fail(
            AssetError::locked(platform::lock_given_up_text(lock_file, bounds.give_up_after)));
    if (!lock)
        return asset_fail(AssetError::io(lock.error()));
    return std::move(*lock);
}

} // namespace

std::string cached_file_name(std::string_view asset_id, std::string_view filename) {
    std::string_view last = platform::trim_white_space(filename);
    if (const auto slash = last.rfind('/'); slash != std::string_view::npos)
        last = last.substr(slash + 1);
    if (const auto backslash = last.rfind('\\'); backslash != std::string_view::npos)
        last = last.substr(backslash + 1);
    const std::string digest = platform::sha256_hex(asset_id).substr(0, 8);
    return cut(sanitize_path_component(asset_id), k_id_piece_bytes) + "-" + digest + "-" +
           cut(sanitize_path_component(last), k_name_piece_bytes);
}

fs::path cached_relative_path(const core::AssetContext& context, std::string_view asset_id,
                              std::string_view filename) {
    fs::path path = context_folder(context);
    for (std::string_view part : context_key_parts(context))
        path /= sanitize_path_component(part);
    path /= cached_file_name(asset_id, filename);
    return path;
}

// The in-process lock, the poisoned mark, and the lock file of the folder; on taking it the index
// is read again from disk, so that what another process saved meanwhile is not overwritten.
class AssetManager::Guard {
  public:
    static AssetResult<Guard> take(AssetManager& manager) {
        std::unique_lock<std::mutex> lock(manager.m_mutex);
        if (manager.m_poisoned)
            return asset_fail(AssetError::poisoned());
        auto folder = lock_folder(manager.m_root, manager.m_wait);
        if (!folder)
            return asset_fail(std::move(folder).error());
        Guard guard(manager, std::move(lock), std::move(*folder));
        guard.reload();
        return guard;
    }

    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    ~Guard() {
        // An exception leaving an operation that holds the index may have left it half changed.
        if (m_lock.owns_lock() && std::uncaught_exceptions() > m_exceptions)
            m_manager->m_poisoned = true;
    }

  private:
    Guard(AssetManager& manager, std::unique_lock<std::mutex> lock, platform::FileLock folder)
        : m_manager(&manager), m_lock(std::move(lock)), m_folder(std::move(folder)),
          m_exceptions(std::uncaught_exceptions()) {}

    // A file another process purged or replaced is taken as it is now; one that cannot be read
    // or parsed leaves this process's copy in place (the next open repairs the folder).
    void reload() {
        DiskRead read = read_disk_index(m_manager->m_root);
        if (read.state == DiskIndex::Loaded)
            m_manager->m_index = std::move(read.index);
        else if (read.state == DiskIndex::Missing)
            m_manager->m_index = AssetIndex{};
    }

    AssetManager* m_manager;
    std::unique_lock<std::mutex> m_lock;
    platform::FileLock m_folder;
    int m_exceptions;
};

AssetManager::AssetManager(fs::path root, RotationPolicy policy, Clock clock, std::string owner,
                           AssetIndex index, FolderLockWait wait)
    : m_root(std::move(root)), m_policy(policy), m_clock(std::move(clock)),
      m_owner(std::move(owner)), m_wait(std::move(wait)), m_index(std::move(index)) {}

AssetResult<std::shared_ptr<AssetManager>> AssetManager::open(const AssetCacheSettings& settings,
                                                              Clock clock, std::string owner,
                                                              FolderLockWait wait) {
    auto root = resolve_cache_root(settings.cache_dir);
    if (!root)
        return asset_fail(std::move(root).error());
    auto size = parse_size(settings.max_cache_size.value_or(std::string(k_default_max_cache_size)));
    if (!size)
        return asset_fail(std::move(size).error());
    auto age = parse_duration(settings.max_age.value_or(std::string(k_default_max_age)));
    if (!age)
        return asset_fail(std::move(age).error());
    RotationPolicy policy;
    policy.max_age = AgeLimit{*age, 0};
    policy.max_cache_size = *size;
    policy.eviction_policy = settings.eviction_policy.value_or(EvictionPolicy::LeastRecentlyUsed);

    // The cache is the user's alone: its folders and files name issues and hold what the
    // trackers let this user see. Folders made are made so; the default folders, the program's
    // own, are made so too when an older version made them open to all. A folder the settings
    // name is the user's choice and stays as it is.
    if (auto made = platform::make_private_folders(*root))
        return asset_fail(AssetError::io(made));
    if (!settings.cache_dir) {
        platform::keep_private(*root);
        platform::keep_private(root->parent_path());
    }
    auto folder = lock_folder(*root, wait);
    if (!folder)
        return asset_fail(std::move(folder).error());

    auto index = load_index_for_open(*root);
    if (!index)
        return asset_fail(std::move(index).error());
    const std::uint64_t pruned = prune_index(*index, *root);
    auto report = rotate_assets(policy, *index, *root, clock);
    if (!report) {
        // What the rotation removed before it failed is gone from disk: the index says so too.
        (void)save_asset_index(*index, *root);
        return asset_fail(std::move(report).error());
    }
    if (pruned != 0 || report->aged_out + report->size_evicted != 0) {
        log::debug(log::targets::assets_manager, "asset cache startup cleanup",
                   {{"pruned", std::to_string(pruned)},
                    {"aged_out", std::to_string(report->aged_out)},
                    {"size_evicted", std::to_string(report->size_evicted)},
                    {"bytes_freed", std::to_string(report->bytes_freed)}});
    }
    if (auto saved = save_asset_index(*index, *root); !saved)
        return asset_fail(std::move(saved).error());
    return std::make_shared<AssetManager>(std::move(*root), policy, std::move(clock),
                                          std::move(owner), std::move(*index), std::move(wait));
}

AssetResult<CachedAsset> AssetManager::store(const AssetStoreRequest& request) {
    const std::string_view content(reinterpret_cast<const char*>(request.content.data()),
                                   request.content.size());
    std::string id;
    if (request.asset_id) {
        id = std::string(platform::trim_white_space(*request.asset_id));
        if (id.empty())
            return asset_fail(AssetError::config("asset_id must not be empty"));
        if (const std::size_t chars = char_count(id); chars > k_max_asset_id_chars) {
            return asset_fail(AssetError::config("asset_id is " + std::to_string(chars) +
                                                 " chars, max allowed is " +
                                                 std::to_string(k_max_asset_id_chars)));
        }
    } else {
        id = "sha256:" + platform::sha256_hex(content).substr(0, 16);
    }
    if (m_policy.max_cache_size != 0 && content.size() > m_policy.max_cache_size) {
        return asset_fail(AssetError::config(
            "asset '" + id + "' is " + std::to_string(content.size()) +
            " bytes, which exceeds the cache budget of " + std::to_string(m_policy.max_cache_size) +
            " bytes; increase `[assets] max_cache_size` or split the file"));
    }

    const fs::path relative = cached_relative_path(request.context, id, request.filename);
    const fs::path path = m_root / relative;
    std::optional<fs::path> replaced_file;
    // Held while the file is written too: two processes storing the same id write the same path,
    // and each entry must describe the content that is really there.
    auto taken = Guard::take(*this);
    if (!taken)
        return asset_fail(std::move(taken).error());
    std::optional<Guard> guard(std::move(*taken));
    if (!path.has_parent_path())
        return asset_fail(AssetError::cache_dir("no parent for " + path.string()));
    // The folders of the asset's context and key are the cache's own, used again by every
    // asset of theirs: private, however they were made.
    if (auto made = platform::make_private_folders(path.parent_path()))
        return asset_fail(AssetError::io(made));
    fs::path folder = m_root;
    for (const fs::path& name : relative.parent_path())
        platform::keep_private(folder /= name);
    // A new store of the same id writes the same path: the index first stops naming the old
    // content, so a process killed between the write and the index save leaves no entry that
    // describes bytes no longer there.
    if (auto found = m_index.assets.find(id);
        found != m_index.assets.end() && found->second.local_path == relative) {
        m_index.assets.erase(found);
        if (auto saved = save_asset_index(m_index, m_root); !saved) {
            // The store failed: the old content goes as well, as when a later step fails (an index
            // on disk that still names it drops the entry once the file is missing).
            std::error_code ignored;
            fs::remove(path, ignored);
            return asset_fail(std::move(saved).error());
        }
    }
    if (auto written = write_and_rename(path, content); !written)
        return asset_fail(replace_error(written.error(), "file"));

    CachedAsset entry;
    entry.id = id;
    entry.filename = request.filename;
    entry.mime_type = request.mime_type;
    entry.size = content.size();
    entry.local_path = relative;
    entry.context = request.context;
    entry.checksum_sha256 = platform::sha256_hex(content);
    entry.remote_url = request.remote_url;
    entry.downloaded_at_ms = m_clock();
    entry.last_accessed_ms = entry.downloaded_at_ms;

    auto discard_new_file = [&] {
        std::error_code ignored;
        fs::remove(path, ignored);
    };
    {
        std::optional<CachedAsset> previous;
        bool same_path = false;
        if (auto found = m_index.assets.find(id); found != m_index.assets.end()) {
            previous = found->second;
            same_path = found->second.local_path == relative;
            if (!same_path)
                replaced_file = safe_join(m_root, found->second.local_path);
        }
        m_index.assets.insert_or_assign(id, entry);

        std::optional<AssetError> failure;
        bool save_failed = false;
        if (auto report = rotate_assets(m_policy, m_index, m_root, m_clock); !report) {
            failure.emplace(std::move(report).error());
        } else if (!m_index.assets.contains(id)) {
            failure.emplace(AssetError::config(
                "asset '" + id +
                "' was evicted immediately after store \xE2\x80\x94 the cache budget (" +
                std::to_string(m_policy.max_cache_size) + " bytes) is too small for this file (" +
                std::to_string(entry.size) + " bytes) alongside existing entries"));
        } else if (auto saved = save_asset_index(m_index, m_root); !saved) {
            failure.emplace(std::move(saved).error());
            save_failed = true;
        }
        if (failure) {
            // The index keeps describing the files as they are: what the rotation deleted stays
            // out, the new file goes (also when it replaced the old one in place: the old entry's
            // size and checksum no longer match anything on disk), and an old entry elsewhere
            // stays valid.
            m_index.assets.erase(id);
            if (previous && !same_path)
                m_index.assets.insert_or_assign(id, *previous);
            discard_new_file();
            if (!save_failed)
                (void)save_asset_index(m_index, m_root);
            return asset_fail(std::move(*failure));
        }
    }
    // The old file goes only once the index no longer names it, and outside the lock.
    guard.reset();
    if (replaced_file) {
        std::error_code ignored;
        fs::remove(*replaced_file, ignored);
    }
    return entry;
}

AssetResult<std::optional<CachedFile>> AssetManager::get(std::string_view asset_id) {
    auto guard = Guard::take(*this);
    if (!guard)
        return asset_fail(std::move(guard).error());
    if (m_index.assets.empty())
        return std::optional<CachedFile>();
    auto found = m_index.assets.find(std::string(asset_id));
    if (found == m_index.assets.end())
        return std::optional<CachedFile>();
    const auto path = safe_join(m_root, found->second.local_path);
    if (!path || !is_regular_file_entry(*path)) {
        if (!path) {
            log::warn(log::targets::assets_manager, "dropping index entry with unsafe local_path",
                      {{"asset_id", found->first}, {"path", debug_path(found->second.local_path)}});
        }
        m_index.assets.erase(found);
        if (auto saved = save_asset_index(m_index, m_root); !saved)
            return asset_fail(std::move(saved).error());
        return std::optional<CachedFile>();
    }
    found->second.last_accessed_ms = m_clock();
    if (auto saved = save_asset_index(m_index, m_root); !saved)
        return asset_fail(std::move(saved).error());
    return std::optional<CachedFile>(CachedFile{found->second, *path});
}

AssetResult<std::optional<CachedFile>> AssetManager::peek(std::string_view asset_id) {
    auto guard = Guard::take(*this);
    if (!guard)
        return asset_fail(std::move(guard).error());
    auto found = m_index.assets.find(std::string(asset_id));
    if (found == m_index.assets.end())
        return std::optional<CachedFile>();
    const auto path = safe_join(m_root, found->second.local_path);
    if (!path || !is_regular_file_entry(*path))
        return std::optional<CachedFile>();
    return std::optional<CachedFile>(CachedFile{found->second, *path});
}

AssetResult<bool> AssetManager::remove(std::string_view asset_id) {
    auto guard = Guard::take(*this);
    if (!guard)
        return asset_fail(std::move(guard).error());
    auto found = m_index.assets.find(std::string(asset_id));
    if (found == m_index.assets.end())
        return false;
    CachedAsset entry = std::move(found->second);
    m_index.assets.erase(found);
    if (const auto path = safe_join(m_root, entry.local_path); !path) {
        log::warn(log::targets::assets_manager, "skipping filesystem delete for unsafe local_path",
                  {{"asset_id", entry.id}, {"path", debug_path(entry.local_path)}});
    } else {
        std::error_code removed;
        fs::remove(*path, removed);
        if (removed && removed != std::errc::no_such_file_or_directory)
            return asset_fail(AssetError::io(removed));
    }
    if (auto saved = save_asset_index(m_index, m_root); !saved)
        return asset_fail(std::move(saved).error());
    return true;
}

AssetResult<AssetIndex> AssetManager::snapshot() {
    auto guard = Guard::take(*this);
    if (!guard)
        return asset_fail(std::move(guard).error());
    return m_index;
}

} // namespace tavrel::assets
