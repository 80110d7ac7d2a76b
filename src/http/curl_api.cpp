// Binding libcurl's functions at the first transfer.
#include "http/curl_api.hpp"

#include <utility>

#include "http/shared_load.hpp"
#include "platform/dynamic_library.hpp"

namespace tavrel::http::detail {

namespace {

// Resolves libcurl's functions into one table at run time, then initialises the library; a failure
// of either step becomes an error result. The public functions below all go through one shared
// load, so they agree on its outcome.
core::Result<const CurlApi*> bind_curl() {
    auto bound = platform::DynamicLibrary::bind_for_the_process<CurlApi>(
        {"libcurl.so.4", "libcurl.dll"}, [](const platform::DynamicLibrary& library, CurlApi& api) {
            core::Result<void> each;
// After the first name that fails to bind, the rest are skipped and that error is returned.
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
    // Done within the load, so no caller gets the table before libcurl is initialised.
    if ((*bound)->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return core::fail(core::CoreError::http("the HTTP library failed to start"));
    return *bound;
}

SharedLoad<core::Result<const CurlApi*>>& the_load() {
    static SharedLoad<core::Result<const CurlApi*>> load(bind_curl);
    return load;
}

} // namespace

const core::Result<const CurlApi*>& load_curl() {
    return the_load().get();
}

bool curl_load_over() {
    return the_load().over();
}

// True says only that the load ended: the caller must still check load_curl() for failure.
bool load_curl_or_when_loaded(std::function<void()> resume) {
    return the_load().get_or_when_over(std::move(resume));
}

} // namespace tavrel::http::detail
