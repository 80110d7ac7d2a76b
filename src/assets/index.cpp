// The index file: its exact text, its reader, the replacing save and the purge.
#include "assets/index.hpp"

#include <system_error>
#include <vector>

#include "assets/temp_file.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/files.hpp"
#include "platform/unicode.hpp"

namespace tavrel::assets {

namespace fs = std::filesystem;
namespace json = codec::json;

fs::path PathTextCodec::path_from_text(const std::string& text) {
#ifdef _WIN32
    return fs::path(std::u8string(text.begin(), text.end()));
#else
    return fs::path(text);
#endif
}

std::string PathTextCodec::path_text(const fs::path& path) {
#ifdef _WIN32
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
#else
    return path.string();
#endif
}

namespace {

// A path that the JSON text cannot carry: on POSIX systems its bytes are not UTF-8 (on Windows
// the conversion has already replaced what it could not convert).
bool path_is_unicode(const fs::path& path) {
    return platform::is_valid_utf8(PathTextCodec::path_text(path));
}

} // namespace

tl::expected<AssetIndex, std::string> parse_asset_index(std::string_view text) {
    auto value = json::parse(text);
    if (!value)
        return tl::unexpected(value.error().to_string());
    auto index = codec::from_json<AssetIndex>(*value);
    if (!index)
        return tl::unexpected(std::move(index.error().message));
    return std::move(*index);
}

AssetResult<std::string> asset_index_text(const AssetIndex& index) {
    for (const auto& [key, entry] : index.assets) {
        if (!path_is_unicode(entry.local_path))
            return asset_fail(AssetError::serialization(core::JsonError{
                "path contains invalid UTF-8 characters", std::nullopt, std::nullopt}));
    }
    return codec::to_json_pretty(index);
}

AssetResult<void> save_asset_index(const AssetIndex& index, const fs::path& root) {
    if (auto made = platform::make_private_folders(root))
        return asset_fail(AssetError::io(made));
    auto text = asset_index_text(index);
    if (!text)
        return asset_fail(std::move(text).error());
    if (auto replaced = write_and_rename(root / k_index_file, *text); !replaced)
        return asset_fail(replace_error(replaced.error(), "index"));
    return {};
}

void purge_cache_dir(const fs::path& root) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) {
        log::warn(log::targets::assets_index, "failed to list cache directory for purge",
                  {{"e", ec.message()}});
        return;
    }
    // Listed first: removing entries while the listing runs may skip some.
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        entries.push_back(it->path());
    }
    for (const fs::path& path : entries) {
        const fs::path name = path.filename();
        // The lock file stays too: another process may hold it, and a new one would not exclude
        // that holder.
        if (name == k_index_file || name == k_lock_file)
            continue;
        std::error_code stat_ec;
        const fs::file_status status = fs::symlink_status(path, stat_ec);
        if (stat_ec) {
            log::warn(log::targets::assets_index, "failed to stat cached entry",
                      {{"e", stat_ec.message()}, {"path", log::debug_quoted(path.string())}});
            continue;
        }
        std::error_code removed;
        // remove_all never follows a link: a link is removed as the entry it is.
        if (fs::is_directory(status))
            fs::remove_all(path, removed);
        else
            fs::remove(path, removed);
        if (removed) {
            log::warn(log::targets::assets_index, "failed to purge cached file",
                      {{"e", removed.message()}, {"path", log::debug_quoted(path.string())}});
        }
    }
}

} // namespace tavrel::assets
