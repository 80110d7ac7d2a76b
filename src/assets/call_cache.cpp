// The per-call cache: its opening and its operations, each run off the caller's thread.
#include "assets/call_cache.hpp"

#include <atomic>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/off_loop.hpp"

namespace tavrel::assets {

// Turns each cache operation into a closure that runs on the pool, one at a time under a shared
// mutex, and opens the manager if no earlier one did. The closure owns the state by shared
// pointer, so an operation left behind by its caller still has valid data after the CallCache is
// gone. One given-up flag serves the whole cache: it is tested before the hand-over, again under
// the mutex, and during the wait for the folder's lock.
struct CallCache::State {
    AssetCacheSettings settings;
    std::string owner;
    FolderLockWait wait;
    Clock clock;
    core::GivenUp given_up = std::make_shared<std::atomic<bool>>(false);
    // Taken by the operation that runs; an operation a cancelled caller left may still hold it.
    std::mutex mutex;
    // Empty until an operation first needs the manager; afterwards it holds the manager or the
    // error of that one attempt, and neither is replaced.
    std::optional<AssetResult<std::shared_ptr<AssetManager>>> opened;

    // On the pool, under `mutex`.
    AssetResult<std::shared_ptr<AssetManager>> manager() {
        if (!opened) {
            FolderLockWait bounded = wait;
            // Captures the flag's own pointer and not the state: a manager that kept this callback
            // would otherwise own the state that owns it, and neither would be freed.
            bounded.abandoned = [flag = given_up] { return flag->load(); };
            opened = AssetManager::open(settings, clock, owner, std::move(bounded));
        }
        return *opened;
    }
};

namespace {

AssetError given_up_error() {
    return AssetError::io(std::make_error_code(std::errc::operation_canceled));
}

// `operation(manager)` on the pool, once the cache is open; nothing runs for a call that has
// already given up.
template <class T, class Operation>
boost::asio::awaitable<AssetResult<T>> run(std::shared_ptr<CallCache::State> state,
                                           Operation operation) {
    if (state->given_up->load())
        co_return asset_fail(given_up_error());
    auto work = [state, operation = std::move(operation)]() -> AssetResult<T> {
        const std::lock_guard lock(state->mutex);
        // The flag may have been set while this work waited for a thread or for the mutex; without
        // a second test it would open the cache for a caller that has left.
        if (state->given_up->load())
            return asset_fail(given_up_error());
        auto manager = state->manager();
        // `manager` is a copy of the stored result, so moving its error out leaves the stored one
        // whole for the next operation.
        if (!manager)
            return asset_fail(std::move(manager).error());
        return operation(**manager);
    };
    auto done = co_await core::run_off_loop<AssetResult<T>>(state->given_up, std::move(work));
    if (!done)
        co_return asset_fail(given_up_error());
    co_return std::move(*done);
}

} // namespace

CallCache::CallCache(AssetCacheSettings settings, std::string owner, FolderLockWait wait,
                     Clock clock)
    : m_state(std::make_shared<State>()) {
    m_state->settings = std::move(settings);
    m_state->owner = std::move(owner);
    m_state->wait = std::move(wait);
    m_state->clock = std::move(clock);
}

// Read without the mutex, since nothing here changes the owner after the constructor.
const std::string& CallCache::owner() const {
    return m_state->owner;
}

boost::asio::awaitable<AssetResult<std::optional<CachedFile>>>
CallCache::get(std::string asset_id) {
    // Named, not a temporary: the compiler destroys a temporary of a co_await expression twice.
    auto operation = [id = std::move(asset_id)](AssetManager& cache) { return cache.get(id); };
    co_return co_await run<std::optional<CachedFile>>(m_state, std::move(operation));
}

boost::asio::awaitable<AssetResult<std::optional<CachedFile>>>
CallCache::peek(std::string asset_id) {
    auto operation = [id = std::move(asset_id)](AssetManager& cache) { return cache.peek(id); };
    co_return co_await run<std::optional<CachedFile>>(m_state, std::move(operation));
}

boost::asio::awaitable<AssetResult<bool>> CallCache::remove(std::string asset_id) {
    auto operation = [id = std::move(asset_id)](AssetManager& cache) { return cache.remove(id); };
    co_return co_await run<bool>(m_state, std::move(operation));
}

boost::asio::awaitable<AssetResult<CachedFile>>
CallCache::store(AssetStoreRequest request, std::shared_ptr<const core::Bytes> content) {
    // Must come before the closure takes `content`, which leaves this pointer null. Moving the
    // pointer does not move the bytes, so a view of them stays valid.
    request.content = *content;
    auto operation = [request = std::move(request), content = std::move(content)](
                         AssetManager& cache) -> AssetResult<CachedFile> {
        auto stored = cache.store(request);
        if (!stored)
            return asset_fail(std::move(stored).error());
        return CachedFile{*stored, cache.root() / stored->local_path};
    };
    co_return co_await run<CachedFile>(m_state, std::move(operation));
}

} // namespace tavrel::assets
