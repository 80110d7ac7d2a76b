// A loopback stub of GitLab's REST API v4: the documented reply shapes of tests/fixtures/gitlab
// for every resource the client reads, GitLab's paging headers on lists, every request recorded.
// Unit tests, the request-parity test and the end-to-end test all talk to it.
#pragma once

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>

#include "codec/json.hpp"
#include "support/files.hpp"
#include "support/loopback_server.hpp"
#include "support/paths.hpp"

namespace tavrel::providers::gitlab::test {

using testing::CannedReply;
using testing::LoopbackServer;
using testing::SeenRequest;

inline constexpr const char* k_token = "glpat-secret";

// A fixture's text, as written.
inline std::string gitlab_fixture(std::string_view name) {
    return testing::read_file(testing::fixtures_dir() / "gitlab" / std::string(name));
}

inline CannedReply gitlab_json(std::string body, int status = 200) {
    return CannedReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// A list page as GitLab sends one: the page, its size, the totals and the links of a one-page
// list.
inline CannedReply gitlab_list(std::string body, const std::string& self) {
    return CannedReply{
        200,
        {{"Content-Type", "application/json"},
         {"x-page", "1"},
         {"x-per-page", "20"},
         {"x-total", "1"},
         {"x-total-pages", "1"},
         {"x-next-page", ""},
         {"x-prev-page", ""},
         {"link", "<" + self + "?page=1>; rel=\"first\", <" + self + "?page=1>; rel=\"last\""}},
        std::move(body)};
}

// The target split into its path and query.
inline std::pair<std::string, std::string> split_target(std::string_view target) {
    auto mark = target.find('?');
    if (mark == std::string_view::npos)
        return {std::string(target), {}};
    return {std::string(target.substr(0, mark)), std::string(target.substr(mark + 1))};
}

// A PUT of an issue or a merge request answered as GitLab answers it: the documented record with
// the body's changes made. A title's draft marker makes a merge request a draft, as GitLab reads
// it.
inline std::string gitlab_updated(const std::string& record, const std::string& body) {
    auto out = codec::json::parse(record);
    const auto change = codec::json::parse(body);
    if (!out || !out->is_object() || !change || !change->is_object())
        return record;
    codec::json::Object& fields = out->as_object();
    for (const auto& [key, value] : change->as_object()) {
        if (key == "title" && value.is_string()) {
            fields.set("title", value);
            if (fields.contains("draft")) {
                const bool draft = value.as_string().starts_with("Draft:");
                fields.set("draft", draft);
                fields.set("work_in_progress", draft);
            }
        } else if (key == "description") {
            fields.set("description", value);
        } else if (key == "state_event" && value.is_string()) {
            if (value.as_string() == "close")
                fields.set("state", "closed");
            else if (value.as_string() == "reopen")
                fields.set("state", "opened");
        } else if (key == "labels" && value.is_string()) {
            codec::json::Array labels;
            std::string_view rest = value.as_string();
            while (!rest.empty()) {
                const std::string_view label = rest.substr(0, rest.find(','));
                labels.emplace_back(std::string(label));
                rest.remove_prefix(std::min(rest.size(), label.size() + 1));
            }
            fields.set("labels", std::move(labels));
        }
    }
    return codec::json::write(*out);
}

// The resources' paths, compiled once, before any stub's thread starts: the library's regex
// compiler fills a cache of the locale's as it reads a pattern, so two threads compiling at once
// (a stub's, and a test's) race on it.
struct GitLabPaths {
    std::regex project{R"(^/api/v4/projects/[^/]+(/.*)$)"};
    std::regex issue{R"(/issues/\d+)"};
    std::regex issue_notes{R"(/issues/\d+/notes)"};
    std::regex upload{R"(/uploads/[0-9a-f]+/[^/]+)"};
    std::regex merge_request{R"(/merge_requests/\d+)"};
    std::regex discussions{R"(/merge_requests/\d+/discussions)"};
    std::regex note{R"(/merge_requests/\d+/(discussions/[^/]+/)?notes)"};
    std::regex changes{R"(/merge_requests/\d+/changes)"};
    std::regex merge_request_pipelines{R"(/merge_requests/\d+/pipelines)"};
    std::regex jobs{R"(/pipelines/\d+/jobs)"};
    std::regex trace{R"(/jobs/\d+/trace)"};
};

inline const GitLabPaths& gitlab_paths() {
    static const GitLabPaths paths;
    return paths;
}

// The documented answer of each resource; a path it does not know is GitLab's 404. `root` is
// the stub's own URL, for the links it gives.
inline CannedReply gitlab_documented_reply(const SeenRequest& seen, const std::string& root) {
    const auto [path, query] = split_target(seen.target);
    const std::string& method = seen.method;
    if (path == "/api/v4/user" && method == "GET")
        return gitlab_json(gitlab_fixture("user.json"));
    if (path == "/api/v4/users" && method == "GET")
        return gitlab_json("[" + gitlab_fixture("user.json") + "]");

    const GitLabPaths& paths = gitlab_paths();
    std::smatch match;
    if (!std::regex_match(path, match, paths.project))
        return gitlab_json(R"({"message":"404 Not found"})", 404);
    const std::string rest = match[1];
    const std::string self = root + path;
    auto is = [&](const std::regex& pattern) { return std::regex_match(rest, pattern); };

    if (method == "GET" && rest == "/issues")
        return gitlab_list("[" + gitlab_fixture("issue.json") + "]", self);
    if (method == "POST" && rest == "/issues")
        return gitlab_json(gitlab_fixture("issue.json"), 201);
    if (method == "GET" && is(paths.issue))
        return gitlab_json(gitlab_fixture("issue.json"));
    if (method == "PUT" && is(paths.issue))
        return gitlab_json(gitlab_updated(gitlab_fixture("issue.json"), seen.body));
    if (method == "GET" && is(paths.issue_notes))
        return gitlab_list(gitlab_fixture("notes.json"), self);
    if (method == "POST" && is(paths.issue_notes))
        return gitlab_json(gitlab_fixture("note.json"), 201);
    if (method == "POST" && rest == "/uploads")
        return gitlab_json(gitlab_fixture("upload.json"), 201);
    if (method == "GET" && is(paths.upload))
        return CannedReply{200, {{"Content-Type", "image/png"}}, std::string("\x89PNG\r\n", 6)};
    if (method == "GET" && rest == "/merge_requests")
        return gitlab_list(gitlab_fixture("merge_requests.json"), self);
    if (method == "POST" && rest == "/merge_requests")
        return gitlab_json(gitlab_fixture("merge_request.json"), 201);
    if (method == "GET" && is(paths.merge_request))
        return gitlab_json(gitlab_fixture("merge_request.json"));
    if (method == "PUT" && is(paths.merge_request))
        return gitlab_json(gitlab_updated(gitlab_fixture("merge_request.json"), seen.body));
    if (method == "GET" && is(paths.discussions))
        return gitlab_list(gitlab_fixture("discussions.json"), self);
    if (method == "POST" && is(paths.discussions))
        return gitlab_json(gitlab_fixture("discussion.json"), 201);
    if (method == "POST" && is(paths.note))
        return gitlab_json(gitlab_fixture("note.json"), 201);
    if (method == "GET" && is(paths.changes))
        return gitlab_json(gitlab_fixture("changes.json"));
    if (method == "GET" && (is(paths.merge_request_pipelines) || rest == "/pipelines"))
        return gitlab_list(gitlab_fixture("pipelines.json"), self);
    if (method == "GET" && is(paths.jobs))
        return gitlab_list(gitlab_fixture("jobs.json"), self);
    if (method == "GET" && is(paths.trace))
        return CannedReply{200, {{"Content-Type", "text/plain"}}, gitlab_fixture("trace.txt")};
    return gitlab_json(R"({"message":"404 Not found"})", 404);
}

// A loopback GitLab: the documented replies, or the test's own answer where it gives one. All
// its thread reads is in place before the thread starts: the paths compiled, the address bound.
class GitLabStub {
  public:
    using Override = std::function<std::optional<CannedReply>(const SeenRequest&)>;

    explicit GitLabStub(Override override = {})
        : m_override(std::move(override)), m_server([this](const SeenRequest& seen) {
              if (m_override) {
                  if (auto reply = m_override(seen))
                      return *reply;
              }
              return gitlab_documented_reply(seen, m_server.url());
          }) {}

    [[nodiscard]] std::string url(std::string_view path = {}) const { return m_server.url(path); }
    [[nodiscard]] std::vector<SeenRequest> seen() const { return m_server.seen(); }

  private:
    Override m_override;
    // Compiled here, before m_server starts its thread.
    const GitLabPaths& m_paths = gitlab_paths();
    LoopbackServer m_server;
};

} // namespace tavrel::providers::gitlab::test
