// The scripted GitHub and Slack providers of the test build, and the JSON lines they log.
#include "e2e/server/test_providers.hpp"

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "codec/json.hpp"
#include "contexts/contexts.hpp"
#include "support/fake_providers.hpp"

namespace tavrel::e2e {
namespace {

namespace json = codec::json;

// ---------------------------------------------------------------------------------------------
// The log

// Appends whole lines and flushes each, so a reader that sees a tool's answer also sees the calls
// made for it.
class CallLog {
  public:
    explicit CallLog(std::optional<std::filesystem::path> path) : m_path(std::move(path)) {}

    void write(const json::Value& line) const {
        if (!m_path)
            return;
        const std::lock_guard lock(m_mutex);
        std::ofstream file(*m_path, std::ios::binary | std::ios::app);
        file << json::write(line) << '\n';
    }

  private:
    std::optional<std::filesystem::path> m_path;
    mutable std::mutex m_mutex;
};

// One provider object's side of the log.
struct Recorder {
    std::shared_ptr<const CallLog> log;
    std::string provider;
    std::string context;

    void call(const std::string& op, json::Array args) const {
        json::Object line;
        line.append("event", "call");
        line.append("provider", provider);
        line.append("context", context);
        line.append("op", op);
        line.append("args", std::move(args));
        log->write(json::Value(std::move(line)));
    }
};

// The logged form of each argument type the scripted operations take.
json::Value to_log(const std::string& text) {
    return text;
}

json::Value to_log(const codec::TextList& list) {
    return codec::to_json(list);
}

void put(json::Object& out, std::string_view key, const std::optional<std::string>& value) {
    if (value)
        out.append(std::string(key), *value);
}

void put(json::Object& out, std::string_view key, const std::optional<std::uint32_t>& value) {
    if (value)
        out.append(std::string(key), *value);
}

void put(json::Object& out, std::string_view key, const std::optional<codec::TextList>& value) {
    if (value)
        out.append(std::string(key), to_log(*value));
}

// Uploaded bytes are logged by their count.
json::Value to_log(const core::Bytes& bytes) {
    return static_cast<std::uint64_t>(bytes.size());
}

json::Value to_log(const core::IssueFilter& f) {
    json::Object out;
    put(out, "state", f.state);
    put(out, "state_category", f.state_category);
    put(out, "search", f.search);
    put(out, "labels", f.labels);
    put(out, "labels_operator", f.labels_operator);
    put(out, "assignee", f.assignee);
    put(out, "native_query", f.native_query);
    put(out, "project_key", f.project_key);
    put(out, "sort_by", f.sort_by);
    put(out, "sort_order", f.sort_order);
    put(out, "limit", f.limit);
    put(out, "offset", f.offset);
    return out;
}

json::Value to_log(const core::CreateIssueInput& in) {
    json::Object out;
    out.append("title", in.title);
    put(out, "description", in.description);
    out.append("labels", to_log(in.labels));
    out.append("assignees", to_log(in.assignees));
    put(out, "priority", in.priority);
    put(out, "parent_id", in.parent_id);
    put(out, "project_id", in.project_id);
    put(out, "issue_type", in.issue_type);
    out.append("components", to_log(in.components));
    if (in.custom_fields)
        out.append("custom_fields", *in.custom_fields);
    out.append("markdown", in.markdown);
    return out;
}

json::Value to_log(const core::MergeRequestFilter& f) {
    json::Object out;
    put(out, "state", f.state);
    put(out, "source_branch", f.source_branch);
    put(out, "target_branch", f.target_branch);
    put(out, "author", f.author);
    put(out, "labels", f.labels);
    put(out, "sort_by", f.sort_by);
    put(out, "sort_order", f.sort_order);
    put(out, "limit", f.limit);
    put(out, "offset", f.offset);
    return out;
}

json::Value to_log(const core::CiRunQuery& in) {
    json::Object out;
    put(out, "branch", in.branch);
    put(out, "mr_key", in.mr_key);
    out.append("include_failed_logs", in.include_failed_logs);
    return out;
}

json::Value to_log(const core::ChatListRequest& r) {
    json::Object out;
    put(out, "search", r.search);
    if (r.chat_type)
        out.append("chat_type", codec::enum_text(*r.chat_type));
    out.append("include_inactive", r.include_inactive);
    put(out, "limit", r.limit);
    put(out, "cursor", r.cursor);
    return out;
}

json::Value to_log(const core::MessageListRequest& r) {
    json::Object out;
    out.append("chat_id", r.chat_id);
    put(out, "limit", r.limit);
    put(out, "cursor", r.cursor);
    put(out, "thread_id", r.thread_id);
    put(out, "since", r.since);
    put(out, "until", r.until);
    return out;
}

json::Value to_log(const core::SendMessageRequest& r) {
    json::Object out;
    out.append("chat_id", r.chat_id);
    out.append("text", r.text);
    put(out, "thread_id", r.thread_id);
    put(out, "reply_to_id", r.reply_to_id);
    out.append("attachments", static_cast<std::uint64_t>(r.attachments.size()));
    return out;
}

// Scripts `op` of a fake: logs the call with its arguments (of the types A..., in order), then
// answers what `answer` makes of them.
template <class T, class... A, class Script, class F>
void on(Script& script, const Recorder& recorder, const std::string& op, F answer) {
    script.template answer_with<T>(
        op, [recorder, op, answer](const std::any& packed) -> core::Result<T> {
            const auto& args = std::any_cast<const std::tuple<A...>&>(packed);
            json::Array logged;
            std::apply([&](const A&... a) { (logged.push_back(to_log(a)), ...); }, args);
            recorder.call(op, std::move(logged));
            return std::apply(answer, args);
        });
}

// ---------------------------------------------------------------------------------------------
// GitHub: octo's repository with three issues, two pull requests and a failing pipeline.

core::User user(const std::string& login, const std::string& name) {
    return core::User{"u-" + login, login, name, std::nullopt, std::nullopt};
}

std::vector<core::Issue> github_issues(const config::GitHubConfig& repo) {
    const std::string base = "https://github.com/" + repo.owner + "/" + repo.repo + "/issues/";
    core::Issue crash;
    crash.key = "gh#1";
    crash.title = "Crash when the config file is empty";
    crash.description = "Starting with an empty config.toml aborts before the first request.";
    crash.state = "open";
    crash.source = "github";
    crash.labels = {"bug"};
    crash.author = user("alice", "Alice Example");
    crash.assignees = {user("bob", "Bob Example")};
    crash.url = base + "1";
    crash.created_at = "2026-11-02T09:00:00Z";
    crash.updated_at = "2026-12-01T10:30:00Z";

    core::Issue theme;
    theme.key = "gh#2";
    theme.title = "Add a dark theme";
    theme.description = "The report pages are hard to read at night.";
    theme.state = "open";
    theme.source = "github";
    theme.labels = {"enhancement", "ui"};
    theme.author = user("carol", "Carol Example");
    theme.url = base + "2";
    theme.created_at = "2026-11-20T14:00:00Z";
    theme.updated_at = "2026-11-28T08:15:00Z";

    core::Issue typo;
    typo.key = "gh#3";
    typo.title = "Typo in README";
    typo.state = "closed";
    typo.source = "github";
    typo.labels = {"docs"};
    typo.author = user("bob", "Bob Example");
    typo.url = base + "3";
    typo.created_at = "2026-10-01T12:00:00Z";
    typo.updated_at = "2026-10-02T12:00:00Z";
    return {crash, theme, typo};
}

std::vector<core::MergeRequest> github_pull_requests(const config::GitHubConfig& repo) {
    const std::string base = "https://github.com/" + repo.owner + "/" + repo.repo + "/pull/";
    core::MergeRequest fix;
    fix.key = "pr#10";
    fix.title = "Handle an empty config file";
    fix.description = "Fixes gh#1: an empty file now reads as the defaults.";
    fix.state = "open";
    fix.source = "github";
    fix.source_branch = "fix/empty-config";
    fix.target_branch = "main";
    fix.author = user("bob", "Bob Example");
    fix.reviewers = {user("alice", "Alice Example")};
    fix.labels = {"bug"};
    fix.url = base + "10";
    fix.created_at = "2026-12-01T11:00:00Z";
    fix.updated_at = "2026-12-02T09:45:00Z";

    core::MergeRequest theme;
    theme.key = "pr#11";
    theme.title = "Dark theme for the report pages";
    theme.state = "open";
    theme.source = "github";
    theme.source_branch = "feat/dark-theme";
    theme.target_branch = "main";
    theme.author = user("carol", "Carol Example");
    theme.labels = {"enhancement"};
    theme.draft = true;
    theme.url = base + "11";
    theme.created_at = "2026-12-03T16:20:00Z";
    theme.updated_at = "2026-12-03T16:20:00Z";
    return {fix, theme};
}

core::CiRun github_pipeline(const config::GitHubConfig& repo, const core::CiRunQuery& input) {
    using S = core::CiStatus;
    core::CiRun info;
    info.id = "9001";
    info.status = S::Failed;
    info.reference = input.mr_key && *input.mr_key == "pr#10" ? "fix/empty-config"
                                                              : input.branch.value_or("main");
    info.sha = "4f2c9e1a7b3d5f60812a9c4e6b7d8f9012345678";
    info.url = "https://github.com/" + repo.owner + "/" + repo.repo + "/actions/runs/9001";
    info.duration = 312;
    info.summary = core::CiJobCounts{3, 2, 1, 0, 0, 0, 0};
    info.stages = {
        core::CiStage{"build", {core::CiJob{"75", "build-linux", S::Success, 120, {}}}},
        core::CiStage{"test",
                      {core::CiJob{"77", "unit-tests", S::Failed, 95, {}},
                       core::CiJob{"78", "lint", S::Success, 30, {}}}},
    };
    core::FailedJob failed{"77", "unit-tests", std::nullopt};
    if (input.include_failed_logs)
        failed.error_excerpt = "FAILED ConfigLoad.EmptyFile\nexpected: 0 errors, got: 1";
    info.failed_jobs = {failed};
    return info;
}

contexts::BuiltProvider build_github(const std::shared_ptr<const CallLog>& log,
                                     const contexts::ProviderSetup& setup) {
    const auto& repo = std::get<config::GitHubConfig>(setup.settings);
    auto github = std::make_shared<testing::FakeProvider>("github");
    const Recorder rec{log, "github", setup.context};
    auto& script = github->script;
    const auto issues = github_issues(repo);

    on<core::ProviderResult<core::Issue>, core::IssueFilter>(
        script, rec, "get_issues", [issues](const core::IssueFilter& filter) {
            const std::string state = filter.state.value_or("open");
            core::ProviderResult<core::Issue> out;
            for (const auto& issue : issues)
                if (state == "all" || issue.state == state)
                    out.items.push_back(issue);
            const std::uint32_t limit = filter.limit.value_or(30);
            const auto total = static_cast<std::uint32_t>(out.items.size());
            if (out.items.size() > limit)
                out.items.resize(limit);
            out.pagination = core::Pagination{0, limit, total, total > limit, std::nullopt};
            return core::Result<core::ProviderResult<core::Issue>>(std::move(out));
        });
    on<core::Issue, std::string>(script, rec, "get_issue", [issues](const std::string& key) {
        for (const auto& issue : issues)
            if (issue.key == key)
                return core::Result<core::Issue>(issue);
        return core::Result<core::Issue>(
            core::fail(core::CoreError::not_found("Issue " + key + " not found")));
    });
    on<core::ProviderResult<core::Comment>, std::string>(
        script, rec, "get_comments", [](const std::string& key) {
            core::ProviderResult<core::Comment> out;
            if (key == "gh#1") {
                out.items = {
                    core::Comment{"c-1", "Reproduced on 0.23.0.", user("bob", "Bob Example"),
                                  "2026-11-03T08:00:00Z", std::nullopt, std::nullopt},
                    core::Comment{"c-2", "A fix is up in pr#10.", user("alice", "Alice Example"),
                                  "2026-12-01T11:05:00Z", std::nullopt, std::nullopt},
                };
            }
            return core::Result<core::ProviderResult<core::Comment>>(std::move(out));
        });
    // GitHub has no issue relations; the call is logged all the same, to show it was asked.
    on<core::IssueRelations, std::string>(
        script, rec, "get_issue_relations", [](const std::string&) {
            return core::Result<core::IssueRelations>(
                core::fail(core::CoreError::provider_unsupported("github", "get_issue_relations")));
        });
    on<core::Issue, core::CreateIssueInput>(
        script, rec, "create_issue", [repo](const core::CreateIssueInput& input) {
            core::Issue created;
            created.key = "gh#4";
            created.title = input.title;
            created.description = input.description;
            created.state = "open";
            created.source = "github";
            created.labels = input.labels.strings();
            for (const std::string& login : input.assignees.strings())
                created.assignees.push_back(core::User{"u-" + login, login, {}, {}, {}});
            created.author = user("tavrel-bot", "Tavrel Bot");
            created.url = "https://github.com/" + repo.owner + "/" + repo.repo + "/issues/4";
            created.created_at = "2026-12-15T07:00:00Z";
            created.updated_at = "2026-12-15T07:00:00Z";
            return core::Result<core::Issue>(std::move(created));
        });
    on<core::Comment, std::string, std::string>(
        script, rec, "add_comment", [](const std::string&, const std::string& body) {
            return core::Result<core::Comment>(
                core::Comment{"c-3", body, user("tavrel-bot", "Tavrel Bot"), "2026-12-15T07:05:00Z",
                              std::nullopt, std::nullopt});
        });
    const auto pulls = github_pull_requests(repo);
    on<core::ProviderResult<core::MergeRequest>, core::MergeRequestFilter>(
        script, rec, "get_merge_requests", [pulls](const core::MergeRequestFilter& filter) {
            core::ProviderResult<core::MergeRequest> out;
            for (const auto& pr : pulls)
                if (!filter.author || pr.author->username == *filter.author)
                    out.items.push_back(pr);
            return core::Result<core::ProviderResult<core::MergeRequest>>(std::move(out));
        });
    on<core::CiRun, core::CiRunQuery>(
        script, rec, "get_pipeline", [repo](const core::CiRunQuery& input) {
            return core::Result<core::CiRun>(github_pipeline(repo, input));
        });
    // The crash report carries its log; the other issues carry nothing.
    on<std::vector<core::AssetMeta>, std::string>(
        script, rec, "get_issue_attachments", [](const std::string& key) {
            std::vector<core::AssetMeta> out;
            if (key == "gh#1") {
                core::AssetMeta log;
                log.id = "crash.log";
                log.filename = "crash.log";
                log.size = 2048;
                out.push_back(std::move(log));
            }
            return core::Result<std::vector<core::AssetMeta>>(std::move(out));
        });
    // An upload answers a signed link to the file, long enough that the upload's answer is a
    // JSON object the response pipeline weighs for references.
    on<std::string, std::string, std::string, core::Bytes>(
        script, rec, "upload_attachment",
        [repo](const std::string&, const std::string& filename, const core::Bytes&) {
            return core::Result<std::string>("https://uploads.github.test/" + repo.owner + "/" +
                                             repo.repo + "/" + filename +
                                             "?signature=" + std::string(400, 's'));
        });
    return contexts::BuiltProvider{std::move(github), nullptr, nullptr};
}

// ---------------------------------------------------------------------------------------------
// Slack: two channels; posting echoes the message back as sent; history is declined.

contexts::BuiltProvider build_slack(const std::shared_ptr<const CallLog>& log,
                                    const contexts::ProviderSetup& setup) {
    auto slack = std::make_shared<testing::FakeMessenger>("slack");
    const Recorder rec{log, "slack", setup.context};
    auto& script = slack->script;
    on<core::ProviderResult<core::Chat>, core::ChatListRequest>(
        script, rec, "get_chats", [](const core::ChatListRequest& request) {
            const std::vector<core::Chat> chats = {
                core::Chat{"C01", "slack:C01", "general", "slack", "Company-wide news", 42, true,
                           core::ChatType::Channel},
                core::Chat{"C02", "slack:C02", "deploys", "slack", std::nullopt, 7, true,
                           core::ChatType::Channel},
            };
            core::ProviderResult<core::Chat> out;
            for (const auto& chat : chats)
                if (!request.search || chat.name.find(*request.search) != std::string::npos)
                    out.items.push_back(chat);
            return core::Result<core::ProviderResult<core::Chat>>(std::move(out));
        });
    // Logged, then declined: the server's answer when no messenger takes a call.
    on<core::ProviderResult<core::ChatMessage>, core::MessageListRequest>(
        script, rec, "get_messages", [](const core::MessageListRequest&) {
            return core::Result<core::ProviderResult<core::ChatMessage>>(
                core::fail(core::CoreError::provider_unsupported("slack", "get_messages")));
        });
    on<core::ChatMessage, core::SendMessageRequest>(
        script, rec, "send_message", [](const core::SendMessageRequest& request) {
            core::ChatMessage sent;
            sent.id = "1765782000.000100";
            sent.chat_id = request.chat_id;
            sent.text = request.text;
            sent.author_id = "U-BOT";
            sent.author_name = "tavrel-bot";
            sent.source = "slack";
            sent.timestamp = "2026-12-15T07:00:00Z";
            sent.thread_id = request.thread_id;
            return core::Result<core::ChatMessage>(std::move(sent));
        });
    return contexts::BuiltProvider{nullptr, std::move(slack), nullptr};
}

void log_built(const CallLog& log, const contexts::ProviderSetup& setup) {
    json::Object line;
    line.append("event", "built");
    line.append("kind", std::string(contexts::provider_word(setup.kind)));
    line.append("context", setup.context);
    line.append("secret", setup.secret);
    if (const auto* github = std::get_if<config::GitHubConfig>(&setup.settings))
        line.append("repo", github->owner + "/" + github->repo);
    log.write(json::Value(std::move(line)));
}

} // namespace

void register_test_providers(std::optional<std::filesystem::path> call_log) {
    const auto log = std::make_shared<const CallLog>(std::move(call_log));
    auto& factories = contexts::provider_factories();
    factories.set(contexts::ProviderKind::GitHub, [log](const contexts::ProviderSetup& setup) {
        log_built(*log, setup);
        return build_github(log, setup);
    });
    factories.set(contexts::ProviderKind::Slack, [log](const contexts::ProviderSetup& setup) {
        log_built(*log, setup);
        return build_slack(log, setup);
    });
}

} // namespace tavrel::e2e
