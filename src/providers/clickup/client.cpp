// The ClickUp client: its construction, task URLs and ids, the request helpers with their status
// rule, the current user and the factory.
#include "providers/clickup/client.hpp"

#include "config/provider_sections.hpp"
#include "core/issue.hpp"
#include "http/url.hpp"
#include "log/log.hpp"
#include "platform/env.hpp"
#include "providers/clickup/log_target.hpp"

namespace tavrel::providers::clickup {

namespace json = codec::json;

namespace {

// These headers go on each request the frame builds. The token is sent as it is, without a scheme
// word before it. Because Content-Type is among them, requests with a form body or no body at all
// have to remove it themselves where it matters, as the attachment calls do.
frame::Service clickup_service(std::string token, std::string url_key) {
    frame::Service service{std::string(k_log_target),
                           "ClickUp",
                           {{"User-Agent", "tavrel-tools"},
                            {"Authorization", std::move(token)},
                            {"Content-Type", "application/json"}}};
    service.url_key = std::move(url_key);
    return service;
}

std::string debug_pairs(const QueryPairs& pairs) {
    std::string out = "[";
    for (const auto& [name, value] : pairs) {
        // The opening bracket alone has size 1, so a longer text means that a pair has already
        // been written and a comma is due.
        if (out.size() > 1)
            out += ", ";
        out += "(" + log::debug_quoted(name) + ", " + log::debug_quoted(value) + ")";
    }
    return out + "]";
}

// The doctor counts the tasks and reads none of them.
struct ProbeTasks {
    // The elements stay raw JSON, so a task of unexpected shape does not make the probe fail.
    json::Array tasks;
};

constexpr auto record_of(codec::Tag<ProbeTasks>) {
    return codec::record<ProbeTasks>("ClickUpTasksResponse",
                                     codec::field("tasks", &ProbeTasks::tasks));
}

} // namespace

std::string with_query_pairs(std::string url, const QueryPairs& pairs) {
    for (const auto& [name, value] : pairs) {
        // The test is repeated for each pair, so the first one opens the query and the next ones
        // extend it: "/task" with a=1 and b=2 becomes "/task?a=1&b=2". A URL from task_url that
        // already has a query is extended with '&'.
        url += url.find('?') == std::string::npos ? '?' : '&';
        url += frame::percent_encode(name);
        url += '=';
        url += frame::percent_encode(value);
    }
    return url;
}

// Shared by check and by the attachment transfers, so a status maps to the same error in both; the
// response's retry delay travels with it.
core::CoreError clickup_status_error(const http::Response& response, std::string message) {
    return core::from_http_status(response.status, std::move(message),
                                  http::retry_after_seconds(response));
}

// Trailing slashes are cut from the base because the paths appended to it start with one.
ClickUpClient::ClickUpClient(std::string list_id, std::string token, std::string base_url,
                             std::string url_key)
    : m_base_url(frame::without_trailing_slashes(std::move(base_url))),
      m_list_id(std::move(list_id)),
      m_frame(clickup_service(std::move(token), std::move(url_key))) {}

std::string ClickUpClient::list_url() const {
    return m_base_url + "/list/" + frame::percent_encode_segment(m_list_id);
}

std::string ClickUpClient::native_task_url(std::string_view task_id) const {
    return m_base_url + "/task/" + frame::percent_encode_segment(task_id);
}

// "CU-abc" names the native id "abc" and gives "/task/abc". Any other key is taken as a custom id:
// "PROJ-7" with team 9 gives "/task/PROJ-7?custom_task_ids=true&team_id=9". The prefix test is
// case-sensitive. The result may already hold a query, so more parameters must be added through
// with_query_pairs and not with a bare '?'.
core::Result<std::string> ClickUpClient::task_url(std::string_view key) const {
    if (key.starts_with("CU-"))
        return native_task_url(key.substr(3));
    if (!m_team_id)
        return core::fail(core::CoreError::config(
            "team_id is required to resolve custom task ID '" + std::string(key) +
            "'. Run: tavrel config set clickup.team_id <team_id>"));
    return native_task_url(key) +
           "?custom_task_ids=true&team_id=" + frame::percent_encode(*m_team_id);
}

// A "CU-" key is answered without a request, and nothing here proves that the task exists. Any
// other key is looked up by reading the task, so it needs the team id and can fail like any
// request.
core::AsyncResult<std::string> ClickUpClient::resolve_task_id(std::string key) const {
    if (key.starts_with("CU-"))
        co_return key.substr(3);
    auto url = task_url(key);
    if (!url)
        co_return core::fail(std::move(url).error());
    auto task = co_await get<ClickUpTask>(std::move(*url));
    if (!task)
        co_return core::fail(std::move(task).error());
    co_return std::move(task->id);
}

core::Result<void> ClickUpClient::check(const http::Response& response) const {
    if (response.status >= 200 && response.status <= 299)
        return {};
    std::string message = frame::error_text(response);
    // The message is copied into the log event first, since the return below moves it away.
    log::warn(k_log_target, "ClickUp API error response",
              {{"status", std::to_string(response.status)}, {"message", message}});
    return core::fail(clickup_status_error(response, std::move(message)));
}

http::Request ClickUpClient::json_request(std::string method, std::string url,
                                          const json::Value& body) const {
    // The frame's headers already say the body is JSON (ClickUp wants it on every request).
    http::Request request = m_frame.request(std::move(method), std::move(url));
    request.body = json::write(body);
    return request;
}

void ClickUpClient::log_with_params(std::string_view event, const std::string& url,
                                    const QueryPairs& pairs) {
    log::debug(k_log_target, event,
               {{"url", http::redact_url(url)}, {"params", debug_pairs(pairs)}});
}

// A 404 counts as success: the thing to remove is already gone, so repeating a removal does no
// harm. It is tested before check, which would log a warning and return an error.
core::AsyncResult<void> ClickUpClient::send_removal(http::Request request) const {
    auto response = co_await m_frame.send_quietly(std::move(request));
    if (!response)
        co_return core::fail(std::move(response).error());
    if (response->status == 404)
        co_return core::Result<void>();
    co_return check(*response);
}

// The log line comes before the request is built, because building it moves the URL away. This is
// a plain function that passes on the coroutine of send_removal, which takes the request by value
// and so keeps nothing of this frame.
core::AsyncResult<void> ClickUpClient::remove(std::string url) const {
    log::debug(k_log_target, "ClickUp DELETE request", {{"url", http::redact_url(url)}});
    return send_removal(m_frame.request("DELETE", std::move(url)));
}

core::AsyncResult<void> ClickUpClient::remove_with_query(std::string url, QueryPairs pairs) const {
    // The pairs are logged apart from the URL, which has no query from them yet at this point.
    log_with_params("ClickUp DELETE request with query", url, pairs);
    return send_removal(m_frame.request("DELETE", with_query_pairs(std::move(url), pairs)));
}

core::AsyncResult<ClickUpListInfo> ClickUpClient::get_list() const {
    return get<ClickUpListInfo>(list_url());
}

// Used by both get_current_user and current_user_probe, so the two test the token with the same
// request.
http::Request ClickUpClient::current_user_request() const {
    return m_frame.request("GET", list_url() + "/task?page=0&subtasks=false");
}

core::AsyncResult<core::User> ClickUpClient::get_current_user() const {
    // ClickUp has no "who am I" for a list token: reading the list's first page proves the token,
    // and the user is a fixed stand-in.
    auto page = co_await fetch<ClickUpTaskList>(current_user_request(), "ClickUp GET request");
    if (!page)
        co_return core::fail(std::move(page).error());
    core::User user;
    user.id = "clickup";
    user.username = "clickup-user";
    user.name = "ClickUp User";
    co_return user;
}

frame::CurrentUserProbe current_user_probe(const config::ClickUpConfig& section, std::string token,
                                           std::string api_root, std::string url_key) {
    const ClickUpClient client(section.list_id, std::move(token), std::move(api_root),
                               std::move(url_key));
    // The reader captures the list text by value, as it runs after this function has returned and
    // the local client is gone.
    auto read = [list = "list " + section.list_id](std::string_view body) -> frame::ProbeReading {
        auto page = frame::decode_object<ProbeTasks>(body);
        if (!page)
            return tl::unexpected(std::move(page.error()));
        // The count covers just the page that was requested: three tasks on it give "synthetic
        // identity (3)", even if the list is longer.
        return frame::ProbeIdentity{
            "clickup-user", "synthetic identity (" + std::to_string(page->tasks.size()) + ")",
            std::nullopt, list};
    };
    return {client.current_user_request(), std::move(read)};
}

std::shared_ptr<core::Provider> make_provider(const config::ClickUpConfig& section,
                                              std::string token) {
    auto root = platform::env_value("TAVREL_CLICKUP_API_ROOT");
    // A variable that is set but empty counts as unset, so the client keeps its default root.
    const bool moved = root && !root->empty();
    // The variable's name goes along as the URL key only when the root came from it. Just one
    // branch runs, so the token is moved once.
    auto client = moved ? std::make_shared<ClickUpClient>(section.list_id, std::move(token), *root,
                                                          "TAVREL_CLICKUP_API_ROOT")
                        : std::make_shared<ClickUpClient>(section.list_id, std::move(token));
    // Without a team id the client still works for "CU-" keys; task_url answers other keys with a
    // configuration error.
    if (section.team_id)
        client->with_team_id(*section.team_id);
    return client;
}

} // namespace tavrel::providers::clickup
