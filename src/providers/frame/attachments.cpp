// The attachment pieces the code hosts share.
#include "providers/frame/attachments.hpp"

#include "http/url.hpp"

namespace tavrel::providers::frame {

void AttachmentCollector::add(const core::AttachmentLink& link, std::string url) {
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
    if (count == 0)
        return std::nullopt;
    return count;
}

void as_download(http::Request& request, std::string_view home) {
    request.max_body_bytes = k_max_download_bytes;
    request.cross_origin_redirects = true;
    request.url_check = [home = http::origin_of(home)](std::string_view url) -> core::Result<void> {
        const auto origin = http::origin_of(url);
        if (origin &&
            (origin == home || origin->scheme == "https" || http::is_loopback_host(origin->host)))
            return {};
        return core::fail(core::CoreError::invalid_data(
            "Refusing to download " + http::redact_url(url) +
            ": a download leaves the service's own origin only over https"));
    };
}

core::AsyncResult<core::Bytes> download_bytes(const HttpFrame& frame, http::Request request) {
    auto response = co_await frame.send_quietly(std::move(request));
    if (!response)
        co_return core::fail(std::move(response).error());
    if (response->status < 200 || response->status > 299)
        co_return core::fail(http::status_error(*response, error_text(*response)));
    co_return core::Bytes(response->body.begin(), response->body.end());
}

} // namespace tavrel::providers::frame
