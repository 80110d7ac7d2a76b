// The attachment pieces the code hosts share.
#include "providers/frame/attachments.hpp"

#include "http/url.hpp"

namespace tavrel::providers::frame {

// Gathers attachment links without duplicates, counts the hosted ones, and turns a prepared
// request into a bounded download. as_download stores download_refusal in the request as its URL
// check; download_bytes then sends that request and turns the reply into bytes or an error. It
// sets no limits itself, so as_download has to run first.
void AttachmentCollector::add(const core::AttachmentLink& link, std::string url) {
    // One insert both tests and records the URL; a repeat's filename and `url` are dropped, so the
    // first link's values stand.
    if (!seen.insert(link.url).second)
        return;
    core::AssetMeta out;
    out.id = link.url;
    out.filename = link.filename;
    out.url = std::move(url);
    found.push_back(std::move(out));
}

std::optional<std::uint32_t>
hosted_attachment_count(const std::optional<std::string>& text, std::string_view root,
                        bool (*hosted)(std::string_view root, std::string_view url)) {
    if (!text)
        return std::nullopt;
    std::uint32_t count = 0;
    for (const auto& link : core::extract_attachment_links(*text)) {
        if (hosted(root, link.url))
            ++count;
    }
    // Zero becomes absent: three links all hosted elsewhere give nullopt, not 0.
    if (count == 0)
        return std::nullopt;
    return count;
}

namespace {

// Why a download may not fetch `url`, none when it may: `first` for the address the download
// starts at (where `start` tells it was found), otherwise one a redirect chose. Hosts are read as
// the transfer connects to them.
std::optional<std::string> download_refusal(std::string_view url,
                                            const std::optional<http::Origin>& home, bool first,
                                            DownloadStart start) {
    const auto origin = http::origin_of(url);
    if (!origin)
        return "the address cannot be read";
    if (!home)
        return "the service's own address cannot be read";
    // Tested before the scheme rule, so a service on plain http can still serve its own files.
    if (*origin == *home)
        return std::nullopt;
    const bool loopback = http::is_loopback_host(origin->host);
    if (loopback && !http::is_loopback_host(home->host))
        return "a download reaches a loopback address only from a service on loopback";
    if (first && start == DownloadStart::OwnOrigin)
        return "the address is not on the service's own origin (" + http::origin_text(*home) +
               "), where a download starts";
    if (origin->scheme != "https" && !loopback)
        return "a download leaves the service's own origin only over https";
    return std::nullopt;
}

} // namespace

void as_download(http::Request& request, std::string_view home, DownloadStart start) {
    request.max_body_bytes = k_max_download_bytes;
    request.cross_origin_redirects = true;
    // The check owns its copies, because it outlives the `home` view and the request is moved on
    // sending.
    request.url_check = [home = http::origin_of(home), first = request.url,
                         start](std::string_view url) -> core::Result<void> {
        if (auto refused = download_refusal(url, home, url == first, start))
            return core::fail(core::CoreError::invalid_data(
                "Refusing to download " + http::redact_url(url) + ": " + std::move(*refused)));
        return {};
    };
}

core::AsyncResult<core::Bytes> download_bytes(const HttpFrame& frame, http::Request request) {
    // Header values and the call's remaining time are still checked in here, so this can fail with
    // nothing sent.
    auto response = co_await frame.send_quietly(std::move(request));
    if (!response)
        co_return core::fail(std::move(response).error());
    if (response->status < 200 || response->status > 299)
        co_return core::fail(http::status_error(*response, error_text(*response)));
    co_return core::Bytes(response->body.begin(), response->body.end());
}

} // namespace tavrel::providers::frame
