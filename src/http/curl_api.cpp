// Binding libcurl's functions at the first transfer.
#include "http/curl_api.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/dynamic_library.hpp"

namespace tavrel::http::detail {

namespace {

core::Result<const CurlApi*> bind_curl() {
    auto bound = platform::DynamicLibrary::bind_for_the_process<CurlApi>(
        {"libcurl.so.4", "libcurl.dll"}, [](const platform::DynamicLibrary& library, CurlApi& api) {
            core::Result<void> each;
#define TAVREL_CURL_BIND(name)                                                                     \
    if (each)                                                                                      \
        each = library.bind(api.name, "curl_" #name);
            TAVREL_CURL_FUNCTIONS(TAVREL_CURL_BIND)
#undef TAVREL_CURL_BIND
            return each;
        });
    if (!bound)
        return core::fail(
            core::CoreError::http("the HTTP library cannot be used: " + bound.error().message()));
    if ((*bound)->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return core::fail(core::CoreError::http("the HTTP library failed to start"));
    return *bound;
}

// The one load of the process: who began it, and its outcome once it is over. The lock is held
// only to read or change these, never across the load.
struct Load {
    std::mutex mutex;
    std::condition_variable over;
    bool begun = false;
    std::optional<core::Result<const CurlApi*>> outcome;
    std::atomic<bool> done{false};
    std::vector<std::function<void()>> waiting;
};

Load& the_load() {
    static Load load;
    return load;
}

// The load, by the thread that began it (`begun` set under the lock), and its end told.
const core::Result<const CurlApi*>& make_load(Load& load) {
    auto outcome = bind_curl();
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(load.mutex);
        load.outcome = std::move(outcome);
        load.done.store(true, std::memory_order_release);
        waiting.swap(load.waiting);
    }
    load.over.notify_all();
    for (auto& resume : waiting)
        resume();
    return *load.outcome;
}

} // namespace

const core::Result<const CurlApi*>& load_curl() {
    Load& load = the_load();
    // Every call of curl() comes here: once the load is over, no lock.
    if (load.done.load(std::memory_order_acquire))
        return *load.outcome;
    {
        std::unique_lock lock(load.mutex);
        if (load.begun) {
            load.over.wait(lock, [&] { return load.outcome.has_value(); });
            return *load.outcome;
        }
        load.begun = true;
    }
    return make_load(load);
}

bool curl_load_over() {
    return the_load().done.load(std::memory_order_acquire);
}

bool load_curl_or_when_loaded(std::function<void()> resume) {
    Load& load = the_load();
    {
        std::lock_guard lock(load.mutex);
        if (load.outcome)
            return true;
        if (load.begun) {
            load.waiting.push_back(std::move(resume));
            return false;
        }
        load.begun = true;
    }
    (void)make_load(load);
    return true;
}

} // namespace tavrel::http::detail
