// The attachment tools, in table order: get_assets, upload_asset, download_asset, delete_asset.
// Listing the attachments of an issue or merge request, uploading a file to an issue, downloading
// one attachment, and deleting one.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/call_cache.hpp"
#include "codec/json.hpp"
#include "codec/record.hpp"
#include "codec/utf8.hpp"
#include "core/asset.hpp"
#include "core/attachment_links.hpp"
#include "executor/arms.hpp"
#include "executor/decoders.hpp"
#include "executor/params.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/crypto.hpp"

namespace tavrel::executor {

namespace json = codec::json;

namespace {

struct GetAssetsParams {
    std::string context_type;
    std::string key;
};

constexpr auto record_of(codec::Tag<GetAssetsParams>) {
    using P = GetAssetsParams;
    return codec::record<P>("GetAssetsParams", codec::field("context_type", &P::context_type),
                            codec::field("key", &P::key));
}

struct UploadAssetParams {
    std::string context_type;
    std::string key;
    std::string filename;
    std::string file_data;
};

constexpr auto record_of(codec::Tag<UploadAssetParams>) {
    using P = UploadAssetParams;
    return codec::record<P>("UploadAssetParams", codec::field("context_type", &P::context_type),
                            codec::field("key", &P::key), codec::field("filename", &P::filename),
                            codec::field("fileData", &P::file_data));
}

struct DownloadAssetParams {
    std::string context_type;
    std::string key;
    std::string asset_id;
};

constexpr auto record_of(codec::Tag<DownloadAssetParams>) {
    using P = DownloadAssetParams;
    return codec::record<P>("DownloadAssetParams", codec::field("context_type", &P::context_type),
                            codec::field("key", &P::key), codec::field("asset_id", &P::asset_id));
}

struct DeleteAssetParams {
    std::string key;
    std::string asset_id;
};

constexpr auto record_of(codec::Tag<DeleteAssetParams>) {
    using P = DeleteAssetParams;
    return codec::record<P>("DeleteAssetParams", codec::field("key", &P::key),
                            codec::field("asset_id", &P::asset_id));
}

enum class Side : std::uint8_t { Issue, MergeRequest };

// Exact spellings only: the agent's value is compared as written.
std::optional<Side> side_of(std::string_view context_type) {
    if (context_type == "issue")
        return Side::Issue;
    if (context_type == "mr" || context_type == "pull_request" || context_type == "merge_request")
        return Side::MergeRequest;
    return std::nullopt;
}

core::CoreError unsupported_context(std::string_view context_type) {
    return core::CoreError::invalid_data("unsupported context_type: '" + std::string(context_type) +
                                         "', expected 'issue' or 'mr'");
}

json::Value strings_value(const std::vector<std::string>& texts) {
    json::Array out;
    out.reserve(texts.size());
    for (const auto& t : texts)
        out.push_back(json::Value(t));
    return json::Value(std::move(out));
}

json::Value attachment_value(const core::AssetMeta& asset) {
    json::Object out;
    out.append("id", json::Value(asset.id));
    out.append("filename", json::Value(asset.filename));
    if (asset.mime_type)
        out.append("mime_type", json::Value(*asset.mime_type));
    if (asset.size)
        out.append("size", json::Value(*asset.size));
    if (asset.url)
        out.append("url", json::Value(*asset.url));
    if (asset.created_at)
        out.append("created_at", json::Value(*asset.created_at));
    if (asset.author)
        out.append("author", json::Value(*asset.author));
    out.append("cached", json::Value(asset.cached));
    if (asset.local_path)
        out.append("local_path", json::Value(*asset.local_path));
    if (asset.checksum_sha256)
        out.append("checksum_sha256", json::Value(*asset.checksum_sha256));
    return json::Value(std::move(out));
}

void append_capabilities(json::Object& out, std::string name,
                         const core::ContextCapabilities& caps) {
    json::Object entry;
    entry.append("upload", json::Value(caps.upload));
    entry.append("download", json::Value(caps.download));
    entry.append("delete", json::Value(caps.delete_));
    entry.append("list", json::Value(caps.list));
    if (caps.max_file_size)
        entry.append("max_file_size", json::Value(*caps.max_file_size));
    if (!caps.allowed_types.empty())
        entry.append("allowed_types", strings_value(caps.allowed_types));
    out.append(std::move(name), json::Value(std::move(entry)));
}

json::Value capabilities_value(const core::AssetCapabilities& caps) {
    json::Object out;
    append_capabilities(out, "issue", caps.issue);
    append_capabilities(out, "issue_comment", caps.issue_comment);
    append_capabilities(out, "merge_request", caps.merge_request);
    append_capabilities(out, "mr_comment", caps.mr_comment);
    return json::Value(std::move(out));
}

// Standard alphabet with "=" padding.
std::string encode_base64(const core::Bytes& data) {
    static constexpr char k_alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t n =
            (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out.push_back(k_alphabet[(n >> 18) & 63]);
        out.push_back(k_alphabet[(n >> 12) & 63]);
        out.push_back(k_alphabet[(n >> 6) & 63]);
        out.push_back(k_alphabet[n & 63]);
    }
    const std::size_t rest = data.size() - i;
    if (rest != 0) {
        std::uint32_t n = std::uint32_t{data[i]} << 16;
        if (rest == 2)
            n |= std::uint32_t{data[i + 1]} << 8;
        out.push_back(k_alphabet[(n >> 18) & 63]);
        out.push_back(k_alphabet[(n >> 12) & 63]);
        out.push_back(rest == 2 ? k_alphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// A path as the agent reads it: bytes that are not UTF-8 become U+FFFD.
std::string lossy_path_text(const std::filesystem::path& path) {
    const std::string bytes = path.string();
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = static_cast<unsigned char>(bytes[i]) < 0x80
                                       ? 1
                                       : codec::utf8::sequence_length(bytes, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes, i, length);
            i += length;
        }
    }
    return out;
}

// The cache is shared by every context and provider, but an attachment is only ever answered
// from it for the call that could have fetched it: the id it is filed under names the context
// whose call stored it, the provider that served it with the server and the project it serves,
// and the issue or merge request it was asked for, as a digest after the provider's own id. A hit
// is then a file that this context's provider, pointed where it is now, has already handed out
// for this key; a context pointed elsewhere since finds nothing. Entries filed before the server
// and the project counted are never found again and age out.
std::string cache_id(const assets::CallCache& cache, const core::Provider& provider, Side side,
                     std::string_view key, std::string_view asset_id) {
    const core::ProviderScope where = provider.scope();
    json::Array scope;
    scope.push_back(json::Value(cache.owner()));
    scope.push_back(json::Value(provider.provider_name()));
    scope.push_back(json::Value(where.server));
    scope.push_back(json::Value(where.project));
    scope.push_back(json::Value(side == Side::Issue ? "issue" : "mr"));
    scope.push_back(json::Value(key));
    const std::string digest = platform::sha256_hex(json::write(json::Value(std::move(scope))));
    return std::string(asset_id) + "@" + digest.substr(0, 16);
}

core::AssetContext cache_context(Side side, const std::string& key) {
    if (side == Side::Issue)
        return core::AssetContext{core::AssetContext::Issue{key}};
    return core::AssetContext{core::AssetContext::MergeRequest{key}};
}

// A cache whose lock another process held past the bound fails the call, saying who holds it:
// the user can resume or end that process, and a call that went on without the cache would
// only meet the same lock at its next use.
std::optional<core::CoreError> lock_failure(const assets::AssetError& error) {
    if (!error.is(assets::AssetError::Kind::Locked))
        return std::nullopt;
    return core::CoreError::io(
        core::IoError::custom("Failed to lock the attachment cache: " + error.text()));
}

// The cached copy of one attachment for this call, or nothing; a cache that fails is no cache,
// unless its lock stayed held.
core::AsyncResult<std::optional<assets::CachedFile>>
cached_copy(assets::CallCache& cache, const core::Provider& provider, Side side,
            const std::string& key, std::string_view asset_id, bool touch) {
    std::string id = cache_id(cache, provider, side, key, asset_id);
    assets::AssetResult<std::optional<assets::CachedFile>> found;
    if (touch)
        found = co_await cache.get(std::move(id));
    else
        found = co_await cache.peek(std::move(id));
    if (!found) {
        if (auto failure = lock_failure(found.error()))
            co_return core::fail(std::move(*failure));
        co_return std::optional<assets::CachedFile>();
    }
    if (!*found || (*found)->entry.context != cache_context(side, key))
        co_return std::optional<assets::CachedFile>();
    co_return std::move(*found);
}

} // namespace

ArmResult arm_get_assets(JsonArguments args, const core::Provider& provider) {
    return arm_get_assets(args, provider, nullptr);
}

ArmResult arm_get_assets(JsonArguments args, const core::Provider& provider,
                         assets::CallCache* assets) {
    auto params = read_prefixed<GetAssetsParams>("get_assets", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    log::debug(log::targets::executor, "get_assets",
               {{"context_type", params->context_type}, {"key", params->key}});

    const std::optional<Side> side = side_of(params->context_type);
    if (!side)
        co_return core::fail(unsupported_context(params->context_type));
    core::Result<std::vector<core::AssetMeta>> listing;
    if (*side == Side::Issue)
        listing = co_await provider.get_issue_attachments(params->key);
    else
        listing = co_await provider.get_mr_attachments(params->key);
    if (!listing)
        co_return core::fail(std::move(listing).error());

    ToolOutput::Assets out;
    out.capabilities = capabilities_value(provider.asset_capabilities());
    out.attachments.reserve(listing->size());
    for (auto& asset : *listing) {
        // Only what this context's provider cached for this key counts as cached here.
        if (assets) {
            auto copy =
                co_await cached_copy(*assets, provider, *side, params->key, asset.id, false);
            if (!copy)
                co_return core::fail(std::move(copy).error());
            if (*copy) {
                asset.cached = true;
                asset.local_path = lossy_path_text((*copy)->path);
                asset.checksum_sha256 = (*copy)->entry.checksum_sha256;
            }
        }
        out.attachments.push_back(attachment_value(asset));
    }
    out.count = out.attachments.size();
    co_return out;
}

ArmResult arm_upload_asset(JsonArguments args, const core::Provider& provider) {
    auto params = read_prefixed<UploadAssetParams>("upload_asset", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    log::debug(log::targets::executor, "upload_asset",
               {{"context_type", params->context_type},
                {"key", params->key},
                {"filename", params->filename}});

    // Decoding, then the size, then the context: a bad file is refused for what is wrong with
    // the file before anything is said about where it was to go.
    auto data = decode_base64_lenient(params->file_data);
    if (!data)
        co_return core::fail(std::move(data).error());
    if (data->size() > k_max_decoded_bytes) {
        co_return core::fail(core::CoreError::invalid_data(
            "file '" + params->filename + "' is " + std::to_string(data->size()) +
            " bytes, max allowed is " + std::to_string(k_max_decoded_bytes) + " bytes"));
    }
    if (params->context_type != "issue") {
        co_return core::fail(core::CoreError::invalid_data(
            "upload not supported for context_type: '" + params->context_type + "', use 'issue'"));
    }
    const std::uint64_t size = data->size();
    auto url = co_await provider.upload_attachment(params->key, params->filename, std::move(*data));
    if (!url)
        co_return core::fail(std::move(url).error());
    co_return ToolOutput::AssetUpload{std::move(*url), std::move(params->filename), size};
}

ArmResult arm_download_asset(JsonArguments args, const core::Provider& provider,
                             assets::CallCache* assets) {
    auto params = read_prefixed<DownloadAssetParams>("download_asset", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    log::debug(log::targets::executor, "download_asset",
               {{"context_type", params->context_type},
                {"key", params->key},
                {"asset_id", params->asset_id}});

    // The context type is checked before the cache is looked at: the cached copy is only for a
    // call this provider could have answered itself.
    const std::optional<Side> side = side_of(params->context_type);
    if (!side)
        co_return core::fail(unsupported_context(params->context_type));
    if (assets) {
        auto copy =
            co_await cached_copy(*assets, provider, *side, params->key, params->asset_id, true);
        if (!copy)
            co_return core::fail(std::move(copy).error());
        if (*copy) {
            ToolOutput::AssetDownload out;
            out.asset_id = std::move(params->asset_id);
            out.size = (*copy)->entry.size;
            out.local_path = lossy_path_text((*copy)->path);
            out.cached = true;
            co_return out;
        }
    }
    core::Result<core::Bytes> downloaded;
    if (*side == Side::Issue)
        downloaded = co_await provider.download_attachment(params->key, params->asset_id);
    else
        downloaded = co_await provider.download_mr_attachment(params->key, params->asset_id);
    if (!downloaded)
        co_return core::fail(std::move(downloaded).error());
    // Shared with the store, which may outlive this call when the call gives up.
    const auto data = std::make_shared<const core::Bytes>(std::move(*downloaded));
    if (assets) {
        assets::AssetStoreRequest request;
        request.context = cache_context(*side, params->key);
        // Agent input: the cache makes one safe file name of it.
        request.filename = core::filename_from_url(params->asset_id);
        request.asset_id = cache_id(*assets, provider, *side, params->key, params->asset_id);
        auto stored = co_await assets->store(std::move(request), data);
        if (stored) {
            ToolOutput::AssetDownload out;
            out.asset_id = std::move(params->asset_id);
            out.size = stored->entry.size;
            out.local_path = lossy_path_text(stored->path);
            out.cached = true;
            co_return out;
        }
        if (auto failure = lock_failure(stored.error()))
            co_return core::fail(std::move(*failure));
        log::warn(log::targets::executor, "failed to cache asset, returning base64 fallback",
                  {{"e", stored.error().debug()}});
    }
    if (data->size() > k_max_decoded_bytes) {
        co_return core::fail(core::CoreError::invalid_data(
            "downloaded attachment is " + std::to_string(data->size()) +
            " bytes, max allowed for base64 response is " + std::to_string(k_max_decoded_bytes) +
            " bytes"));
    }
    ToolOutput::AssetDownload out;
    out.asset_id = std::move(params->asset_id);
    out.size = data->size();
    out.data = encode_base64(*data);
    out.cached = false;
    co_return out;
}

ArmResult arm_delete_asset(JsonArguments args, const core::Provider& provider,
                           assets::CallCache* assets) {
    auto params = read_prefixed<DeleteAssetParams>("delete_asset", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    log::debug(log::targets::executor, "delete_asset",
               {{"key", params->key}, {"asset_id", params->asset_id}});

    auto deleted = co_await provider.delete_attachment(params->key, params->asset_id);
    if (!deleted)
        co_return core::fail(std::move(deleted).error());
    if (assets) {
        // The copy this provider cached for this issue, filed as download_asset filed it.
        std::string id = cache_id(*assets, provider, Side::Issue, params->key, params->asset_id);
        if (auto evicted = co_await assets->remove(std::move(id)); !evicted) {
            log::warn(log::targets::executor, "failed to evict deleted asset from cache",
                      {{"e", evicted.error().debug()}, {"asset_id", params->asset_id}});
        }
    }
    std::string message = "Attachment '" + params->asset_id + "' deleted from " + params->key;
    co_return ToolOutput::AssetDelete{std::move(params->asset_id), std::move(message)};
}

} // namespace tavrel::executor
