// ClickUp task attachments (upload, listing, download) and custom field values.
#include <charconv>

#include "core/asset.hpp"
#include "core/attachment_links.hpp"
#include "http/url.hpp"
#include "log/log.hpp"
#include "providers/clickup/client.hpp"
#include "providers/clickup/log_target.hpp"
#include "providers/frame/attachments.hpp"

namespace tavrel::providers::clickup {

namespace json = codec::json;

namespace {

// ClickUp's own file hosts, where its attachment records point (a workspace's host below
// clickup-attachments.com, and the shared ones), as the transfer reads the URL's host.
bool on_file_host(std::string_view url) {
    // A URL from which no origin can be read is on no file host.
    const auto origin = http::origin_of(url);
    if (!origin)
        return false;
    const std::string& host = origin->host;
    // The leading dot ties the match to a label boundary: "t1.clickup-attachments.com" matches,
    // "myclickup-attachments.com" does not. The size test below also demands at least one
    // character before the dot.
    constexpr std::string_view k_workspaces = ".clickup-attachments.com";
    return host == "attachments.clickup.com" || host == "attachments-public.clickup.com" ||
           (host.size() > k_workspaces.size() && host.ends_with(k_workspaces));
}

// A byte count from a number without fraction or exponent, or from a text of digits with an
// optional '+'; anything else is no size.
std::optional<std::uint64_t> attachment_size(const std::optional<json::Value>& size) {
    if (!size)
        return std::nullopt;
    // Only an unsigned integer is taken as a number; other JSON numbers fall through to the text
    // test and give no size.
    if (size->is_uint())
        return size->as_uint();
    if (!size->is_string())
        return std::nullopt;
    std::string_view text = size->as_string();
    // One sign is removed at most, so "+12" reads as 12 while "++12" fails on the second plus in
    // the digit loop.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // After the digit loop the remaining way to fail is overflow: 18446744073709551616, one more
    // than the largest 64-bit value, gives no size instead of a wrapped one.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The file name falls back from the title to the name in the URL and then to the id, so id "42"
// with neither gives "attachment-42". A title that is present but empty still counts as a title.
// Missing optional members leave their fields unset.
core::AssetMeta asset_of(const ClickUpAttachment& attachment) {
    core::AssetMeta out;
    out.id = attachment.id;
    if (attachment.title)
        out.filename = *attachment.title;
    else if (attachment.url)
        out.filename = core::filename_from_url(*attachment.url);
    else
        out.filename = "attachment-" + attachment.id;
    out.mime_type = attachment.mimetype;
    out.size = attachment_size(attachment.size);
    out.url = attachment.url;
    if (attachment.date)
        out.created_at = clickup_millis_to_timestamp(*attachment.date);
    if (attachment.user)
        out.author = attachment.user->username;
    return out;
}

// The upload answer's file URL: "/url", else "/attachment/url"; a member that is there but no
// text gives the empty text.
std::string uploaded_url(const json::Value& answer) {
    const json::Value* url = answer.find("url");
    // The nested member is consulted only when "url" is absent. An answer of {"url": null,
    // "attachment": {"url": "x"}} therefore gives the empty text, not "x".
    if (url == nullptr) {
        if (const json::Value* attachment = answer.find("attachment"))
            url = attachment->find("url");
    }
    return url != nullptr && url->is_string() ? url->as_string() : std::string();
}

// The status of a failed upload or download as an error, without a log event.
core::CoreError transfer_error(const http::Response& response) {
    return clickup_status_error(response, frame::error_text(response));
}

} // namespace

// Only the issue's abilities are switched on; everything else keeps the defaults of
// AssetCapabilities.
core::AssetCapabilities ClickUpClient::asset_capabilities() const {
    core::AssetCapabilities out;
    out.issue.upload = true;
    out.issue.download = true;
    out.issue.list = true;
    return out;
}

// The key is first turned into a native task id, because the upload path is built from
// native_task_url, which adds no custom-id query. For a key without "CU-" this costs an extra task
// request. The result is the file's URL, and an answer without one is still a success with an
// empty text.
core::AsyncResult<std::string> ClickUpClient::upload_attachment(std::string issue_key,
                                                                std::string filename,
                                                                core::Bytes data) const {
    auto task_id = co_await resolve_task_id(std::move(issue_key));
    if (!task_id)
        co_return core::fail(std::move(task_id).error());
    http::Request request = http().request("POST", native_task_url(*task_id) + "/attachment");
    // The form sets its own Content-Type (with the boundary).
    std::erase_if(request.headers,
                  [](const auto& header) { return header.first == "Content-Type"; });
    // The bytes are copied into the part, and the type is always the generic binary one, whatever
    // the file name's extension says.
    request.parts.push_back(http::Part{"attachment", std::string(data.begin(), data.end()),
                                       std::move(filename), "application/octet-stream"});
    auto response = co_await http().send_quietly(std::move(request));
    if (!response)
        co_return core::fail(std::move(response).error());
    // send_quietly hands back error statuses as ordinary responses, so the status is tested here,
    // after the transport error above.
    if (response->status < 200 || response->status > 299)
        co_return core::fail(transfer_error(*response));
    // The server has already answered with a 2xx status here, so a parse error does not mean that
    // the upload was refused.
    auto answer =
        frame::read_reply<json::Value>(response->body, k_log_target, [](std::string_view reason) {
            return core::CoreError::invalid_data("Failed to parse attachment response: " +
                                                 std::string(reason));
        });
    if (!answer)
        co_return core::fail(std::move(answer).error());
    co_return uploaded_url(*answer);
}

// The list comes from the task record itself, in the order the task gives it, so one request
// serves it. A key without "CU-" needs a team id, or task_url fails before anything is sent.
core::AsyncResult<std::vector<core::AssetMeta>>
ClickUpClient::get_issue_attachments(std::string issue_key) const {
    auto url = task_url(issue_key);
    if (!url)
        co_return core::fail(std::move(url).error());
    auto task = co_await get<ClickUpTask>(std::move(*url));
    if (!task)
        co_return core::fail(std::move(task).error());
    std::vector<core::AssetMeta> out;
    out.reserve(task->attachments.size());
    for (const auto& attachment : task->attachments)
        out.push_back(asset_of(attachment));
    co_return out;
}

// The task is read again on every download, because the caller has only the attachment's id and
// the URL stands in the task record. One download is thus two requests: the task, then the file.
core::AsyncResult<core::Bytes> ClickUpClient::download_attachment(std::string issue_key,
                                                                  std::string asset_id) const {
    auto url = task_url(issue_key);
    if (!url)
        co_return core::fail(std::move(url).error());
    auto task = co_await get<ClickUpTask>(std::move(*url));
    if (!task)
        co_return core::fail(std::move(task).error());
    const ClickUpAttachment* found = nullptr;
    for (const auto& attachment : task->attachments) {
        if (attachment.id == asset_id) {
            // The pointer looks into task->attachments, so task must stay alive and unchanged
            // until the last use of found. The first attachment with the id wins.
            found = &attachment;
            break;
        }
    }
    if (found == nullptr)
        co_return core::fail(core::CoreError::not_found("attachment '" + asset_id +
                                                        "' not found on task " + issue_key));
    if (!found->url)
        co_return core::fail(core::CoreError::invalid_data(
            "attachment '" + asset_id + "' on task " + issue_key + " has no URL"));
    http::Request request = http().request("GET", *found->url);
    // Attachments live on ClickUp's file hosts: the token goes only to the API's own origin (the
    // HTTP client also drops it on any redirect that leaves that origin). The URL is the task's
    // answer, so it is fetched only from the API's origin or one of those hosts.
    const bool own_origin = http::same_origin(*found->url, base_url());
    // Content-Type goes in every case, as the GET carries no body. Authorization stays only for a
    // URL of the API's own origin; a file on "t1.clickup-attachments.com" is requested without the
    // token.
    std::erase_if(request.headers, [&](const auto& header) {
        return header.first == "Content-Type" || (header.first == "Authorization" && !own_origin);
    });
    // A URL outside the known file hosts is passed as OwnOrigin, so that a foreign host is never
    // announced as one of the service's.
    frame::as_download(request, base_url(),
                       on_file_host(*found->url) ? frame::DownloadStart::ServiceHost
                                                 : frame::DownloadStart::OwnOrigin);
    auto response = co_await http().send_quietly(std::move(request));
    if (!response)
        co_return core::fail(std::move(response).error());
    if (response->status < 200 || response->status > 299)
        co_return core::fail(transfer_error(*response));
    // The whole body is held in memory and copied into the result.
    co_return core::Bytes(response->body.begin(), response->body.end());
}

// Each field is its own request, sent one after another. A field the server refuses is logged and
// the rest go on, so success does not mean that every field was set. A transport error ends the
// loop at once, and the fields sent before it stay set.
core::AsyncResult<void> ClickUpClient::set_custom_fields(std::string issue_key,
                                                         std::vector<json::Value> fields) const {
    auto task_id = co_await resolve_task_id(std::move(issue_key));
    if (!task_id)
        co_return core::fail(std::move(task_id).error());
    for (const auto& field : fields) {
        const json::Value* id = field.find("id");
        // An entry without a non-empty text id has no address to post to and is skipped without a
        // log line.
        if (id == nullptr || !id->is_string() || id->as_string().empty())
            continue;
        const std::string& field_id = id->as_string();
        const json::Value* value = field.find("value");
        json::Object body;
        // A field without a "value" member is still sent, with a default json::Value in its place.
        body.append("value", value != nullptr ? *value : json::Value());
        // The id is encoded as one path segment, so a slash in it cannot add a level to the path.
        http::Request request = json_request(
            "POST", native_task_url(*task_id) + "/field/" + frame::percent_encode_segment(field_id),
            json::Value(std::move(body)));
        auto response = co_await http().send_quietly(std::move(request));
        if (!response)
            co_return core::fail(std::move(response).error());
        if (response->status >= 200 && response->status <= 299)
            continue;
        // Only the field's id and the status are attached, not the value that was sent.
        log::warn(k_log_target, "Failed to set custom field: " + frame::error_text(*response),
                  {{"field_id", field_id}, {"status", std::to_string(response->status)}});
    }
    co_return core::Result<void>();
}

} // namespace tavrel::providers::clickup
