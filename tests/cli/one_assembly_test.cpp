// The server and every command that reads contexts see the same ones: each set-up is run through
// the server's assembly, `tools call`, `context list`, `issues`, `test github` and the doctor,
// and what each says of the contexts, the active one and its GitHub provider is compared.
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "cli/cmd_context.hpp"
#include "cli/cmd_fixture.hpp"
#include "cli/cmd_issues.hpp"
#include "cli/cmd_test.hpp"
#include "cli/cmd_tools_call.hpp"
#include "codec/json.hpp"
#include "doctor/checks.hpp"
#include "doctor/doctor.hpp"
#include "github_factories.hpp"
#include "mcp/handler.hpp"
#include "mcp/registry.hpp"
#include "mcp/server.hpp"
#include "mcp/server_state.hpp"
#include "storage/credential_store.hpp"

namespace tavrel::cli {
namespace one_assembly_test {
namespace {

namespace json = codec::json;
using test_support::GitHubBuild;

// What one reader says: the contexts in byte order, the active one ("" for none), and whether the
// active context has a GitHub provider to ask (`context list` reads no secret and cannot say).
struct View {
    std::vector<std::string> names;
    std::string active;
    std::optional<bool> github;
    // Equality covers the order of the names too, and an unset `github` differs from false, so a
    // reader that cannot tell never passes for one that found no provider.
    friend bool operator==(const View&, const View&) = default;
};

// GoogleTest finds this operator through View's namespace and prints both sides of a failed
// EXPECT_EQ with it, for example "[ ci ] active 'ci' github yes"; an unset `github` prints as "-".
std::ostream& operator<<(std::ostream& out, const View& view) {
    out << "[";
    for (const auto& name : view.names)
        out << " " << name;
    out << " ] active '" << view.active << "' github "
        << (view.github ? (*view.github ? "yes" : "no") : "-");
    return out;
}

// One name a line, the active one marked " (active)", each after `indent` and a bullet where the
// listing puts one; none for the text that says no context is configured.
View listed_contexts(const std::string& text, std::string_view indent = "") {
    View view;
    if (text.starts_with("No contexts configured."))
        return view;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The indent is cut by length without looking at the characters, and a shorter line simply
        // becomes empty. With a two-space indent, "  * work (active)" becomes "* work (active)"
        // here and "work (active)" once the bullet is gone.
        line.erase(0, indent.size());
        if (line.starts_with("* "))
            line.erase(0, 2);
        constexpr std::string_view k_mark = " (active)";
        if (line.ends_with(k_mark)) {
            // The mark is 9 characters long, so the 13 of "work (active)" shrink to "work", which
            // is then both the active context and an entry in the list.
            line.resize(line.size() - k_mark.size());
            view.active = line;
        }
        view.names.push_back(line);
    }
    return view;
}

// One set-up: the file and variables to put in place, and what the server must then report. The
// other readers are compared with the server's answer, not with `expected`.
struct AssemblyCase {
    const char* what;
    std::string file; // the project's .tavrel.toml; none when empty
    std::vector<std::pair<std::string, std::string>> env;
    View expected;
};

// Each public-facing command gets a method that runs it and boils its answer down to a View, or to
// the parts of one it can tell. They share one fake GitHub, reached through `m_factories` or
// through the program's own table.
class OneAssembly : public test_support::CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        // Either variable could be inherited from the shell that runs the tests; TAVREL_NO_CONFIG,
        // for one, would hide the contexts that the set-ups write to the file.
        for (const char* name : {"TAVREL_NO_CONFIG", "TAVREL_PIPELINE_CONFIG"})
            env().unset(name);
        m_github->answer_issues({});
        // `tools call` builds with the program's own table.
        contexts::provider_factories().set(contexts::ProviderKind::GitHub,
                                           *m_factories.find(contexts::ProviderKind::GitHub));
    }
    void TearDown() override {
        // The program's table outlives the fixture, so the entry is emptied here; otherwise a
        // later test in the same process would still build with this fixture's fake.
        contexts::provider_factories().set(contexts::ProviderKind::GitHub, {});
        CommandTest::TearDown();
    }

    // The contexts are read as a client would read them, from the text of a `list_contexts` call,
    // while the provider is looked up directly in the registry that the assembly filled.
    View server() {
        mcp::ContextRegistry registry;
        mcp::ServerState server;
        std::shared_ptr<storage::CredentialStore> store;
        mcp::ServerOptions options;
        options.factories = &m_factories;
        // The optional tells a coroutine that never finished from one that finished with an error;
        // the expectation below accepts neither.
        std::optional<core::Result<void>> assembled;
        boost::asio::co_spawn(
            m_io, mcp::assemble_server(registry, server, options, store),
            [&](std::exception_ptr, core::Result<void> r) { assembled.emplace(std::move(r)); });
        m_io.run();
        // Once run() is out of work the io_context counts as stopped, and another run() would
        // return at once without restart().
        m_io.restart();
        EXPECT_TRUE(assembled && *assembled);
        json::Object params;
        params.append("name", "list_contexts");
        params.append("arguments", json::Object{});
        std::optional<mcp::HandledRequest> handled;
        boost::asio::co_spawn(
            m_io,
            mcp::handle_request(registry, server,
                                mcp::JsonRpcRequest::create(1, "tools/call", json::Value(params))),
            [&](std::exception_ptr, mcp::HandledRequest h) { handled.emplace(std::move(h)); });
        m_io.run();
        m_io.restart();
        View view = listed_contexts(result_text(handled->response));
        view.github = !registry.active_providers().empty();
        return view;
    }

    View tools_call() {
        View view = listed_contexts(text_of(call("list_contexts")));
        const std::string issues = call("get_issues").out;
        // A refused tool call still gives an answer, so the error flag is looked for in the
        // printed text. The match needs the space after the colon, exactly as the command prints
        // it.
        view.github = issues.find("\"isError\": true") == std::string::npos;
        return view;
    }

    View context_list() {
        std::ostringstream out;
        EXPECT_TRUE(run_context(ContextCommand{ContextCommand::List{}}, out));
        // After the header, or the line that says there is none.
        const std::string printed = out.str();
        // This is tested on the whole output, because that message takes the place of the header
        // and cutting the first line would lose it. `github` stays unset on both paths.
        if (printed.starts_with("No contexts configured."))
            return {};
        return listed_contexts(printed.substr(printed.find('\n') + 1), "  ");
    }

    // Which context `issues` and `test github` read GitHub from; "" when they found none.
    std::string quick_commands(bool& issues_found, bool& test_found) {
        // The two flags say whether each command succeeded. The returned string is what both
        // printed, one after the other, and serves as the message of a failed expectation.
        std::ostringstream out;
        m_github->built_from.reset();
        issues_found = static_cast<bool>(
            testing::run_awaitable(run_issues(Commands::Issues{"open", 20}, out, m_factories)));
        test_found = static_cast<bool>(
            testing::run_awaitable(run_test(Commands::Test{"github"}, out, m_factories)));
        return out.str();
    }

    // Only the two checks needed are run, picked by id. The doctor's list of names is never
    // filled, so the test compares the other two fields one by one instead of the whole View.
    View doctor() {
        auto context = doctor::build_doctor_context(doctor::default_context_sources(), false);
        View view;
        for (const auto& check : doctor::all_checks()) {
            if (check->id() == "config.active_context") {
                const auto result = testing::run_awaitable(check->run(context));
                constexpr std::string_view k_active = "Active context: ";
                // Any other message leaves `active` empty, which is how the other readers show
                // that there is no active context.
                if (result.message.starts_with(k_active))
                    view.active = result.message.substr(k_active.size());
            }
            if (check->id() == "credentials.github") {
                const auto result = testing::run_awaitable(check->run(context));
                // This is true whenever the check had something to look at, even if it then
                // failed, so it means "has a GitHub section" and not "has a usable provider" as in
                // the other readers.
                view.github = !result.message.starts_with("Skipped");
            }
        }
        return view;
    }

  private:
    ToolsCallAnswer call(std::string name) {
        std::optional<core::Result<ToolsCallAnswer>> out;
        boost::asio::co_spawn(m_io, call_tool_in_process({std::move(name), "{}"}),
                              [&](std::exception_ptr, core::Result<ToolsCallAnswer> r) {
                                  out.emplace(std::move(r));
                              });
        m_io.run();
        m_io.restart();
        EXPECT_TRUE(out && *out);
        // A failed call is recorded as a test failure above, and the empty answer lets the caller
        // carry on without touching a missing value.
        return out && *out ? std::move(**out) : ToolsCallAnswer{};
    }
    static std::string text_of(const ToolsCallAnswer& answer) {
        auto parsed = json::parse(answer.out);
        return parsed ? result_text_of(*parsed) : std::string();
    }
    static std::string result_text(const mcp::JsonRpcResponse& response) {
        if (response.result)
            return result_text_of(*response.result);
        // A response can hold its result as already written JSON instead of a value; that text is
        // parsed so both forms are read the same way. With neither, the text is empty.
        if (response.written_result)
            if (auto parsed = json::parse(*response.written_result))
                return result_text_of(*parsed);
        return {};
    }
    // Only the first content item is read. A missing or empty list, or an item without a string
    // "text", gives an empty string.
    static std::string result_text_of(const json::Value& result) {
        const json::Value* content = result.find("content");
        if (content == nullptr || !content->is_array() || content->as_array().empty())
            return {};
        const json::Value* text = content->as_array().front().find("text");
        return text != nullptr && text->is_string() ? std::string(text->as_string()) : "";
    }

    // This must stay above `m_factories`: members are initialised in the order of declaration, and
    // the factories are made from this pointer.
    std::shared_ptr<GitHubBuild> m_github = std::make_shared<GitHubBuild>();
    contexts::ProviderFactories m_factories = test_support::fake_github_factories(m_github);
    boost::asio::io_context m_io;
};

TEST_F(OneAssembly, EveryReaderSeesTheServersContexts) {
    const std::string github = "owner = \"o\"\nrepo = \"r\"\n";
    // A variable such as TAVREL_CONTEXTS_CI_GITHUB_OWNER makes a context "ci", which is active
    // when it stands alone. In the third set-up it joins the file's two, giving ci, home, work,
    // and the file's choice of "work" holds. Sections outside any context become "default".
    const std::vector<AssemblyCase> setups = {
        {"a context made of variables alone",
         "",
         {{"TAVREL_CONTEXTS_CI_GITHUB_OWNER", "o"},
          {"TAVREL_CONTEXTS_CI_GITHUB_REPO", "r"},
          {"TAVREL_CONTEXTS_CI_GITHUB_BASE_URL", "https://ghe.example/api/v3"},
          {"TAVREL_GITHUB_TOKEN", "ghp_shared"}},
         {{"ci"}, "ci", true}},
        {"top-level sections without a token",
         "[github]\n" + github,
         {},
         {{"default"}, "default", false}},
        {"the file's active context beside one of the environment",
         "active_context = \"work\"\n[contexts.work.github]\n" + github +
             "[contexts.home.github]\n" + github,
         {{"TAVREL_CONTEXTS_CI_GITHUB_OWNER", "o"},
          {"TAVREL_CONTEXTS_CI_GITHUB_REPO", "r"},
          {"TAVREL_GITHUB_TOKEN", "ghp_shared"}},
         {{"ci", "home", "work"}, "work", true}},
        {"env-only mode leaves the file's contexts out",
         "[contexts.work.github]\n" + github,
         {{"TAVREL_NO_CONFIG", "1"},
          {"TAVREL_CONTEXTS_CI_GITHUB_OWNER", "o"},
          {"TAVREL_CONTEXTS_CI_GITHUB_REPO", "r"},
          {"TAVREL_CONTEXTS_CI_GITHUB_TOKEN", "ghp_ci"}},
         {{"ci"}, "ci", true}},
        {"nothing anywhere", "", {}, {{}, "", false}},
    };
    for (const auto& setup : setups) {
        SCOPED_TRACE(setup.what);
        std::error_code ec;
        // The previous set-up's file has to go, since a set-up with an empty `file` writes none
        // and would otherwise read the old one.
        std::filesystem::remove(project_file(), ec);
        if (!setup.file.empty())
            write(project_file(), setup.file);
        for (const auto& [name, value] : setup.env)
            env().set(name, value);

        const View from_server = server();
        EXPECT_EQ(from_server, setup.expected);
        EXPECT_EQ(tools_call(), from_server);

        View listed = context_list();
        // `context list` leaves this unset, so the server's value is filled in and the comparison
        // rests on the names and the active context.
        listed.github = from_server.github;
        EXPECT_EQ(listed, from_server);

        bool issues_found = false;
        bool test_found = false;
        const std::string printed = quick_commands(issues_found, test_found);
        // Without a provider the commands must fail, not print an empty result: both flags are
        // expected to be false for the section without a token and for the empty set-up.
        EXPECT_EQ(issues_found, *from_server.github) << printed;
        EXPECT_EQ(test_found, *from_server.github) << printed;

        // The doctor checks the active context's GitHub section, token or not: every set-up
        // with a context has one there.
        const View from_doctor = doctor();
        EXPECT_EQ(from_doctor.active, from_server.active);
        // In the set-up without a token the server has no provider, yet the doctor still checks
        // the section of "default", so true is expected here. With nothing configured, the check
        // must report that it was skipped.
        EXPECT_EQ(from_doctor.github, !from_server.active.empty());

        // The checks in this loop are EXPECT_, which do not return, so a mismatch still reaches
        // this clean-up and the next set-up starts without these variables.
        for (const auto& [name, value] : setup.env)
            env().unset(name);
    }
}

} // namespace
} // namespace one_assembly_test
} // namespace tavrel::cli
