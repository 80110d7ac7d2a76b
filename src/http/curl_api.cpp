// Binding libcurl's functions at the first transfer.
#include "http/curl_api.hpp"

#include "platform/dynamic_library.hpp"

namespace tavrel::http::detail {

namespace {

core::Result<const CurlApi*> bind_curl() {
    auto library = platform::DynamicLibrary::open({"libcurl.so.4", "libcurl.dll"});
    if (!library)
        return core::fail(
            core::CoreError::http("the HTTP library cannot be used: " + library.error().message()));
    // Loaded for the rest of the process: the functions below point into it.
    static const platform::DynamicLibrary kept = std::move(*library);
    static CurlApi api;
    core::Result<void> bound;
#define TAVREL_CURL_BIND(name)                                                                     \
    if (bound)                                                                                     \
        bound = kept.bind(api.name, "curl_" #name);
    TAVREL_CURL_FUNCTIONS(TAVREL_CURL_BIND)
#undef TAVREL_CURL_BIND
    if (!bound)
        return core::fail(
            core::CoreError::http("the HTTP library cannot be used: " + bound.error().message()));
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return core::fail(core::CoreError::http("the HTTP library failed to start"));
    return &api;
}

} // namespace

const core::Result<const CurlApi*>& load_curl() {
    // Thread-safe once: the first caller loads, later ones wait for it and share the outcome.
    static const core::Result<const CurlApi*> loaded = bind_curl();
    return loaded;
}

} // namespace tavrel::http::detail
