// Recording test providers of the five interfaces: every call is kept with its arguments, answers
// are scripted per operation, and an operation without a script answers ProviderUnsupported.
#pragma once

#include <any>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "codec/json.hpp"
#include "core/asset.hpp"
#include "core/chat.hpp"
#include "core/comment.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "core/meeting.hpp"
#include "core/merge_request.hpp"
#include "core/merge_request_inputs.hpp"
#include "core/pipeline.hpp"
#include "core/provider.hpp"
#include "core/sprint.hpp"
#include "core/structure.hpp"
#include "core/structure_provider.hpp"

namespace tavrel::testing {

// Runs one coroutine to its end on a fresh runtime. The fakes never wait on anything, so poll()
// finishes every call; an unfinished one comes back as nothing.
template <class T> std::optional<core::Result<T>> run_call(core::AsyncResult<T> call) {
    boost::asio::io_context runtime;
    // Starts empty so that a call that never delivered a result can be told from one that
    // delivered a failed Result.
    std::optional<core::Result<T>> out;
    // An exception cannot leave through the completion handler to the test directly, so it is
    // parked here and thrown again once the runtime has stopped.
    std::exception_ptr failure;
    boost::asio::co_spawn(runtime, std::move(call),
                          [&](std::exception_ptr e, core::Result<T> result) {
                              // When the coroutine threw, the result parameter is just a default
                              // value, so it is dropped and only the exception is kept.
                              if (e)
                                  failure = e;
                              else
                                  out.emplace(std::move(result));
                          });
    // The coroutine has not started before this point: co_spawn only queued it. The handler
    // captures locals by reference, which works because it is invoked in here, before the function
    // returns.
    runtime.run();
    if (failure)
        std::rethrow_exception(failure);
    return out;
}

// The same, for a call that must finish: its result.
template <class T> core::Result<T> run_sync(core::AsyncResult<T> call) {
    auto out = run_call(std::move(call));
    // Only a missing result throws. A scripted failure or ProviderUnsupported is an ordinary
    // Result and goes back to the caller to be checked.
    if (!out)
        throw std::logic_error("the call did not finish");
    return std::move(*out);
}

// One operation called: its name and its arguments as a std::tuple of their (decayed) types, in
// the operation's order, e.g. std::tuple<std::string, std::string> for link_issues' first two...
struct RecordedCall {
    std::string op;
    // Read back with the exact tuple type: a call of get_comments with "A-1" is held as
    // std::tuple<std::string>, and asking for std::tuple<const char*> does not match. Being inside
    // std::any, the arguments must be copyable.
    std::any args;
};

// The calls and the scripted answers of one fake. Answers of an operation are used in order; the
// last one repeats. The operations of the interfaces are const, so the script is mutable.
class CallScript {
  public:
    // The answer of a value-returning operation: T must be the operation's value type exactly
    // (core::ProviderResult<core::Issue> for get_issues, core::Bytes for downloads, ...).
    template <class T> void answer(const std::string& op, T value) {
        Entry e;
        // The lambda is wrapped in Handler<T> before it goes into the std::any, because answer_of
        // looks for that exact type and would not recognise a bare closure. The handler hands out
        // a copy of the value, so the last answer can be repeated any number of times.
        e.fn = Handler<T>([v = std::move(value)](const std::any&) { return core::Result<T>(v); });
        m_script[op].push_back(std::move(e));
    }
    // A void operation that succeeds.
    void answer_ok(const std::string& op) {
        Entry e;
        // Stored as Handler<void>, so it fits only operations whose result is core::Result<void>;
        // for an operation that returns a value it produces the "another type" error.
        e.fn = Handler<void>([](const std::any&) { return core::Result<void>(); });
        m_script[op].push_back(std::move(e));
    }
    // An answer computed from the call's argument tuple (`args` holds std::tuple<A...>).
    template <class T>
    void answer_with(const std::string& op, std::function<core::Result<T>(const std::any&)> fn) {
        Entry e;
        // T must be the operation's value type here too. The function may run many times, since
        // the last entry of a queue stays in place, so any state it captures has to allow for
        // repeats.
        e.fn = Handler<T>(std::move(fn));
        m_script[op].push_back(std::move(e));
    }
    void fail(const std::string& op, core::CoreError error) {
        Entry e;
        // No value type is needed: answer_of looks at the error before the handler, so the same
        // kind of entry can fail any operation, void or not.
        e.error.emplace(std::move(error));
        m_script[op].push_back(std::move(e));
    }

    // Drops every scripted answer of `op`: it answers ProviderUnsupported again.
    void forget(const std::string& op) { m_script.erase(op); }

    // A live view, not a snapshot: later calls appear in it and clear_calls empties it. References
    // to single elements stop being valid once the vector grows.
    [[nodiscard]] const std::vector<RecordedCall>& calls() const { return m_calls; }
    // The operation names, in call order.
    [[nodiscard]] std::vector<std::string> ops() const {
        // Copies the names, so the list stays as it was when further calls are made.
        std::vector<std::string> out;
        out.reserve(m_calls.size());
        for (const auto& c : m_calls)
            out.push_back(c.op);
        return out;
    }
    // Counts attempts, including calls that failed or had no script. An operation never called
    // gives 0.
    [[nodiscard]] std::size_t count(std::string_view op) const {
        std::size_t n = 0;
        for (const auto& c : m_calls)
            n += c.op == op ? 1 : 0;
        return n;
    }
    // The arguments of the nth call of `op` (from 0); throws when there is none or the types
    // differ from the operation's.
    template <class... A>
    [[nodiscard]] const std::tuple<A...>& args(std::string_view op, std::size_t nth = 0) const {
        for (const auto& c : m_calls) {
            if (c.op != op)
                continue;
            // Only calls of the same operation use up nth. With get_issue, add_comment, get_issue
            // recorded, nth = 1 drops to 0 at the first entry, skips the second by name and stops
            // at the third. The decrement wraps on the matching call, but the loop is left right
            // there.
            if (nth-- != 0)
                continue;
            // The pointer form of any_cast yields null on a mismatch instead of throwing
            // std::bad_any_cast, which lets the error below name the operation.
            const auto* t = std::any_cast<std::tuple<A...>>(&c.args);
            if (t == nullptr)
                throw std::logic_error("argument types differ for " + std::string(op));
            // Refers into the recorded call itself, so it must be read or copied before another
            // call is recorded or clear_calls runs.
            return *t;
        }
        throw std::logic_error("no such call of " + std::string(op));
    }
    // The first argument of the nth call of `op`, for operations of one argument.
    template <class A> [[nodiscard]] const A& arg(std::string_view op, std::size_t nth = 0) const {
        // Looks for a tuple of exactly one element. Asking for the first argument of add_comment
        // this way throws, because that call holds two; use args with both types instead.
        return std::get<0>(args<A>(op, nth));
    }
    // The script is left alone: answers already used up do not come back, and those still queued
    // remain next in line.
    void clear_calls() { m_calls.clear(); }

    // Records the call and answers it: the script's next answer, else ProviderUnsupported.
    template <class T, class... A>
    core::Result<T> run(std::string_view provider, const std::string& op, A... a) const {
        // Recorded before the script is consulted, so a call that ends in ProviderUnsupported
        // still shows up in calls() and count(). Taking the arguments by value is what makes the
        // tuple types decayed.
        m_calls.push_back(RecordedCall{op, std::any(std::tuple<A...>(std::move(a)...))});
        // The parameters have just been moved from, so the handler must read the stored copy. This
        // reference holds until the next call is recorded, as the vector may then reallocate.
        const std::any& recorded = m_calls.back().args;
        auto found = m_script.find(op);
        if (found == m_script.end() || found->second.empty())
            return core::fail(core::CoreError::provider_unsupported(std::string(provider), op));
        auto& queue = found->second;
        // A reference into the queue, so the answer has to be computed before the entry is popped.
        const Entry& entry = queue.front();
        core::Result<T> out = answer_of<T>(entry, recorded, op);
        // With A and B scripted, three calls give A, B, B. The last entry stays even after it was
        // used: if only A was scripted and called, adding B makes the queue A, B, so the next call
        // gives A once more and B follows. Call forget first for B to answer at once. A handler
        // that throws skips this step and keeps its place.
        if (queue.size() > 1)
            queue.pop_front();
        return out;
    }

  private:
    template <class T> using Handler = std::function<core::Result<T>(const std::any&)>;
    // An entry carries either a handler or an error. The handler sits in a std::any because one
    // queue type has to serve operations with different value types.
    struct Entry {
        std::any fn;
        std::optional<core::CoreError> error;
    };

    template <class T>
    static core::Result<T> answer_of(const Entry& entry, const std::any& args,
                                     const std::string& op) {
        // Cloned, not moved, since the entry may stay in the queue and has to fail the next call
        // in the same way.
        if (entry.error)
            return core::fail(entry.error->clone());
        // The match is exact, with no conversions: core::Issue scripted for get_issues, which
        // answers core::ProviderResult<core::Issue>, gives null here.
        const auto* fn = std::any_cast<Handler<T>>(&entry.fn);
        // The mismatch comes back as a failed Result that names the operation, not as an
        // exception, and the entry is used up like any other answer.
        if (fn == nullptr)
            return core::fail(
                core::CoreError::other("fake: scripted answer of another type for " + op));
        return (*fn)(args);
    }

    // Changed by run even though run is const, because used answers are popped. There is no
    // locking here or around the recorded calls, so one script must not be used from several
    // threads at once.
    mutable std::map<std::string, std::deque<Entry>, std::less<>> m_script;
    mutable std::vector<RecordedCall> m_calls;
};

// An issue tracker and code host: every operation of the three sides is recorded.
class FakeProvider final : public core::Provider,
                           public core::StructureProvider,
                           public core::SprintProvider {
  public:
    // The name is also what the ProviderUnsupported errors of this fake carry, so give distinct
    // names when a test uses several fakes and compares error texts.
    explicit FakeProvider(std::string name = "fake") : m_name(std::move(name)) {}

    // Public so that a test can queue answers before the call and read the recorded arguments
    // afterwards.
    CallScript script;
    // What asset_capabilities answers.
    core::AssetCapabilities capabilities;
    // What scope answers.
    core::ProviderScope where;

    // The view points into m_name and is valid as long as this object lives. Neither this nor
    // scope leaves a trace in the script.
    [[nodiscard]] std::string_view provider_name() const override { return m_name; }
    [[nodiscard]] core::ProviderScope scope() const override { return where; }

    // The path shared by the asynchronous operations. Arguments are taken by value so that they
    // live in the coroutine frame and not in the caller's scope. The coroutine starts lazily: a
    // task that is created but never awaited records nothing. It also uses this object when it
    // runs, so the fake must outlive it.
    template <class T, class... A> core::AsyncResult<T> call(std::string op, A... a) const {
        co_return script.run<T>(m_name, op, std::move(a)...);
    }

    // IssueProvider
    core::AsyncResult<core::ProviderResult<core::Issue>>
    get_issues(core::IssueFilter filter) const override {
        // The operations are plain functions that pass on the task made by call. The string given
        // here is the key for scripting and for lookups, and has to match exactly; get_issues and
        // get_issue have separate queues.
        return call<core::ProviderResult<core::Issue>>("get_issues", std::move(filter));
    }
    core::AsyncResult<core::Issue> get_issue(std::string key) const override {
        return call<core::Issue>("get_issue", std::move(key));
    }
    core::AsyncResult<core::Issue> create_issue(core::CreateIssueInput input) const override {
        return call<core::Issue>("create_issue", std::move(input));
    }
    core::AsyncResult<core::Issue> update_issue(std::string key,
                                                core::UpdateIssueInput input) const override {
        // Arguments are recorded in parameter order, so this one is read with args<std::string,
        // core::UpdateIssueInput>.
        return call<core::Issue>("update_issue", std::move(key), std::move(input));
    }
    core::AsyncResult<core::ProviderResult<core::Comment>>
    get_comments(std::string issue_key) const override {
        return call<core::ProviderResult<core::Comment>>("get_comments", std::move(issue_key));
    }
    core::AsyncResult<core::Comment> add_comment(std::string issue_key,
                                                 std::string body) const override {
        return call<core::Comment>("add_comment", std::move(issue_key), std::move(body));
    }
    core::AsyncResult<core::ProviderResult<core::IssueStatus>> get_statuses() const override {
        // Without parameters the record holds an empty tuple: count shows that the call happened,
        // and there is nothing for arg to return.
        return call<core::ProviderResult<core::IssueStatus>>("get_statuses");
    }
    core::AsyncResult<void> link_issues(std::string source_key, std::string target_key,
                                        std::string link_type) const override {
        // Three strings in a row, so the types cannot reveal a swap; a test has to compare the
        // positions: source, target, link type. Success is scripted with answer_ok.
        return call<void>("link_issues", std::move(source_key), std::move(target_key),
                          std::move(link_type));
    }
    core::AsyncResult<void> unlink_issues(std::string source_key, std::string target_key,
                                          std::string link_type) const override {
        return call<void>("unlink_issues", std::move(source_key), std::move(target_key),
                          std::move(link_type));
    }
    core::AsyncResult<core::ProviderResult<core::User>>
    get_users(core::GetUsersOptions options) const override {
        return call<core::ProviderResult<core::User>>("get_users", std::move(options));
    }
    core::AsyncResult<std::string> upload_attachment(std::string issue_key, std::string filename,
                                                     core::Bytes data) const override {
        return call<std::string>("upload_attachment", std::move(issue_key), std::move(filename),
                                 std::move(data));
    }
    core::AsyncResult<std::vector<core::AssetMeta>>
    get_issue_attachments(std::string issue_key) const override {
        // The value type is a bare vector here, unlike the lists wrapped in core::ProviderResult,
        // and the scripted answer must follow suit.
        return call<std::vector<core::AssetMeta>>("get_issue_attachments", std::move(issue_key));
    }
    core::AsyncResult<core::Bytes> download_attachment(std::string issue_key,
                                                       std::string asset_id) const override {
        return call<core::Bytes>("download_attachment", std::move(issue_key), std::move(asset_id));
    }
    core::AsyncResult<void> delete_attachment(std::string issue_key,
                                              std::string asset_id) const override {
        return call<void>("delete_attachment", std::move(issue_key), std::move(asset_id));
    }
    [[nodiscard]] core::AssetCapabilities asset_capabilities() const override {
        // Run only for the record; its Result is discarded. Answers or failures scripted under
        // this name therefore do not affect what is returned, which is the capabilities field. As
        // the function is not a coroutine, the call is recorded at once.
        script.run<void>(m_name, "asset_capabilities");
        return capabilities;
    }
    core::AsyncResult<void>
    set_custom_fields(std::string issue_key,
                      std::vector<codec::json::Value> fields) const override {
        return call<void>("set_custom_fields", std::move(issue_key), std::move(fields));
    }
    core::AsyncResult<core::IssueRelations>
    get_issue_relations(std::string issue_key) const override {
        return call<core::IssueRelations>("get_issue_relations", std::move(issue_key));
    }
    core::AsyncResult<core::ProviderResult<core::Structure>> get_structures() const override {
        return call<core::ProviderResult<core::Structure>>("get_structures");
    }
    core::AsyncResult<core::StructureForest>
    get_structure_forest(std::uint64_t structure_id, core::ForestOptions options) const override {
        // The id is recorded as std::uint64_t, so it must be read back as that type; args with int
        // in its place throws.
        return call<core::StructureForest>("get_structure_forest", structure_id,
                                           std::move(options));
    }
    core::AsyncResult<core::ForestChange>
    add_structure_rows(std::uint64_t structure_id,
                       core::AddStructureRowsInput input) const override {
        return call<core::ForestChange>("add_structure_rows", structure_id, std::move(input));
    }
    core::AsyncResult<core::ForestChange>
    move_structure_rows(std::uint64_t structure_id,
                        core::MoveStructureRowsInput input) const override {
        return call<core::ForestChange>("move_structure_rows", structure_id, std::move(input));
    }
    core::AsyncResult<void> remove_structure_row(std::uint64_t structure_id,
                                                 std::uint64_t row_id) const override {
        return call<void>("remove_structure_row", structure_id, row_id);
    }
    core::AsyncResult<core::StructureValues>
    get_structure_values(core::StructureValuesInput input) const override {
        return call<core::StructureValues>("get_structure_values", std::move(input));
    }
    core::AsyncResult<std::vector<core::StructureView>>
    get_structure_views(std::uint64_t structure_id,
                        std::optional<std::uint64_t> view_id) const override {
        // The optional is kept as an optional, so a test can tell a call for all views from one
        // for a given id. Read it with args<std::uint64_t, std::optional<std::uint64_t>>.
        return call<std::vector<core::StructureView>>("get_structure_views", structure_id, view_id);
    }
    core::AsyncResult<core::StructureView>
    save_structure_view(core::SaveStructureViewInput input) const override {
        return call<core::StructureView>("save_structure_view", std::move(input));
    }
    core::AsyncResult<core::Structure>
    create_structure(core::CreateStructureInput input) const override {
        return call<core::Structure>("create_structure", std::move(input));
    }
    core::AsyncResult<core::ProviderResult<core::StructureGenerator>>
    get_structure_generators(std::uint64_t structure_id) const override {
        return call<core::ProviderResult<core::StructureGenerator>>("get_structure_generators",
                                                                    structure_id);
    }
    core::AsyncResult<core::StructureGenerator>
    add_structure_generator(core::AddStructureGeneratorInput input) const override {
        return call<core::StructureGenerator>("add_structure_generator", std::move(input));
    }
    core::AsyncResult<void>
    sync_structure_generator(core::SyncStructureGeneratorInput input) const override {
        return call<void>("sync_structure_generator", std::move(input));
    }
    core::AsyncResult<void> delete_structure(std::uint64_t structure_id) const override {
        return call<void>("delete_structure", structure_id);
    }
    core::AsyncResult<void>
    update_structure_automation(core::UpdateStructureAutomationInput input) const override {
        return call<void>("update_structure_automation", std::move(input));
    }
    core::AsyncResult<void>
    trigger_structure_automation(std::uint64_t structure_id) const override {
        return call<void>("trigger_structure_automation", structure_id);
    }
    core::AsyncResult<core::ProviderResult<core::Sprint>>
    get_board_sprints(std::uint64_t board_id,
                      std::optional<core::SprintState> state) const override {
        // An absent state is recorded as an empty optional, not left out: the tuple has two
        // elements either way.
        return call<core::ProviderResult<core::Sprint>>("get_board_sprints", board_id, state);
    }
    core::AsyncResult<void> assign_to_sprint(core::AssignToSprintInput input) const override {
        return call<void>("assign_to_sprint", std::move(input));
    }

    // MergeRequestProvider
    core::AsyncResult<core::ProviderResult<core::MergeRequest>>
    get_merge_requests(core::MergeRequestFilter filter) const override {
        return call<core::ProviderResult<core::MergeRequest>>("get_merge_requests",
                                                              std::move(filter));
    }
    core::AsyncResult<core::MergeRequest> get_merge_request(std::string key) const override {
        return call<core::MergeRequest>("get_merge_request", std::move(key));
    }
    core::AsyncResult<core::ProviderResult<core::Discussion>>
    get_discussions(std::string mr_key) const override {
        return call<core::ProviderResult<core::Discussion>>("get_discussions", std::move(mr_key));
    }
    core::AsyncResult<core::ProviderResult<core::FileDiff>>
    get_diffs(std::string mr_key) const override {
        return call<core::ProviderResult<core::FileDiff>>("get_diffs", std::move(mr_key));
    }
    core::AsyncResult<core::Comment>
    add_merge_request_comment(std::string mr_key, core::CreateCommentInput input) const override {
        // Answers core::Comment just as add_comment does, but under its own name; an answer queued
        // for one is not seen by the other.
        return call<core::Comment>("add_merge_request_comment", std::move(mr_key),
                                   std::move(input));
    }
    core::AsyncResult<core::MergeRequest>
    create_merge_request(core::CreateMergeRequestInput input) const override {
        return call<core::MergeRequest>("create_merge_request", std::move(input));
    }
    core::AsyncResult<core::MergeRequest>
    update_merge_request(std::string key, core::UpdateMergeRequestInput input) const override {
        return call<core::MergeRequest>("update_merge_request", std::move(key), std::move(input));
    }
    core::AsyncResult<std::vector<core::RepositoryRelease>> get_releases() const override {
        return call<std::vector<core::RepositoryRelease>>("get_releases");
    }
    core::AsyncResult<std::vector<core::AssetMeta>>
    get_mr_attachments(std::string mr_key) const override {
        // Kept apart from get_issue_attachments, so a test can check which side, issue or merge
        // request, was asked for its files.
        return call<std::vector<core::AssetMeta>>("get_mr_attachments", std::move(mr_key));
    }
    core::AsyncResult<core::Bytes> download_mr_attachment(std::string mr_key,
                                                          std::string asset_id) const override {
        return call<core::Bytes>("download_mr_attachment", std::move(mr_key), std::move(asset_id));
    }
    core::AsyncResult<void> delete_mr_attachment(std::string mr_key,
                                                 std::string asset_id) const override {
        return call<void>("delete_mr_attachment", std::move(mr_key), std::move(asset_id));
    }

    // PipelineProvider
    core::AsyncResult<core::PipelineInfo>
    get_pipeline(core::GetPipelineInput input) const override {
        return call<core::PipelineInfo>("get_pipeline", std::move(input));
    }
    core::AsyncResult<core::JobLogOutput> get_job_logs(std::string job_id,
                                                       core::JobLogOptions options) const override {
        // Both the job id and the options are recorded, so a test can check how a request for logs
        // was translated.
        return call<core::JobLogOutput>("get_job_logs", std::move(job_id), std::move(options));
    }

    // Provider
    core::AsyncResult<core::User> get_current_user() const override {
        // Unsupported by default like the rest; code that looks up the user first needs an answer
        // scripted under this name.
        return call<core::User>("get_current_user");
    }

  private:
    // Views handed out by provider_name point here, so it must not be reassigned while one is in
    // use.
    std::string m_name;
};

// Works like FakeProvider for the chat operations: each forwards to call, which records it and
// takes the next scripted answer.
class FakeMessenger final : public core::MessengerProvider {
  public:
    explicit FakeMessenger(std::string name = "slack") : m_name(std::move(name)) {}

    // Belongs to this object alone. The order of calls across two fakes cannot be read from their
    // scripts.
    CallScript script;

    [[nodiscard]] std::string_view provider_name() const override { return m_name; }

    template <class T, class... A> core::AsyncResult<T> call(std::string op, A... a) const {
        co_return script.run<T>(m_name, op, std::move(a)...);
    }

    core::AsyncResult<core::ProviderResult<core::Chat>>
    get_chats(core::ChatListRequest request) const override {
        return call<core::ProviderResult<core::Chat>>("get_chats", std::move(request));
    }
    core::AsyncResult<core::ProviderResult<core::ChatMessage>>
    get_messages(core::MessageListRequest request) const override {
        return call<core::ProviderResult<core::ChatMessage>>("get_messages", std::move(request));
    }
    core::AsyncResult<core::ProviderResult<core::ChatMessage>>
    search_messages(core::MessageSearchRequest request) const override {
        // Shares its value type with get_messages but not its queue, so a search can be made to
        // fail while plain listing succeeds.
        return call<core::ProviderResult<core::ChatMessage>>("search_messages", std::move(request));
    }
    core::AsyncResult<core::ChatMessage>
    send_message(core::SendMessageRequest request) const override {
        // A single message, not a core::ProviderResult; the request is recorded whole and can be
        // read with arg<core::SendMessageRequest>.
        return call<core::ChatMessage>("send_message", std::move(request));
    }
    core::AsyncResult<core::MessengerTokenInfo> check_token() const override {
        return call<core::MessengerTokenInfo>("check_token");
    }

  private:
    std::string m_name;
};

// The same scheme for meeting notes, with its own script and name.
class FakeMeetingNotes final : public core::MeetingNotesProvider {
  public:
    explicit FakeMeetingNotes(std::string name = "fireflies") : m_name(std::move(name)) {}

    CallScript script;

    [[nodiscard]] std::string_view provider_name() const override { return m_name; }

    template <class T, class... A> core::AsyncResult<T> call(std::string op, A... a) const {
        // Runs to its end without suspending, since the answer is computed in place.
        co_return script.run<T>(m_name, op, std::move(a)...);
    }

    core::AsyncResult<core::ProviderResult<core::MeetingNote>>
    get_meeting_notes(core::MeetingNotesFilter filter) const override {
        return call<core::ProviderResult<core::MeetingNote>>("get_meeting_notes",
                                                             std::move(filter));
    }
    core::AsyncResult<core::MeetingTranscript>
    get_meeting_transcript(std::string meeting_id) const override {
        return call<core::MeetingTranscript>("get_meeting_transcript", std::move(meeting_id));
    }
    core::AsyncResult<core::ProviderResult<core::MeetingNote>>
    search_meeting_notes(std::string query, core::MeetingNotesFilter filter) const override {
        // Recorded as a query and a filter, whereas get_meeting_notes records the filter alone;
        // reading a search with arg throws because its tuple has two elements.
        return call<core::ProviderResult<core::MeetingNote>>("search_meeting_notes",
                                                             std::move(query), std::move(filter));
    }

  private:
    std::string m_name;
};

} // namespace tavrel::testing
