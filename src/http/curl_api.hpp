// libcurl's functions as the client calls them, bound when the first transfer starts: the library
// and its TLS and protocol stack are loaded only by commands that send a request.
#pragma once

#include <curl/curl.h>

#include <functional>

#include "core/result.hpp"

namespace tavrel::http::detail {

#define TAVREL_CURL_FUNCTIONS(X)                                                                   \
    X(global_init)                                                                                 \
    X(easy_init)                                                                                   \
    X(easy_cleanup)                                                                                \
    X(easy_setopt)                                                                                 \
    X(easy_getinfo)                                                                                \
    X(easy_pause)                                                                                  \
    X(easy_strerror)                                                                               \
    X(slist_append)                                                                                \
    X(slist_free_all)                                                                              \
    X(mime_init)                                                                                   \
    X(mime_free)                                                                                   \
    X(mime_addpart)                                                                                \
    X(mime_name)                                                                                   \
    X(mime_data)                                                                                   \
    X(mime_filedata)                                                                               \
    X(mime_filename)                                                                               \
    X(mime_type)                                                                                   \
    X(multi_init)                                                                                  \
    X(multi_cleanup)                                                                               \
    X(multi_add_handle)                                                                            \
    X(multi_remove_handle)                                                                         \
    X(multi_perform)                                                                               \
    X(multi_poll)                                                                                  \
    X(multi_wakeup)                                                                                \
    X(multi_info_read)                                                                             \
    X(url)                                                                                         \
    X(url_cleanup)                                                                                 \
    X(url_set)                                                                                     \
    X(url_get)                                                                                     \
    X(free)

struct CurlApi {
#define TAVREL_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
    TAVREL_CURL_FUNCTIONS(TAVREL_CURL_MEMBER)
#undef TAVREL_CURL_MEMBER
};

// Loads and initialises libcurl once, on the calling thread, or waits for the thread loading it;
// later calls give the same outcome at once.
[[nodiscard]] const core::Result<const CurlApi*>& load_curl();

// True once the load is over (whatever its outcome): load_curl() returns at once.
[[nodiscard]] bool curl_load_over();

// For a caller that must not wait for another thread (a coroutine on a loop's thread): loads
// libcurl here when no thread has begun to, as load_curl() would, and returns true once the load
// is over; false when another thread is loading it, and `resume` is called from that thread once
// it is over.
[[nodiscard]] bool load_curl_or_when_loaded(std::function<void()> resume);

// The functions once load_curl() has succeeded (every transfer starts with it).
[[nodiscard]] inline const CurlApi& curl() {
    return **load_curl();
}

} // namespace tavrel::http::detail
