// Our GitLab requests against those of @gitbeaker/rest, GitLab's most used npm client: the same
// operation made by both against the same recording stub goes out with the same method, path
// (encoding included), query parameter names, body member names and token header. Its response
// types are the second reference for the members our decoders read.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "codec/json.hpp"
#include "providers/gitlab/ci.hpp"
#include "providers/gitlab/records.hpp"
#include "stubbed_client.hpp"
#include "support/child.hpp"
#include "support/paths.hpp"

namespace tavrel::providers::gitlab::test {
namespace gitbeaker_parity_test {
namespace {

namespace fs = std::filesystem;
namespace json = codec::json;

fs::path script() {
    return testing::source_dir() / "tests" / "providers" / "gitlab" / "gitbeaker.mjs";
}

// Why the check cannot run here, or empty.
std::string missing_peer() {
    // The shell's output is thrown away, so a missing node leaves just a non-zero status here.
    // This is asked first, because without node the installed package would be of no use.
    if (std::system("node --version >/dev/null 2>&1") != 0)
        return "node is not installed";
    if (!fs::exists(testing::source_dir() / "tests" / "peers" / "node_modules" / "@gitbeaker" /
                    "rest"))
        return "@gitbeaker/rest is not installed under tests/peers (npm ci there)";
    return {};
}

using tavrel::testing::shell_quoted;

// What `node gitbeaker.mjs {arguments}` printed; the test fails when it does not end well.
std::string run_gitbeaker(const std::string& arguments) {
    // Failure is reported without stopping the caller: a non-zero exit still returns whatever was
    // printed, and a pipe that cannot be opened returns an empty string, so callers check the text
    // before reading it.
    std::string out;
    // The command goes through a shell. The script's path is quoted here, but `arguments` is
    // pasted in as it stands, so a caller quotes each piece that may hold spaces or shell
    // characters. Standard error is not captured.
    std::FILE* pipe =
        ::popen(("node " + shell_quoted(script().string()) + " " + arguments).c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot start node";
        return out;
    }
    char buffer[4096];
    // The count returned is what gets appended, so a short last block adds no stale buffer bytes
    // and zero bytes in the output survive.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    // Waits for the child and returns a wait status, not an exit code: WEXITSTATUS has a meaning
    // only once WIFEXITED has said that the process ended by itself and not by a signal.
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    return out;
}

// What is compared of one request.
struct Shape {
    std::string method;
    // Kept as sent, never decoded: `a%2Fb` and `a/b` are different paths here.
    std::string path;
    // Names alone, in a set: order, repetition and values do not count, so `state=opened&page=1`
    // equals `page=2&state=closed`.
    std::set<std::string> query;
    std::set<std::string> body;
    bool token = false;

    friend bool operator==(const Shape&, const Shape&) = default;
};

// GoogleTest finds this operator through the type's namespace and prints both shapes when they
// differ; without it a mismatch would show raw bytes.
std::ostream& operator<<(std::ostream& out, const Shape& shape) {
    out << shape.method << " " << shape.path << " query{";
    for (const auto& name : shape.query)
        out << name << " ";
    out << "} body{";
    for (const auto& name : shape.body)
        out << name << " ";
    return out << "}" << (shape.token ? " with token" : " without token");
}

// The names of a JSON body's members, nested objects as "outer[inner]" the way a form names
// them; or the part names of a multipart form.
std::set<std::string> body_names(const SeenRequest& seen) {
    std::set<std::string> names;
    // A request without the header gets an empty type and is read as JSON.
    auto type = seen.header("Content-Type").value_or("");
    if (type.starts_with("multipart/form-data")) {
        // The name must directly follow `form-data;` and stand in quotes. In `name="file";
        // filename="a.png"` the group captures `file`, and the file name is left out.
        static const std::regex part(R"re(Content-Disposition: form-data; name="([^"]+)")re");
        for (std::sregex_iterator it(seen.body.begin(), seen.body.end(), part), end; it != end;
             ++it)
            names.insert((*it)[1]);
        return names;
    }
    // An empty body, as a GET has, does not parse and so gives no names; a JSON array or plain
    // value gives none either.
    auto value = json::parse(seen.body);
    if (!value || !value->is_object())
        return names;
    for (const auto& member : value->as_object()) {
        // One level is unfolded: `{"position":{"new_line":18}}` gives `position[new_line]`, the
        // same name a form field would carry. An object deeper down is named by its key alone, and
        // an empty object adds nothing.
        if (member.value.is_object()) {
            for (const auto& inner : member.value.as_object())
                names.insert(member.key + "[" + inner.key + "]");
        } else {
            names.insert(member.key);
        }
    }
    return names;
}

Shape shape_of(const SeenRequest& seen) {
    Shape out;
    out.method = seen.method;
    auto [path, query] = split_target(seen.target);
    out.path = path;
    // Walks the pairs between ampersands. For `state=opened&per_page=20` the first end is 12,
    // giving `state`; the next start is 13, where no ampersand is left, so the end becomes the
    // size, 24, and the start of 25 ends the loop.
    for (std::size_t start = 0; start < query.size();) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        std::string pair = query.substr(start, end - start);
        // A pair without an equals sign is taken whole, since substr accepts npos as a length.
        // Names stay percent-encoded, so a difference in encoding shows up as a different name.
        out.query.insert(pair.substr(0, pair.find('=')));
        start = end + 1;
    }
    out.body = body_names(seen);
    // An absent header compares unequal to the token, so false covers both a missing token and a
    // wrong one.
    out.token = seen.header("PRIVATE-TOKEN") == k_token;
    return out;
}

// Both clients are asked the same: a branch without pipelines of its own, and the marker
// requests that part the recorded operations.
GitLabStub::Override parity_answers() {
    // Returning nullopt hands the request on to the stub's documented reply.
    return [](const SeenRequest& seen) -> std::optional<CannedReply> {
        if (seen.target.starts_with("/__op/"))
            return gitlab_json("{}");
        // Matched against the raw target: `ref` has to be the first parameter and its slash sent
        // as `%2F`, or the request gets the documented pipeline list instead.
        if (seen.target.find("/pipelines?ref=feature%2Fno-pipeline") != std::string::npos)
            return gitlab_json("[]");
        return std::nullopt;
    };
}

using Operation = std::function<bool(const GitLabClient&)>;

// The error is read only when the expectation fails, as GoogleTest evaluates the streamed message
// in that case alone. The bool lets the caller stop the test.
template <class T> bool done(core::Result<T> result) {
    EXPECT_TRUE(result) << result.error().to_string();
    return result.has_value();
}

template <class T> T run(boost::asio::awaitable<T> task) {
    return testing::run_awaitable(std::move(task));
}

// The C++ side, in the order of gitbeaker.mjs.
std::vector<std::pair<std::string, Operation>> our_operations() {
    // Each name must equal the one the script puts in its `/__op/` marker, as that is the key the
    // two sides are matched by. The fields set in an input can decide which parameter and member
    // names go out, so a change here needs the same change in the script.
    return {
        {"current_user", [](const auto& c) { return done(run(c.get_current_user())); }},
        {"issue_list",
         [](const auto& c) {
             core::IssueFilter f;
             f.state = "open";
             f.search = "crash report";
             f.labels = std::vector<std::string>{"backend", "ui"};
             f.assignee = "jdoe";
             f.limit = 5;
             f.offset = 10;
             f.sort_by = "created";
             f.sort_order = "asc";
             return done(run(c.get_issues(f)));
         }},
        {"issue_get", [](const auto& c) { return done(run(c.get_issue("gitlab#7"))); }},
        {"issue_create",
         [](const auto& c) {
             core::CreateIssueInput input;
             input.title = "Crash";
             input.description = "On start";
             input.labels = {"bug", "ui"};
             input.assignees = {"john_smith"};
             return done(run(c.create_issue(input)));
         }},
        {"issue_update",
         [](const auto& c) {
             core::UpdateIssueInput input;
             input.title = "Crash";
             input.description = "d";
             input.state = "closed";
             input.labels = std::vector<std::string>{"bug"};
             return done(run(c.update_issue("gitlab#7", input)));
         }},
        {"issue_notes", [](const auto& c) { return done(run(c.get_comments("gitlab#7"))); }},
        {"issue_note", [](const auto& c) { return done(run(c.add_comment("gitlab#7", "hello"))); }},
        {"upload",
         [](const auto& c) {
             // The bytes are not compared, just the names of the form's parts.
             return done(run(c.upload_attachment("gitlab#7", "a.png", {0x89, 0x50, 0x4e, 0x47})));
         }},
        {"download",
         [](const auto& c) { return done(run(c.download_attachment("x", "/uploads/abc/a.png"))); }},
        {"mr_list",
         [](const auto& c) {
             core::MergeRequestFilter f;
             f.state = "opened";
             f.source_branch = "feature/login";
             f.target_branch = "main";
             f.author = "jdoe";
             f.labels = std::vector<std::string>{"backend", "ui"};
             f.limit = 10;
             f.offset = 20;
             f.sort_by = "created_at";
             f.sort_order = "asc";
             return done(run(c.get_merge_requests(f)));
         }},
        {"mr_get", [](const auto& c) { return done(run(c.get_merge_request("mr#12"))); }},
        {"mr_create",
         [](const auto& c) {
             core::CreateMergeRequestInput input;
             input.title = "Fix login";
             // Titles are compared by member name, so a draft marker inside the title's text would
             // not show in the comparison.
             input.draft = true;
             input.source_branch = "feature/login";
             input.target_branch = "main";
             input.description = "d";
             input.labels = {"a", "b"};
             return done(run(c.create_merge_request(input)));
         }},
        {"mr_update",
         [](const auto& c) {
             core::UpdateMergeRequestInput input;
             input.title = "T";
             input.description = "d";
             input.state = "closed";
             input.labels = std::vector<std::string>{"a"};
             return done(run(c.update_merge_request("mr#12", input)));
         }},
        {"mr_discussions", [](const auto& c) { return done(run(c.get_discussions("mr#12"))); }},
        {"mr_changes", [](const auto& c) { return done(run(c.get_diffs("mr#12"))); }},
        {"mr_reply",
         [](const auto& c) {
             core::CreateCommentInput input;
             input.body = "reply";
             // This id is what sets the case apart from `mr_note` below, which leaves it out.
             // Should it appear in the path, it has to be the id the script uses, because paths
             // are compared in full.
             input.discussion_id = "6a9c1750b37d513a43987b574953fceb50b03ce7";
             return done(run(c.add_merge_request_comment("mr#12", input)));
         }},
        {"mr_note",
         [](const auto& c) {
             core::CreateCommentInput input;
             input.body = "general";
             return done(run(c.add_merge_request_comment("mr#12", input)));
         }},
        {"mr_inline",
         [](const auto& c) {
             core::CreateCommentInput input;
             input.body = "inline";
             input.position = core::CodePosition{"src/cache.rs", 18, "new", std::nullopt};
             return done(run(c.add_merge_request_comment("mr#12", input)));
         }},
        {"pipeline_mr",
         [](const auto& c) {
             core::CiRunQuery input;
             input.mr_key = "mr#12";
             return done(run(c.get_pipeline(input)));
         }},
        {"pipeline_branch",
         [](const auto& c) {
             core::CiRunQuery input;
             // Has to stay the branch that parity_answers recognises in its encoded form, so that
             // both clients meet the empty pipeline list.
             input.branch = "feature/no-pipeline";
             input.include_failed_logs = false;
             return done(run(c.get_pipeline(input)));
         }},
        {"job_log", [](const auto& c) { return done(run(c.get_job_logs("7", {}))); }},
    };
}

TEST(GitLabParity, EveryRequestIsTheOneGitbeakerMakes) {
    if (auto missing = missing_peer(); !missing.empty())
        GTEST_SKIP() << missing;
    // One stub serves both clients and its record keeps growing: the script's requests come first,
    // ours after them.
    GitLabStub stub(parity_answers());
    const std::string report =
        run_gitbeaker("requests " + shell_quoted(stub.url()) + " " + k_token);
    auto parsed = json::parse(report);
    ASSERT_TRUE(parsed) << report;
    // Compared as written text, so a failed check prints the entries themselves.
    EXPECT_EQ(json::write(*parsed->find("failures")), "{}");

    std::map<std::string, std::vector<Shape>> theirs;
    std::string current;
    for (const auto& seen : stub.seen()) {
        // The marker prefix is six characters long, so `/__op/issue_get` leaves `issue_get`, and
        // the requests up to the next marker are filed under it. An operation that sent nothing
        // gets no entry, and a request ahead of the first marker gets an entry with an empty name;
        // the size check below notices either one.
        if (seen.target.starts_with("/__op/"))
            current = seen.target.substr(6);
        else
            theirs[current].push_back(shape_of(seen));
    }

    GitLabClient client(stub.url(), k_project, k_token);
    const auto operations = our_operations();
    ASSERT_EQ(theirs.size(), operations.size());
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        // Everything recorded from this index on belongs to the operation about to run, which
        // finishes before the record is read again.
        const std::size_t before = stub.seen().size();
        ASSERT_TRUE(operation(client));
        std::vector<Shape> ours;
        auto seen = stub.seen();
        for (std::size_t i = before; i < seen.size(); ++i)
            ours.push_back(shape_of(seen[i]));
        // Has to stop the test on a mismatch, since the loop below indexes both lists by the same
        // number. A name the script never marked yields an empty list here.
        ASSERT_EQ(ours.size(), theirs[name].size());
        for (std::size_t i = 0; i < ours.size(); ++i)
            EXPECT_EQ(ours[i], theirs[name][i]) << "request " << i;
    }
}

template <class T> std::set<std::string> record_names() {
    constexpr auto names = record_of(codec::Tag<T>{}).names();
    return std::set<std::string>(names.begin(), names.end());
}

// Every member a decoder reads is one the client's types name, but for the few its types leave
// out (and GitLab's documentation shows): those are listed with the record.
TEST(GitLabParity, OurDecodersReadMembersTheClientsTypesName) {
    if (auto missing = missing_peer(); !missing.empty())
        GTEST_SKIP() << missing;
    const std::string report = run_gitbeaker("schemas");
    auto parsed = json::parse(report);
    ASSERT_TRUE(parsed) << report.substr(0, 200);
    // Merges the members of several schemas, for records that cover more than one. An unknown
    // schema name fails the test but lets the rest be collected, so one run reports them all.
    auto members_of = [&](std::initializer_list<const char*> schemas) {
        std::set<std::string> out;
        for (const char* schema : schemas) {
            const json::Value* listed = parsed->find(schema);
            EXPECT_NE(listed, nullptr) << schema;
            if (listed)
                for (const auto& name : listed->as_array())
                    out.insert(std::string(name.as_string()));
        }
        return out;
    };
    struct Case {
        const char* record;
        std::set<std::string> ours;
        std::set<std::string> theirs;
        // Read by us, missing from the types: positions and resolution of diff notes.
        std::set<std::string> untyped;
    };
    const Case cases[] = {
        {"GitLabUser", record_names<GitLabUser>(), members_of({"SimpleUserSchema"}), {}},
        {"GitLabIssue", record_names<GitLabIssue>(), members_of({"IssueSchema"}), {}},
        {"GitLabNote",
         record_names<GitLabNote>(),
         members_of({"NoteSchema", "DiscussionNoteSchema"}),
         {"position", "resolved", "resolved_by"}},
        {"GitLabNotePosition",
         record_names<GitLabNotePosition>(),
         members_of({"DiscussionNotePositionBaseSchema", "DiscussionNotePositionTextLineSchema"}),
         {}},
        {"GitLabDiscussion",
         record_names<GitLabDiscussion>(),
         members_of({"DiscussionSchema"}),
         {}},
        {"GitLabMergeRequest",
         record_names<GitLabMergeRequest>(),
         members_of({"ExpandedMergeRequestSchema"}),
         {}},
        {"GitLabDiffRefs", record_names<GitLabDiffRefs>(), members_of({"DiffRefsSchema"}), {}},
        {"GitLabMergeRequestChanges",
         record_names<GitLabMergeRequestChanges>(),
         members_of({"MergeRequestChangesSchema"}),
         {}},
        {"GitLabDiff", record_names<GitLabDiff>(), members_of({"CommitDiffSchema"}), {}},
        {"GitLabPipeline",
         record_names<GitLabPipeline>(),
         members_of({"ExpandedPipelineSchema"}),
         {}},
        {"GitLabJob", record_names<GitLabJob>(), members_of({"JobSchema"}), {}},
        {"upload reply", {"full_path", "url"}, members_of({"MarkdownUploadCreatedSchema"}), {}},
    };
    for (const auto& c : cases) {
        std::set<std::string> unknown;
        for (const auto& name : c.ours) {
            if (!c.theirs.contains(name))
                unknown.insert(name);
        }
        // Equality, not inclusion, keeps the exceptions exact: were the types to gain `resolved`,
        // unknown would shrink to `position` and `resolved_by`, and the check would fail until the
        // list is trimmed.
        EXPECT_EQ(unknown, c.untyped) << c.record;
    }
}

} // namespace
} // namespace gitbeaker_parity_test
} // namespace tavrel::providers::gitlab::test
