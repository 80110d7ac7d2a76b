// Attachments of a Jira issue: listing, upload, download and delete, and what the client offers.
#include <utility>

#include "core/asset.hpp"
#include "http/url.hpp"
#include "providers/frame/attachments.hpp"
#include "providers/jira/client.hpp"
#include "providers/jira/log_target.hpp"
#include "providers/jira/records.hpp"

namespace tavrel::providers::jira {

namespace json = codec::json;

namespace {

// Builds the provider-neutral record from Jira's own. The fallback file name applies only when
// Jira sends no name: id 10001 becomes "attachment-10001", while a name that is present but empty
// stays empty.
core::AssetMeta asset_of(const JiraAttachment& attachment) {
    core::AssetMeta out;
    out.id = attachment.id;
    out.filename = attachment.filename.value_or("attachment-" + attachment.id);
    out.mime_type = attachment.mime_type;
    out.size = attachment.size;
    out.url = attachment.content;
    out.created_at = attachment.created;
    if (attachment.author) {
        core::User author = map_jira_user(*attachment.author);
        // The display name wins and the user name stands in when there is none. An attachment
        // without an author leaves the field unset.
        out.author = author.name ? std::move(author.name) : std::move(author.username);
    }
    return out;
}

// A URL whose origin cannot be read matches nothing, not even itself, so the caller treats it as
// foreign.
bool same_origin(std::string_view a, std::string_view b) {
    auto left = http::origin_of(a);
    auto right = http::origin_of(b);
    return left && right && *left == *right;
}

// Works on a finished request, because the site's Authorization is already among the headers when
// the request helpers return it.
void drop_credentials(http::Request& request) {
    std::erase_if(request.headers,
                  [](const auto& field) { return http::is_credential_header(field.first); });
}

} // namespace

core::AssetCapabilities JiraClient::asset_capabilities() const {
    core::AssetCapabilities out;
    // The values are positional, so their order has to follow the members of ContextCapabilities.
    // Only the issue context is filled in; the others keep their defaults.
    out.issue = core::ContextCapabilities{true, true, true, true, std::nullopt, {}};
    return out;
}

core::AsyncResult<std::vector<core::AssetMeta>>
JiraClient::get_issue_attachments(std::string issue_key) const {
    // The prefix goes before the encoding: "jira#PROJ-7" becomes "PROJ-7", whereas the other order
    // would turn '#' into "%23" and the prefix would no longer be recognised. The query asks Jira
    // for the attachment field alone.
    std::string url = m_api_base + "/issue/" +
                      frame::percent_encode_segment(strip_issue_prefix(std::move(issue_key))) +
                      "?fields=attachment";
    // get() has already turned a failed status or an unreadable body into an error, so one test
    // covers transfer, status and parsing.
    auto issue = co_await get<JiraIssue>(std::move(url));
    if (!issue)
        co_return core::fail(std::move(issue).error());
    std::vector<core::AssetMeta> out;
    out.reserve(issue->fields.attachment.size());
    for (const auto& attachment : issue->fields.attachment)
        out.push_back(asset_of(attachment));
    co_return out;
}

core::AsyncResult<std::string>
JiraClient::upload_attachment(std::string issue_key, std::string filename, core::Bytes data) const {
    std::string url = m_api_base + "/issue/" +
                      frame::percent_encode_segment(strip_issue_prefix(std::move(issue_key))) +
                      "/attachments";
    // Starts from request() and not json_request(): the file travels as a multipart part, and a
    // JSON Content-Type would describe the body wrongly.
    http::Request upload = request("POST", std::move(url));
    // Jira refuses uploads without it (its protection against cross-site form posts).
    upload.headers.emplace_back("X-Atlassian-Token", "no-check");
    http::Part part;
    // Jira takes uploaded files from the form field of this name.
    part.name = "file";
    part.data.assign(data.begin(), data.end());
    part.filename = std::move(filename);
    // The caller passes no media type, so the bytes are declared as plain binary.
    part.content_type = "application/octet-stream";
    upload.parts.push_back(std::move(part));
    auto response = co_await send_quietly(std::move(upload));
    if (!response)
        co_return core::fail(std::move(response).error());
    // send_quietly() returns a reply of any status as a success, so the status has to be tested
    // before the body is read.
    if (response->status < 200 || response->status > 299)
        co_return core::fail(status_error(*response));
    // Jira answers an upload with an array of attachments, even for one file. An error from here
    // on comes after a success status, so the file may already be stored and a repeated upload
    // could attach it twice.
    auto stored = frame::read_reply<std::vector<JiraAttachment>>(
        response->body, k_log_target, [](std::string_view reason) {
            return core::CoreError::invalid_data("failed to parse attachment response: " +
                                                 std::string(reason));
        });
    if (!stored)
        co_return core::fail(std::move(stored).error());
    // Only the first file counts: one was sent.
    if (stored->empty() || !stored->front().content || stored->front().content->empty())
        co_return core::fail(
            core::CoreError::invalid_data("Jira upload returned no attachment with a content URL"));
    // The caller gets the content URL, not the attachment's id, which download and delete take.
    co_return std::move(*stored->front().content);
}

// The issue key is ignored because Jira addresses an attachment by its id alone. Cloud needs one
// request; a self-hosted server needs two, the first to learn the content URL.
core::AsyncResult<core::Bytes> JiraClient::download_attachment(std::string,
                                                               std::string asset_id) const {
    const std::string id = frame::percent_encode_segment(asset_id);
    std::string content_url;
    // On Cloud the address is computed: id 10001 gives the API base followed by
    // "/attachment/content/10001".
    if (!m_self_hosted) {
        content_url = m_api_base + "/attachment/content/" + id;
    } else {
        // A self-hosted server names where the bytes are in the attachment's metadata.
        auto meta = co_await get<json::Value>(m_api_base + "/attachment/" + id);
        if (!meta)
            co_return core::fail(std::move(meta).error());
        const json::Value* content = meta->find("content");
        // A missing member, a null and a number all end here. The message carries the id as the
        // caller gave it, not its encoded form.
        if (content == nullptr || !content->is_string())
            co_return core::fail(core::CoreError::invalid_data("attachment " + asset_id +
                                                               " metadata has no content URL"));
        content_url = content->as_string();
    }
    // This puts the site's Authorization on the request whatever host the URL names, so the origin
    // test below has to come before sending.
    http::Request fetch = json_request("GET", content_url);
    // The URL came from the server's answer: it is fetched from the site itself only, and the
    // site's credentials go nowhere else (another address is refused by the download's guard,
    // which says why). Redirects (Cloud sends the bytes from a media host) are followed, and drop
    // them on the way out.
    frame::as_download(fetch, m_base_url);
    if (!same_origin(content_url, m_base_url))
        drop_credentials(fetch);
    auto response = co_await send_quietly(std::move(fetch));
    if (!response)
        co_return core::fail(std::move(response).error());
    if (response->status < 200 || response->status > 299)
        co_return core::fail(status_error(*response));
    // An empty body is a valid empty file, not an error.
    co_return core::Bytes(response->body.begin(), response->body.end());
}

// As with download, the issue key is unused. The reply's body is not read: 2xx is success, and a
// 404 for an attachment already gone reaches the caller as NotFound.
core::AsyncResult<void> JiraClient::delete_attachment(std::string, std::string asset_id) const {
    http::Request removal = json_request("DELETE", m_api_base + "/attachment/" +
                                                       frame::percent_encode_segment(asset_id));
    auto response = co_await send_quietly(std::move(removal));
    if (!response)
        co_return core::fail(std::move(response).error());
    if (response->status < 200 || response->status > 299)
        co_return core::fail(status_error(*response));
    co_return core::Result<void>{};
}

} // namespace tavrel::providers::jira
