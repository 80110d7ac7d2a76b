// The attachment cache as one tool call uses it: opened at its first use, which comes after the
// call has read its arguments, and every operation done on the blocking pool. A wait for the
// lock another process holds then holds up neither the server's thread nor a call that gives up.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "assets/error.hpp"
#include "assets/manager.hpp"
#include "assets/settings.hpp"
#include "core/asset.hpp"
#include "core/provider.hpp"

namespace tavrel::assets {

class CallCache {
  public:
    // Opens AssetManager::open(settings, clock, owner) at the first operation, and only once:
    // a cache that could not be opened fails every operation of the call with the same error.
    // Every wait for the folder's lock is bounded by `wait` (its own `abandoned` is not used).
    explicit CallCache(AssetCacheSettings settings, std::string owner, FolderLockWait wait = {},
                       Clock clock = system_now_ms);

    [[nodiscard]] const std::string& owner() const;

    // AssetManager's operations of the same names. A caller that is cancelled while one runs
    // resumes at once with Io (operation_canceled); the operation then stops waiting for the
    // lock, lets go of one it takes after that, and every later operation of this cache fails
    // alike without running.
    [[nodiscard]] boost::asio::awaitable<AssetResult<std::optional<CachedFile>>>
    get(std::string asset_id);
    [[nodiscard]] boost::asio::awaitable<AssetResult<std::optional<CachedFile>>>
    peek(std::string asset_id);
    [[nodiscard]] boost::asio::awaitable<AssetResult<bool>> remove(std::string asset_id);
    // `request.content` is taken from `content`, which the operation keeps while it runs. The
    // stored entry with the full path of its file.
    [[nodiscard]] boost::asio::awaitable<AssetResult<CachedFile>>
    store(AssetStoreRequest request, std::shared_ptr<const core::Bytes> content);

    // What the cache shares with the operations it handed to the pool, which may outlive it.
    struct State;

  private:
    std::shared_ptr<State> m_state;
};

} // namespace tavrel::assets
