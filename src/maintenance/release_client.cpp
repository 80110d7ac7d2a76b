// Release queries and asset downloads through the shared HTTP client, every hop checked.
#include "maintenance/release_client.hpp"

#include <utility>

#include "codec/json.hpp"
#include "http/client.hpp"

namespace tavrel::maintenance {
namespace {

// Shared by both release queries, which differ only in the timeout they pass and in what they set
// afterwards.
http::Request release_request(const ReleaseSource& source, std::chrono::milliseconds timeout) {
    http::Request request;
    request.url = latest_release_url(source);
    request.timeout = timeout;
    request.max_body_bytes = source.max_release_bytes;
    request.headers.emplace_back("User-Agent", release_user_agent());
    // Without a token the header is left out altogether and the query goes out anonymously.
    if (auto token = release_token())
        request.headers.emplace_back("Authorization", "Bearer " + *token);
    // The token is a GitHub token, for GitHub's own API.
    request.url_key = "github";
    // The policy is copied into the check, because the request is moved into the client and its
    // check must not depend on a reference to the source.
    request.url_check = [policy = source.api_policy](std::string_view url) {
        return check_url(policy, url);
    };
    return request;
}

// Text that is not JSON and JSON that does not fit T both end as serialization errors. T decides
// how much of the same answer is read: a ReleaseTag or a whole Release.
template <class T> core::Result<T> read_release_body(const std::string& body) {
    auto parsed = codec::json::parse(body);
    if (!parsed)
        return core::fail(core::CoreError::serialization(parsed.error()));
    auto release = codec::from_json<T>(*parsed);
    if (!release)
        return core::fail(core::CoreError::serialization(release.error()));
    return std::move(*release);
}

// The response is held by reference across suspensions, so it must outlive this coroutine; both
// callers await it at once on a response in their own frame. There is no size check in the loop:
// the limit is the one set on the request.
core::AsyncResult<std::string> read_whole_body(http::StreamedResponse& response) {
    std::string body;
    for (;;) {
        auto chunk = co_await response.next_chunk();
        if (!chunk)
            co_return core::fail(std::move(chunk).error());
        // Two layers: the outer result tells of a failed read, the empty inner value of the body's
        // end.
        if (!*chunk)
            co_return body;
        body += **chunk;
    }
}

core::CoreError on_top(std::string message, const core::CoreError& cause) {
    return core::CoreError::other(core::GeneralError::wrap(std::move(message), cause));
}

} // namespace

// Sends with the check timeout and marks the request quiet. Errors go back as they came, without
// the added message that fetch_latest_release puts on top.
core::AsyncResult<ReleaseTag> fetch_latest_tag(http::HttpClient& client,
                                               const ReleaseSource& source) {
    http::Request request = release_request(source, source.check_timeout);
    request.quiet = true;
    auto response = co_await client.send(std::move(request));
    if (!response)
        co_return core::fail(std::move(response).error());
    if (response->status < 200 || response->status > 299)
        co_return core::fail(core::CoreError::api(response->status, {}));
    co_return read_release_body<ReleaseTag>(response->body);
}

core::AsyncResult<Release> fetch_latest_release(http::HttpClient& client,
                                                const ReleaseSource& source) {
    auto response = co_await client.open(release_request(source, source.upgrade_timeout));
    if (!response)
        co_return core::fail(on_top("Failed to fetch release info from GitHub", response.error()));
    // Read before the status is judged, because the error for a bad status quotes the body.
    auto body = co_await read_whole_body(*response);
    if (response->status() < 200 || response->status() > 299) {
        // The status is the news; a body that does not arrive whole adds nothing to it.
        co_return core::fail(core::CoreError::other("GitHub API returned status " +
                                                    http::status_text(response->status()) + ": " +
                                                    (body ? *body : std::string())));
    }
    // Only matters for a 2xx status, since other statuses have returned above.
    if (!body)
        co_return core::fail(on_top("Failed to parse GitHub release response", body.error()));
    auto release = read_release_body<Release>(*body);
    if (!release)
        co_return core::fail(on_top("Failed to parse GitHub release response", release.error()));
    co_return std::move(*release);
}

// Gives the asset's bytes as received, at most max_bytes by the request's limit; unpacking is left
// to the caller.
core::AsyncResult<std::string> download_asset(http::HttpClient& client, const ReleaseSource& source,
                                              const Asset& asset, std::size_t max_bytes) {
    http::Request request;
    request.url = asset.browser_download_url;
    request.timeout = source.upgrade_timeout;
    request.max_body_bytes = max_bytes;
    // No token: the asset is public, and its storage host is not GitHub's API. The download
    // link answers with a redirect to that host.
    request.headers.emplace_back("User-Agent", release_user_agent());
    request.cross_origin_redirects = true;
    // Uses the download policy, not the API policy of release_request, since the link and the
    // storage host it redirects to are judged by their own rules.
    request.url_check = [policy = source.download_policy](std::string_view url) {
        return check_url(policy, url);
    };
    auto response = co_await client.open(std::move(request));
    if (!response)
        co_return core::fail(on_top("Failed to download release asset", response.error()));
    // A refused download is reported by its status alone; its body is never read, unlike in
    // fetch_latest_release.
    if (response->status() < 200 || response->status() > 299)
        co_return core::fail(core::CoreError::other("Failed to download asset: HTTP " +
                                                    http::status_text(response->status())));
    auto body = co_await read_whole_body(*response);
    if (!body)
        co_return core::fail(on_top("Failed to read asset bytes", body.error()));
    co_return std::move(*body);
}

} // namespace tavrel::maintenance
