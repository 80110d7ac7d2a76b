// The request handlers: requests in, exact responses out; the tool list by what the active
// context offers; the tools the server answers itself; local execution and the fallback rule.
#include "mcp/handler.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "catalog/catalog.hpp"
#include "catalog/listing.hpp"
#include "catalog/schema_json.hpp"
#include "log/log.hpp"
#include "log/secrets.hpp"
#include "mcp/deferred_init.hpp"
#include "mcp/registry.hpp"
#include "mcp/routing.hpp"
#include "mcp/server_state.hpp"
#include "mcp/server_support.hpp"
#include "mcp/upstream.hpp"
#include "support/fake_providers.hpp"

namespace tavrel::mcp {
namespace handler_test {
namespace {

using testing::FakeMeetingNotes;
using testing::FakeMessenger;
using testing::FakeProvider;
using testing::ScriptedExecutor;

// The response line the server would write for one request line, its effects committed as the
// loop does once the line is written.
std::string answer(ContextRegistry& registry, ServerState& server, std::string_view line) {
    // EXPECT with an early return, because gtest's ASSERT macros need a function that returns
    // void. An unreadable line gives an empty string, which then also fails the caller's
    // comparison.
    auto request = parse_request(line);
    EXPECT_TRUE(request) << line;
    if (!request)
        return {};
    // Each request runs to completion in a runtime of its own, but the registry and the server
    // belong to the test. What one request changes, such as the active context or the finished
    // handshake, is there for the next.
    HandledRequest handled =
        testing::run_async(handle_request(registry, server, std::move(*request)));
    // handle_request hands its effects back with the response instead of applying them, so they
    // need this separate step before the next request of the test.
    handled.effects.commit();
    return write_json(handled.response);
}

// The id is fixed at 7, which text_result expects in the answer and the session pipeline sees as
// req_7. The arguments are pasted in as raw JSON, so they must be well formed; the name is not
// escaped either.
std::string call_line(std::string_view name, std::string_view arguments = "") {
    std::string line = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" +
                       std::string(name) + "\"";
    // Empty arguments leave the member out altogether, which is a different request from
    // "arguments":null; the use_context cases below send both.
    if (!arguments.empty())
        line += ",\"arguments\":" + std::string(arguments);
    return line + "}}";
}

// The exact line for a tool result with one text item. A tool that failed still answers with a
// result marked isError, not with a JSON-RPC error, so most failure cases below are compared with
// this too.
std::string text_result(std::string_view text, bool error = false) {
    std::string out = R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":")";
    std::string escaped;
    // Escaping goes through the server's own JSON writer, so a text with line breaks or quotes
    // compares equal. It adds no quotes around the text; the literals before and after supply
    // them.
    codec::json::write_escaped(escaped, text);
    out += escaped + "\"}]";
    // A success has no isError member at all: writing "isError":false here would break every
    // comparison with a successful answer.
    if (error)
        out += ",\"isError\":true";
    return out + "}}";
}

// How a long answer's chunks are asked for, the start of every initialize's instructions.
constexpr std::string_view k_chunks_instructions =
    "Long answers come in chunks: call the tool again with the same arguments and `chunk: N` for "
    "chunk N.";

// The answer to an initialize without params on an empty registry: the latest protocol version, no
// list changes to expect, and no service reached. The server's version is spelled out both here
// and in the test with unreadable params, so a new version has to change both.
const std::string k_initialize_result =
    R"({"protocolVersion":"2025-11-25","capabilities":{"tools":{"listChanged":false}},)"
    R"("serverInfo":{"name":"tavrel-mcp","version":"0.23.0"},"instructions":")" +
    std::string(k_chunks_instructions) + R"( No service is reached in context 'default'."})";

// All cases go to one server, one after another, so their order is part of the test.
TEST(HandleRequest, AnswersTheProtocolMethodsExactly) {
    ContextRegistry registry;
    ServerState server;
    // The first initialize must come first: it makes the second one fail as already initialized.
    // The others fix smaller rules: an id comes back in its own type, null included;
    // "jsonrpc":"1.0" is accepted; method names are case-sensitive; a notification's name sent
    // with an id is an unknown method; and tools/call tells missing params from a missing or
    // mistyped name.
    const std::pair<std::string_view, std::string> cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"initialize"})",
         R"({"jsonrpc":"2.0","id":1,"result":)" + k_initialize_result + "}"},
        {R"({"jsonrpc":"2.0","id":"two","method":"initialize","params":{}})",
         R"({"jsonrpc":"2.0","id":"two","error":{"code":-32600,"message":"Invalid request: Server already initialized"}})"},
        {R"({"jsonrpc":"1.0","id":3,"method":"ping","params":[1]})",
         R"({"jsonrpc":"2.0","id":3,"result":{}})"},
        {R"({"jsonrpc":"2.0","id":null,"method":"Tools/List"})",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"Method not found: Tools/List"}})"},
        {R"({"jsonrpc":"2.0","id":5,"method":"notifications/cancelled"})",
         R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"Method not found: notifications/cancelled"}})"},
        {R"({"jsonrpc":"2.0","id":6,"method":"tools/call"})",
         R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"Invalid params: Missing params"}})"},
        {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"arguments":{}}})",
         R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"Invalid params: missing field `name`"}})"},
        {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":1}})",
         R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"Invalid params: invalid type: integer `1`, expected a string"}})"},
    };
    for (const auto& [request, response] : cases)
        EXPECT_EQ(answer(registry, server, request), response) << request;
}

// A client that lists once is told of later changes only when initialize says they can come: a
// switch to another context (which use_context, unless switched off, can make), or upstream
// servers still to join.
TEST(HandleRequest, InitializeSaysTheToolsMayChangeWhenTheyCan) {
    // A row gives the contexts to make, the built-in tools to switch off and whether upstream
    // servers are still awaited; list_changed is the flag the answer must then carry.
    struct Case {
        const char* what;
        std::vector<std::string> contexts;
        std::vector<std::string> disabled;
        bool upstream_to_come;
        bool list_changed;
    };
    const Case cases[] = {
        {"no context", {}, {}, false, false},
        {"one context", {"default"}, {}, false, false},
        {"two contexts", {"default", "work"}, {}, false, true},
        {"two contexts, use_context off", {"default", "work"}, {"use_context"}, false, false},
        {"upstream servers to come", {"default"}, {}, true, true},
    };
    for (const auto& c : cases) {
        // The channel needs an executor, but this context is never run, so the deferred set-up
        // stays unfinished while initialize is answered. It is declared before the sender and the
        // server, so it outlives both.
        boost::asio::io_context io;
        ContextRegistry registry;
        // Adding a provider creates its context, so two names give two contexts. Which provider it
        // is has no bearing on the flag.
        for (const auto& name : c.contexts)
            registry.add_provider(name, std::make_shared<testing::FakeProvider>("github"));
        // The first list holds the names switched off, the second the only names kept. An empty
        // second list keeps every tool that is not switched off.
        ASSERT_TRUE(registry.set_builtin_tools({c.disabled, {}})) << c.what;
        // Held outside the if block so that the sending end lives until the answer has been
        // compared, and the set-up still counts as pending.
        std::optional<DeferredInitSender> sender;
        ServerState::Parts parts;
        if (c.upstream_to_come) {
            auto [made_sender, receiver] = make_deferred_init_channel(io.get_executor());
            parts.deferred_init = std::move(receiver);
            sender.emplace(std::move(made_sender));
        }
        ServerState server(std::move(parts));
        // A fragment is enough here, since the whole initialize answer is compared elsewhere. With
        // two contexts it must read "listChanged":true, and with use_context switched off false
        // again.
        const std::string expected = std::string(R"("capabilities":{"tools":{"listChanged":)") +
                                     (c.list_changed ? "true" : "false") + "}}";
        EXPECT_NE(answer(registry, server, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})")
                      .find(expected),
                  std::string::npos)
            << c.what;
    }
}

// Every initialize tells the agent what the active context's tools reach, the other contexts it
// may switch to, and how a long answer's chunks are asked for: some agents show their model
// nothing else of the server until it calls a tool.
TEST(HandleRequest, InitializeTellsWhatTheActiveContextOffers) {
    // The instructions column holds what follows the sentence about chunks, with its leading
    // space.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> providers; // context, provider name
        std::string active;
        std::vector<std::string> disabled;
        std::string instructions;
    };
    // The rows fix how the sentences are built: a provider added twice to a context is named once,
    // as in "GitHub and Jira"; services appear under their written names, not their keys; and with
    // use_context off the other contexts are still named, but the sentence on how to switch is
    // gone.
    const Case cases[] = {
        {"nothing configured", {}, "", {}, " No service is reached in context 'default'."},
        {"one context",
         {{"default", "github"}, {"default", "jira"}, {"default", "github"}},
         "",
         {},
         " The tools reach GitHub and Jira in context 'default'."},
        {"three contexts",
         {{"default", "github"}, {"work", "gitlab"}, {"home", "clickup"}},
         "work",
         {},
         " The tools reach GitLab in context 'work'. Other contexts: default and home. "
         "use_context switches to one."},
        {"use_context off",
         {{"default", "github"}, {"work", "gitlab"}},
         "",
         {"use_context"},
         " The tools reach GitHub in context 'default'. Other contexts: work."},
    };
    for (const auto& c : cases) {
        ContextRegistry registry;
        for (const auto& [context, name] : c.providers)
            registry.add_provider(context, std::make_shared<testing::FakeProvider>(name));
        // An empty active name leaves the registry's own choice, which the expected texts show to
        // be 'default'.
        if (!c.active.empty()) {
            // Switching can fail, so it comes after the providers: their contexts have to exist by
            // now.
            ASSERT_TRUE(registry.set_active_context(c.active)) << c.what;
        }
        ASSERT_TRUE(registry.set_builtin_tools({c.disabled, {}})) << c.what;
        // Asked for directly, without a request, so a difference shows up as plain text and not
        // inside escaped JSON.
        EXPECT_EQ(initialize_instructions(registry),
                  std::string(k_chunks_instructions) + c.instructions)
            << c.what;
    }
}

// The params lack clientInfo and so cannot be read as a whole. The version in them is honoured all
// the same: the answer says 2025-06-18, not the latest version that an initialize without params
// gets.
TEST(HandleRequest, InitializeWithUnreadableParamsStillCompletesTheHandshake) {
    ContextRegistry registry;
    ServerState server;
    // The capture has to exist before the request, since it is asked afterwards for what was
    // logged meanwhile.
    log::Capture capture;
    EXPECT_EQ(
        answer(
            registry, server,
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{}}})"),
        R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18",)"
        R"("capabilities":{"tools":{"listChanged":false}},)"
        R"("serverInfo":{"name":"tavrel-mcp","version":"0.23.0"},"instructions":")" +
            std::string(k_chunks_instructions) +
            R"( No service is reached in context 'default'."}})");
    // The handshake counts as done, so later requests find an initialized server; the unread
    // params leave a warning as their only trace.
    EXPECT_TRUE(server.initialized());
    EXPECT_TRUE(capture.has(log::Level::Warn,
                            "Failed to parse initialize params: missing field `clientInfo`"));
}

// The version answered is the client's own when it is among the four known ones, and otherwise the
// latest, never an error. Being close does not help: 2024-10-07 is a date before the oldest known
// version and gets 2025-11-25.
TEST(HandleRequest, InitializeAnswersTheClientsVersionWhenWeSpeakIt) {
    // The object rows stop before their closing brace, and the loop completes them. The array row
    // is whole already: it gives the same three params by position.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"protocolVersion":"2024-11-05")", "2024-11-05"},
        {R"({"protocolVersion":"2025-03-26")", "2025-03-26"},
        {R"({"protocolVersion":"2025-06-18")", "2025-06-18"},
        {R"({"protocolVersion":"2025-11-25")", "2025-11-25"},
        {R"(["2025-03-26",{},{"name":"a","version":"1"}])", "2025-03-26"},
        // Unknown, older than any we speak, or not a text: our latest.
        {R"({"protocolVersion":"2099-01-01")", "2025-11-25"},
        {R"({"protocolVersion":"2024-10-07")", "2025-11-25"},
        {R"({"protocolVersion":20250618)", "2025-11-25"},
        {R"({"protocolVersion":"")", "2025-11-25"},
    };
    for (const auto& [params, version] : cases) {
        // A new server for each row, because a second initialize on the same one is refused.
        ContextRegistry registry;
        ServerState server;
        std::string object(params);
        // For example {"protocolVersion":"2024-11-05" gains the capabilities, the clientInfo and
        // the closing brace. The params are then readable apart from the version under test, so no
        // other missing member can decide the outcome.
        if (object.front() == '{')
            object += R"(,"capabilities":{},"clientInfo":{"name":"a","version":"1"}})";
        const auto response = codec::json::parse(
            answer(registry, server,
                   R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" + object + "}"));
        // Stops before the lookups below, which need a parsed answer to look into.
        ASSERT_TRUE(response) << params;
        EXPECT_EQ(response->find("result")->find("protocolVersion")->as_string(), version)
            << params;
    }
}

// The line carries the client's name, its version after a "v", and the protocol version, so a log
// shows which agent was connected.
TEST(HandleRequest, InitializeLogsTheClient) {
    ContextRegistry registry;
    ServerState server;
    log::Capture capture;
    (void)answer(
        registry, server,
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"agent","version":"1.2"}}})");
    EXPECT_TRUE(capture.has(log::Level::Info, "Client: agent v1.2 (protocol: 2025-06-18)"));
}

// Takes the list straight from list_tools, without a request and its JSON; another test shows that
// the response holds the same list in the same order.
std::vector<std::string> listed_names(ContextRegistry& registry, ServerState& server) {
    std::vector<std::string> names;
    for (const auto& tool : list_tools(registry, server))
        names.push_back(tool.name);
    return names;
}

// Compares whole names, so "get_issue" is not found in a list that merely has "get_issues". The
// row with disabled tools depends on that.
bool has(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The two name lists are samples, not the full list: a tool that is in neither goes unchecked, so
// a new tool needs a place here only when its presence depends on the set-up.
struct ListCase {
    std::string_view setup;
    std::function<void(ContextRegistry&)> prepare;
    std::vector<std::string_view> present;
    std::vector<std::string_view> absent;
};

// A tool is listed when some provider of the active context can serve it. The server's own tools
// need no provider, attachment tools need the matching right, and providers of other contexts do
// not count.
TEST(ToolsList, OffersWhatTheActiveContextCanServe) {
    const ListCase cases[] = {
        {"no provider",
         [](ContextRegistry&) {},
         {"list_contexts", "use_context", "get_current_context", "compact_pipeline_cache"},
         {"get_issues", "get_epics", "get_merge_requests", "get_structures", "upload_asset",
          "delete_asset", "get_meeting_notes", "send_message"}},
        {"jira only",
         [](ContextRegistry& r) {
             // Jira brings the structure tools but no merge requests or pipelines. Neither
             // attachment right is set, so upload_asset and delete_asset stay out.
             r.add_provider("default", std::make_shared<FakeProvider>("jira"));
         },
         {"get_issues", "get_epics", "get_structures", "get_assets"},
         {"get_merge_requests", "get_pipeline", "upload_asset", "delete_asset"}},
        {"github that uploads",
         [](ContextRegistry& r) {
             // The right is set before the provider is handed over. Upload and delete are judged
             // separately: upload_asset appears, while delete_asset does not.
             auto github = std::make_shared<FakeProvider>("github");
             github->capabilities.issue.upload = true;
             r.add_provider("default", github);
         },
         {"get_issues", "get_merge_requests", "get_pipeline", "upload_asset"},
         {"get_structures", "delete_asset"}},
        {"clickup that deletes, in another context",
         [](ContextRegistry& r) {
             auto clickup = std::make_shared<FakeProvider>("clickup");
             clickup->capabilities.issue.delete_ = true;
             r.add_provider("work", clickup);
             // Without this switch the provider would sit in an inactive context and add nothing
             // to the list. A failed ASSERT leaves only the lambda, and the checks below then fail
             // by name.
             ASSERT_TRUE(r.set_active_context("work"));
         },
         {"get_issues", "delete_asset"},
         {"get_merge_requests", "upload_asset"}},
        {"meeting notes and a messenger",
         [](ContextRegistry& r) {
             // A meeting provider is added without naming a context, while a messenger belongs to
             // one; here that is the active one. Neither of them brings the issue tools.
             r.add_meeting_provider(std::make_shared<FakeMeetingNotes>());
             r.add_messenger("default", std::make_shared<FakeMessenger>());
         },
         {"get_meeting_notes", "search_meeting_notes", "get_messenger_chats", "send_message"},
         {"get_issues"}},
        {"a messenger of an inactive context",
         [](ContextRegistry& r) { r.add_messenger("chat", std::make_shared<FakeMessenger>()); },
         {},
         {"send_message"}},
        {"disabled tools",
         [](ContextRegistry& r) {
             r.add_provider("default", std::make_shared<FakeProvider>("gitlab"));
             // Disabling works by exact name: get_issue goes and get_issues stays, although the
             // same provider serves both. The server's own tools can be switched off in the same
             // way.
             ASSERT_TRUE(r.set_builtin_tools({{"get_issue", "use_context"}, {}}));
         },
         {"get_issues", "list_contexts"},
         {"get_issue", "use_context"}},
    };
    for (const auto& c : cases) {
        ContextRegistry registry;
        ServerState server;
        // Preparation works on a registry made for this row, so no row depends on another one or
        // on their order.
        c.prepare(registry);
        const auto names = listed_names(registry, server);
        for (auto name : c.present)
            EXPECT_TRUE(has(names, name)) << c.setup << ": " << name;
        for (auto name : c.absent)
            EXPECT_FALSE(has(names, name)) << c.setup << ": " << name;
    }
}

// The enabled list governs the built-in tools alone. Of the GitHub tools and the server's own ones
// just get_issues is left, while the upstream tool, which the list does not name, is still offered
// after it.
TEST(ToolsList, AnEnabledListKeepsOnlyItsNamesBeforeTheUpstreamTools) {
    ContextRegistry registry;
    registry.add_provider("default", std::make_shared<FakeProvider>("github"));
    ASSERT_TRUE(registry.set_builtin_tools({{}, {"get_issues"}}));
    // The client's name and its prefix differ on purpose, to show which is used where: the prefix
    // goes into the tool's name, the client's name into its description.
    auto upstream = std::make_shared<UpstreamClient>("code-search", std::string("cs"));
    ToolDefinition search{"search", "Find code", codec::json::Object{}, std::nullopt};
    // A size other than this server's own, so that a mix-up of the two declarations would show.
    search.meta = codec::json::Object{{"anthropic/maxResultSizeChars", 500000}};
    upstream->set_tools({search});
    ServerState server({.upstream_clients = {upstream}});
    const auto tools = list_tools(registry, server);
    // ASSERT, since the lines below index both entries.
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0].name, "get_issues");
    // The listed name is the prefix, two underscores and the tool's own name: "cs" and "search"
    // give cs__search, which is also the form a call has to use.
    EXPECT_EQ(tools[1].name, "cs__search");
    EXPECT_EQ(tools[1].description, "[code-search] Find code");
    // Each keeps the size its own server declares: the cap of this server's answers, and the
    // upstream server's for its tool.
    EXPECT_EQ(tools[0].meta, catalog::tool_meta_json());
    // The comparison is with the definition as it was given to the client, so anything added to it
    // or taken from it on the way fails.
    EXPECT_EQ(tools[1].meta, search.meta);
    // Built-in schemas end with "type":"object"; upstream ones pass as received.
    EXPECT_EQ(tools[0].input_schema.as_object().members().back().key, "type");
    // The upstream schema was an empty object and must still be one; adding even a "type" member
    // would change what the other server declared.
    EXPECT_EQ(tools[1].input_schema, codec::json::Value(codec::json::Object{}));
}

// The members' order is fixed along with their values: name, description, inputSchema,
// annotations, _meta. With no provider the server's own tools come first in the list.
TEST(ToolsList, TheResponseHoldsTheToolsInOrderWithTheirMembers) {
    ContextRegistry registry;
    ServerState server;
    const std::string response =
        answer(registry, server, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    // rfind with position 0 can match only at the start, so this is a starts-with check. It spells
    // out the first entry and the beginning of the second; the comparison after it covers the rest
    // of the answer.
    EXPECT_EQ(
        response.rfind(
            R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"list_contexts","description":"List configured contexts and indicate the active context.","inputSchema":{"properties":{},"type":"object"},"annotations":{"title":"List contexts","readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false},"_meta":{"anthropic/maxResultSizeChars":100000}},{"name":"use_context",)",
            0),
        0u)
        << response;
    // Written tool by tool, the answer is the list's own value written whole.
    EXPECT_EQ(response, write_json(JsonRpcResponse::success(
                            RequestId(2), tools_list_result(list_tools(registry, server)))));
}

// The catalogue's entries are written when the program is built; they are what the catalogue
// itself makes of each row, and the answer lists what list_tools lists.
TEST(ToolsList, TheBuiltEntriesAreTheCataloguesOwn) {
    // The listing reaches clients as ready-made text, while list_tools works with definitions. The
    // test ties the two together, so a change in how a definition is written cannot leave old text
    // behind.
    const auto catalogue = catalog::base_tool_definitions();
    // The row number is the link between the two sources: listed_tool_text(row) must belong to the
    // tool at the same place in the catalogue, so their orders have to agree.
    for (std::size_t row = 0; row < catalogue.size(); ++row) {
        const auto& tool = catalogue[row];
        // Puts the definition together member by member as a listing shows it, with the schema in
        // its listed form and not the one stored in the row.
        const ToolDefinition listed{tool.name,
                                    tool.description,
                                    catalog::listed_input_schema(tool.input_schema),
                                    tool.category,
                                    catalog::annotations_to_json(tool.annotations),
                                    catalog::tool_meta_json()};
        // An exact comparison of text, so a different order of members fails as well, even where
        // the JSON would mean the same.
        EXPECT_EQ(catalog::listed_tool_text(row), codec::json::write(to_json(listed))) << tool.name;
    }
    // The same agreement, now through a request: the answer must equal the list written whole for
    // either provider.
    for (const std::string_view provider : {"github", "jira"}) {
        ContextRegistry registry;
        ServerState server;
        registry.add_provider("default", std::make_shared<FakeProvider>(std::string(provider)));
        // Keeps a single tool, so a difference between the providers or between the two ways of
        // writing shows up in a short text.
        ASSERT_TRUE(registry.set_builtin_tools({{}, {"get_issue"}}));
        EXPECT_EQ(answer(registry, server, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"),
                  write_json(JsonRpcResponse::success(
                      RequestId(2), tools_list_result(list_tools(registry, server)))))
            << provider;
    }
}

// Agents that cannot ask a person (Codex in exec mode) run only what says it changes nothing:
// every listed tool says what it may do, and an upstream tool says what its server said. Only a
// tool that merely adds is not destructive (MCP's "only additive updates"); one that changes,
// replaces or removes what exists is, and a repeat that changes nothing more is idempotent.
TEST(ToolsList, EveryToolSaysWhatItMayDo) {
    // The set-up has to bring every tool of the table into one list. GitHub gives the merge
    // request tools, its delete right gives delete_asset, Jira gives the structure tools, and the
    // upstream client gives the two cs__ names.
    ContextRegistry registry;
    auto github = std::make_shared<FakeProvider>("github");
    github->capabilities.issue.delete_ = true;
    registry.add_provider("default", github);
    registry.add_provider("default", std::make_shared<FakeProvider>("jira"));
    auto upstream = std::make_shared<UpstreamClient>("code-search", std::string("cs"));
    // The "x" member is not one of the known hints. It must come back untouched, which shows that
    // upstream annotations are passed on and not read and rebuilt.
    const codec::json::Value own = codec::json::Object{{"readOnlyHint", true}, {"x", 1}};
    // The second tool has no annotations. None may be made up for it, so that an agent does not
    // take a guess of this server for the word of the other one.
    upstream->set_tools({{"search", "Find code", codec::json::Object{}, std::nullopt, own},
                         {"plain", "No hints", codec::json::Object{}, std::nullopt}});
    ServerState server({.upstream_clients = {upstream}});
    // The rows that change data differ in two hints. create_issue only adds, so it is not
    // destructive, but a repeat adds again, so it is not idempotent. update_issue is the reverse:
    // it replaces values, and a repeat sets the same ones. openWorldHint is false for the tools
    // the server answers itself.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"get_issues", R"({"title":"Get issues","readOnlyHint":true,"destructiveHint":false,)"
                       R"("idempotentHint":true,"openWorldHint":true})"},
        // It writes only into the local attachment cache.
        {"download_asset",
         R"({"title":"Download asset","readOnlyHint":true,)"
         R"("destructiveHint":false,"idempotentHint":true,"openWorldHint":true})"},
        {"create_issue", R"({"title":"Create issue","readOnlyHint":false,)"
                         R"("destructiveHint":false,"idempotentHint":false,"openWorldHint":true})"},
        {"add_issue_comment",
         R"({"title":"Add issue comment","readOnlyHint":false,"destructiveHint":false,)"
         R"("idempotentHint":false,"openWorldHint":true})"},
        {"link_issues", R"({"title":"Link issues","readOnlyHint":false,"destructiveHint":false,)"
                        R"("idempotentHint":false,"openWorldHint":true})"},
        {"add_structure_rows",
         R"({"title":"Add structure rows","readOnlyHint":false,"destructiveHint":false,)"
         R"("idempotentHint":false,"openWorldHint":true})"},
        // They change what exists, to the values given.
        {"update_issue", R"({"title":"Update issue","readOnlyHint":false,)"
                         R"("destructiveHint":true,"idempotentHint":true,"openWorldHint":true})"},
        {"update_epic", R"({"title":"Update epic","readOnlyHint":false,)"
                        R"("destructiveHint":true,"idempotentHint":true,"openWorldHint":true})"},
        {"update_merge_request",
         R"({"title":"Update merge request","readOnlyHint":false,"destructiveHint":true,)"
         R"("idempotentHint":true,"openWorldHint":true})"},
        {"move_structure_rows",
         R"({"title":"Move structure rows","readOnlyHint":false,"destructiveHint":true,)"
         R"("idempotentHint":true,"openWorldHint":true})"},
        // Without its id a view is created again.
        {"save_structure_view",
         R"({"title":"Save structure view","readOnlyHint":false,"destructiveHint":true,)"
         R"("idempotentHint":false,"openWorldHint":true})"},
        {"delete_asset", R"({"title":"Delete asset","readOnlyHint":false,)"
                         R"("destructiveHint":true,"idempotentHint":true,"openWorldHint":true})"},
        {"unlink_issues", R"({"title":"Unlink issues","readOnlyHint":false,)"
                          R"("destructiveHint":true,"idempotentHint":true,"openWorldHint":true})"},
        {"use_context", R"({"title":"Use context","readOnlyHint":false,"destructiveHint":true,)"
                        R"("idempotentHint":true,"openWorldHint":false})"},
        {"get_current_context", R"({"title":"Get current context","readOnlyHint":true,)"
                                R"("destructiveHint":false,"idempotentHint":true,)"
                                R"("openWorldHint":false})"},
        {"compact_pipeline_cache",
         R"({"title":"Compact pipeline cache","readOnlyHint":false,"destructiveHint":true,)"
         R"("idempotentHint":true,"openWorldHint":false})"},
        {"cs__search", R"({"readOnlyHint":true,"x":1})"},
        {"cs__plain", "none"},
    };
    const auto tools = list_tools(registry, server);
    for (const auto& [name, expected] : cases) {
        const auto tool = std::find_if(tools.begin(), tools.end(),
                                       [&](const ToolDefinition& t) { return t.name == name; });
        // Stops before the iterator is used, and tells a tool that is not listed from one with the
        // wrong hints.
        ASSERT_NE(tool, tools.end()) << name;
        // "none" stands for absent annotations, so the row of cs__plain fits into the same
        // comparison.
        EXPECT_EQ(tool->annotations ? codec::json::write(*tool->annotations) : "none", expected)
            << name;
    }
    // Covers the listed tools that have no row above: a new built-in tool without annotations
    // fails here, even when nobody thought of adding it to the table.
    for (const auto& tool : tools)
        EXPECT_TRUE(tool.annotations || tool.name == "cs__plain") << tool.name;
}

// The server-answered tools have their annotations; an upstream tool's are its server's.
TEST(ToolsList, TheServerAnsweredToolsHaveAnnotationsAndOthersNone) {
    // A lookup by name, with no registry or list involved. Compacting changes the cache, so it is
    // not read-only, but it reaches nothing outside this process.
    EXPECT_EQ(catalog::tool_annotations("compact_pipeline_cache")->read_only, false);
    EXPECT_EQ(catalog::tool_annotations("compact_pipeline_cache")->open_world, false);
    EXPECT_EQ(catalog::tool_annotations("remove_structure_row")->destructive, true);
    // The catalogue knows no upstream names. An empty result is the sign that the annotations have
    // to come from the other server.
    EXPECT_FALSE(catalog::tool_annotations("cs__search"));
    // Goes through every built-in name, including those that a given set of providers would leave
    // out of the list.
    for (const std::string_view name : catalog::k_builtin_tool_names)
        EXPECT_TRUE(catalog::tool_annotations(name)) << name;
}

// Records what the server hands to the session pipeline, and changes the texts visibly, so a test
// can tell whether an answer went through it.
class CountingPipeline final : public SessionPipeline {
  public:
    void advance_partition() override { ++partitions; }
    // Copies the path into a string of its own, since the view need not outlast the call.
    void invalidate_file(std::string_view path) override { invalidated.emplace_back(path); }
    // Keeps the texts it is shown and puts "seen: " before each.
    core::PendingEffects pass_result(const pipeline::CallPass&,
                                     std::vector<std::string>& texts) override {
        // The texts are changed in place, and the changed ones are what the agent gets. Each is
        // recorded first, so passed holds "one" while the answer says "seen: one".
        for (auto& text : texts) {
            passed.push_back(text);
            text = "seen: " + text;
        }
        // Empty effects: this pipeline leaves nothing to be done once the answer is written.
        return {};
    }
    int partitions = 0;
    std::vector<std::string> invalidated;
    std::vector<std::string> passed;
};

// The contexts listed are those made, the active one marked in words.
TEST(ServerAnsweredTools, AnswerFromTheRegistry) {
    ContextRegistry registry;
    // Made out of order to show that the list comes sorted: a, b, work. None is called default,
    // which a later row needs in order to fail.
    for (const char* name : {"b", "a", "work"})
        registry.ensure_context(name);
    // The active context is neither the first one made by default name nor the first in the list,
    // so the mark must follow the choice and not the position.
    ASSERT_TRUE(registry.set_active_context("b"));
    auto pipeline = std::make_shared<CountingPipeline>();
    ServerState server({.pipeline = pipeline});
    // The rows share one registry and run in order. Each refused switch must leave "b" active,
    // which get_current_context confirms before the switch to "work" succeeds and both tools show
    // the new state. The refusals are told apart: no arguments, no name, a name of another type,
    // an unknown context and a name given twice. Arguments may also come as an array, by position.
    const std::pair<std::string, std::string> cases[] = {
        {call_line("list_contexts"), text_result("* a\n* b (active)\n* work")},
        {call_line("get_current_context", R"({"ignored":true})"), text_result("b")},
        {call_line("use_context"), text_result("Missing required parameter: name", true)},
        {call_line("use_context", "null"), text_result("Missing required parameter: name", true)},
        {call_line("use_context", R"({"context":"x"})"),
         text_result("Invalid parameters: missing field `name` (a string)", true)},
        {call_line("use_context", R"({"name":5})"),
         text_result("Invalid parameters: 'name': invalid type: integer `5`, expected a string",
                     true)},
        {call_line("use_context", R"({"name":"nope"})"),
         text_result("Configuration error: Context 'nope' not found", true)},
        {call_line("get_current_context"), text_result("b")},
        {call_line("use_context", R"(["work"])"), text_result("Active context set to 'work'")},
        {call_line("get_current_context"), text_result("work")},
        {call_line("list_contexts"), text_result("* a\n* b\n* work (active)")},
        {call_line("use_context", R"({"name":"default"})"),
         text_result("Configuration error: Context 'default' not found", true)},
        {call_line("use_context", R"({"name":"a","name":"b"})"),
         text_result("Invalid parameters: duplicate field `name`", true)},
        {call_line("compact_pipeline_cache"), text_result("pipeline cache partition advanced")},
    };
    for (const auto& [request, response] : cases)
        EXPECT_EQ(answer(registry, server, request), response) << request;
    // One row of the table asks for compacting, so a single advance also shows that no other tool
    // moved the partition.
    EXPECT_EQ(pipeline->partitions, 1);
}

// Without any context there is nothing to list and none active: no phantom "default".
TEST(ServerAnsweredTools, WithoutContextsSayThatNoneIsConfigured) {
    // Nothing is added, and the registry must not pretend otherwise. Both answers are ordinary
    // results without isError: having no context is a state to report, not a failed call.
    ContextRegistry registry;
    ServerState server;
    // One text for both tools, with the commands that would set up a first context.
    const std::string none =
        "No contexts configured. Run: tavrel init, or tavrel config set github.owner <owner>";
    EXPECT_EQ(answer(registry, server, call_line("list_contexts")), text_result(none));
    EXPECT_EQ(answer(registry, server, call_line("get_current_context")), text_result(none));
}

// The pipeline is optional. Without one there is no partition to advance, yet the agent gets the
// same text, so it need not know how the server was set up.
TEST(ServerAnsweredTools, CompactingWithoutAPipelineStillAnswers) {
    ContextRegistry registry;
    ServerState server;
    EXPECT_EQ(answer(registry, server, call_line("compact_pipeline_cache")),
              text_result("pipeline cache partition advanced"));
}

TEST(ToolsCall, TheFilterRefusesBuiltInToolsButNeverUpstreamOnes) {
    ContextRegistry registry;
    // An enabled list with one name switches off every other built-in tool, the server's own
    // included.
    ASSERT_TRUE(registry.set_builtin_tools({{}, {"get_issues"}}));
    // The client has no prefix given, and its tools are still called under its name, as
    // srv__search below.
    ServerState server(
        {.upstream_clients = {std::make_shared<UpstreamClient>("srv", std::nullopt)}});
    // A tool that is switched off is a JSON-RPC error and not a tool result: the call is turned
    // away before anything could run.
    EXPECT_EQ(
        answer(registry, server, call_line("list_contexts")),
        R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found: Tool 'list_contexts' is disabled by builtin_tools configuration"}})");
    // Two underscores alone do not make a name an upstream one. No client answers to "nosuch", so
    // the name is treated like a built-in tool that the list leaves out.
    EXPECT_EQ(
        answer(registry, server, call_line("nosuch__x")),
        R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found: Tool 'nosuch__x' is disabled by builtin_tools configuration"}})");
    // Reaches the upstream client (which has no transport in this build).
    const std::string upstream = answer(registry, server, call_line("srv__search"));
    // A call that fails at the client comes back as a tool result. Its "isError" member does not
    // match the text searched for, so this check is about the filter alone.
    EXPECT_EQ(upstream.find(R"("error":)"), std::string::npos) << upstream;
}

// Write, Edit and Read are the agent's own tools, which no provider here serves. Their answers do
// not matter and are dropped; what counts is which paths reach the pipeline.
TEST(ToolsCall, AFileChangingToolOfTheAgentDropsThatFilesCachedResponses) {
    ContextRegistry registry;
    // The test keeps its own pointer, so it can read the record after the server has used the
    // pipeline.
    auto pipeline = std::make_shared<CountingPipeline>();
    ServerState server({.pipeline = pipeline});
    (void)answer(registry, server,
                 call_line("Write", R"({"file_path":"C:\\src\\notes.txt","content":"x"})"));
    (void)answer(registry, server, call_line("Edit", R"({"path":1,"notebook_path":"n.ipynb"})"));
    (void)answer(registry, server, call_line("Read", R"({"file_path":"other.txt"})"));
    // In the request the doubled backslash is JSON's escape, and in this literal it is C++'s, so
    // both mean a single one. The Edit call shows that a path which is not a text is passed over
    // and the next known member is used. The Read call leaves no entry, since reading changes no
    // file.
    EXPECT_EQ(pipeline->invalidated, (std::vector<std::string>{"C:\\src\\notes.txt", "n.ipynb"}));
}

// A successful execution whose rendering succeeded as well. The two can fail separately, as the
// row with the budget error below shows.
core::Result<RenderedOutput> rendered(std::string text) {
    return RenderedOutput(std::move(text));
}

// A provider listed without an entry in answers declines as not supporting the tool. asked holds
// the exact names in order, so it shows both where the search stopped and that no one was asked
// twice.
struct LocalCase {
    std::string_view setup;
    std::vector<std::string> providers;
    std::map<std::string, ScriptedExecutor::Answer> answers;
    std::string tool;
    std::string response;
    std::vector<std::string> asked;
};

TEST(LocalExecution, TriesTheActiveProvidersInTurnUntilOneAnswers) {
    // Two outcomes pass the call on to the next provider: the tool is not supported, or the issue
    // key has a form this provider does not know. Other failures end it. When all decline, the
    // answer depends on why: a key nobody could read is reported as an invalid argument, otherwise
    // the tool is said to have no provider.
    const LocalCase cases[] = {
        {"no provider", {}, {}, "get_issues", text_result("No providers configured", true), {}},
        {"first declines, second answers",
         {"github", "jira"},
         {{"github",
           [] {
               // PROJ-1 is no GitHub key, so this failure says nothing about the issue itself, and
               // Jira is still asked.
               return core::Result<RenderedOutput>(
                   core::fail(core::CoreError::invalid_data("Invalid issue key: PROJ-1")));
           }},
          {"jira", [] { return rendered("PROJ-1 ok"); }}},
         "get_issue",
         text_result("PROJ-1 ok"),
         {"github", "jira"}},
        {"a real failure ends the call",
         {"github", "jira"},
         {{"github",
           [] {
               // GitHub understood the request and has no such issue. Jira's script would succeed,
               // so an answer of "never" would mean that the search went on too far.
               return core::Result<RenderedOutput>(
                   core::fail(core::CoreError::not_found("issue 9")));
           }},
          {"jira", [] { return rendered("never"); }}},
         "get_issue",
         text_result("Not found: issue 9", true),
         {"github"}},
        {"every provider declines over a key of another form",
         {"github", "gitlab"},
         {{"github",
           [] {
               // Both providers refuse the key with the same message, which is then kept: the
               // agent learns that its key is wrong, not that the tool is missing.
               return core::Result<RenderedOutput>(
                   core::fail(core::CoreError::invalid_data("Invalid issue key: CU-1")));
           }},
          {"gitlab",
           [] {
               return core::Result<RenderedOutput>(
                   core::fail(core::CoreError::invalid_data("Invalid issue key: CU-1")));
           }}},
         "get_issue",
         text_result("Invalid arguments for 'get_issue': Invalid issue key: CU-1", true),
         {"github", "gitlab"}},
        {"every provider declines",
         {"github", "gitlab"},
         {},
         "get_issue",
         text_result("No provider supports 'get_issue'", true),
         {"github", "gitlab"}},
        {"rendering fails",
         {"github"},
         {{"github",
           [] {
               // The outer result is a success that holds a failed rendering: the provider did its
               // work, but the text could not be made. It is reported as a format error and not as
               // the provider's.
               return core::Result<RenderedOutput>(
                   RenderedOutput(core::fail(core::CoreError::other("budget"))));
           }}},
         "get_issues",
         text_result("Format error: budget", true),
         {"github"}},
        {"a meeting tool without a meeting provider",
         {"github"},
         {},
         "get_meeting_notes",
         text_result("No meeting provider supports 'get_meeting_notes'", true),
         {}},
        {"a messenger tool without a messenger",
         {"github"},
         {},
         "send_message",
         text_result("No messenger provider supports 'send_message'", true),
         {}},
    };
    for (const auto& c : cases) {
        ContextRegistry registry;
        for (const auto& name : c.providers)
            registry.add_provider("default", std::make_shared<FakeProvider>(name));
        // Shared with the server, so that asked() can be read once the call is over.
        auto executor = std::make_shared<ScriptedExecutor>();
        for (const auto& [provider, reply] : c.answers)
            executor->answer(provider, reply);
        ServerState server({.local_executor = executor});
        // The arguments are an empty object in every row; the scripted answers do not look at
        // them.
        EXPECT_EQ(answer(registry, server, call_line(c.tool, "{}")), c.response) << c.setup;
        // Checked apart from the response, since a provider asked in vain leaves no trace in the
        // text.
        EXPECT_EQ(executor->asked(), c.asked) << c.setup;
    }
}

// A provider's successful answer that quotes a credential this process holds (a job log, a file
// in base64) reaches the agent without it, as a failure's text does.
TEST(LocalExecution, ASuccessfulAnswerNeverShowsAHeldCredential) {
    // The held credentials belong to the process and not to a server, so any that an earlier test
    // left have to go first.
    log::forget_held_secrets();
    // Held before the answer is made, because the check compares the text with the values known at
    // that time.
    log::hold_secret("glpat-Xr4nd0mT0kenValue99");
    ContextRegistry registry;
    registry.add_provider("default", std::make_shared<FakeProvider>("gitlab"));
    auto executor = std::make_shared<ScriptedExecutor>();
    // Two forms of the value on two lines. The words around them are there to show that only the
    // value is replaced and the rest of the line stays readable.
    executor->answer("gitlab", [] {
        return rendered("$ curl -H 'PRIVATE-TOKEN: glpat-Xr4nd0mT0kenValue99'\n"
                        "token.txt: Z2xwYXQtWHI0bmQwbVQwa2VuVmFsdWU5OQ==");
    });
    ServerState server({.local_executor = executor});
    EXPECT_EQ(answer(registry, server, call_line("get_issue", "{}")),
              text_result("$ curl -H 'PRIVATE-TOKEN: <redacted:credential>'\n"
                          "token.txt: <redacted:credential>"));
    // Cleared again, so that texts in later tests are not searched for this value.
    log::forget_held_secrets();
}

// Uses the program's own dispatch in place of a script, so the tool names here are really looked
// up.
TEST(LocalExecution, TheProgramsDispatchRunsTheToolOnTheProvider) {
    ContextRegistry registry;
    auto github = std::make_shared<FakeProvider>("github");
    // The provider's answer is an empty page, which must count as a success.
    github->script.answer("get_issues", core::ProviderResult<core::Issue>{});
    registry.add_provider("default", github);
    ServerState server({.local_executor = dispatch_executor()});
    // A name dispatch does not know is the provider's NotFound, which ends the call.
    EXPECT_EQ(answer(registry, server, call_line("frobnicate", "{}")),
              text_result("Not found: unknown tool: frobnicate", true));
    // A slip is answered with the tool it most likely meant, here as where routing rejects it.
    EXPECT_EQ(answer(registry, server, call_line("get_isue", "{}")),
              text_result("Not found: unknown tool: get_isue. Did you mean get_issue?", true));
    // How an empty page is worded is left to other tests; here it is enough that the call did not
    // fail.
    const std::string listed = answer(registry, server, call_line("get_issues", "{}"));
    EXPECT_EQ(listed.find("\"isError\""), std::string::npos) << listed;
}

// For the issue tools a "not found" ends the search. Meeting providers are treated differently:
// the failure is logged at debug level and remembered, and it becomes the answer when no provider
// succeeds.
TEST(LocalExecution, MeetingToolsTryEveryMeetingProviderWhateverFailed) {
    ContextRegistry registry;
    registry.add_meeting_provider(std::make_shared<FakeMeetingNotes>());
    auto executor = std::make_shared<ScriptedExecutor>();
    // The key is the name that the default meeting provider reports.
    executor->answer("fireflies", [] {
        return core::Result<RenderedOutput>(core::fail(core::CoreError::not_found("meeting")));
    });
    ServerState server({.local_executor = executor});
    // Made before the call, because the provider's failure is logged while the call runs.
    log::Capture capture;
    EXPECT_EQ(answer(registry, server, call_line("get_meeting_transcript", R"({"id":"m"})")),
              text_result("Not found: meeting", true));
    EXPECT_TRUE(capture.has(log::Level::Debug, "Meeting provider failed: Not found: meeting"));
}

// Makes a script that fails with the same error each time it is asked. std::function needs a
// callable that can be copied, and holding the error by shared pointer meets that whatever the
// error itself allows; each answer then gets its own clone.
ScriptedExecutor::Answer failing_with(core::CoreError error) {
    return [error = std::make_shared<core::CoreError>(std::move(error))] {
        return core::Result<RenderedOutput>(core::fail(error->clone()));
    };
}

// A messenger or meeting provider that was asked and failed says why, so that the agent can tell
// a bad argument from an outage; "not supported" is only for a tool no provider has.
TEST(LocalExecution, AMessengerOrMeetingFailureIsTheAnswer) {
    // A row can have several providers. They are kept as a list and not a map, because the order
    // in which they are asked decides some of the answers.
    struct Case {
        std::string_view setup;
        std::string tool;
        // By provider name, in the order the providers are registered.
        std::vector<std::pair<std::string, ScriptedExecutor::Answer>> providers;
        std::string response;
    };
    // The tool named in this error differs from the one called. It must not matter: the final text
    // names the tool that the agent asked for.
    const auto unsupported = [](const std::string& name) {
        return failing_with(core::CoreError::provider_unsupported(name, "get_messages"));
    };
    // The single-provider rows check that each kind of error keeps its own wording on the way to
    // the agent. The last three are about several: an unsupported tool is passed over in favour of
    // a real failure, any later success wins over an earlier failure, and "no provider supports"
    // is left for the case where nobody has the operation.
    const Case cases[] = {
        {"a channel that is not there",
         "get_chat_messages",
         {{"slack", failing_with(core::CoreError::not_found("channel_not_found"))}},
         text_result("Not found: channel_not_found", true)},
        {"a scope the token lacks",
         "get_chat_messages",
         {{"slack", failing_with(core::CoreError::forbidden("missing_scope"))}},
         text_result("Forbidden: missing_scope", true)},
        {"a refused token",
         "search_chat_messages",
         {{"slack", failing_with(core::CoreError::unauthorized("invalid_auth"))}},
         text_result("Unauthorized: invalid_auth", true)},
        {"rate limited",
         "get_messenger_chats",
         {{"slack", failing_with(core::CoreError::rate_limited(30))}},
         text_result("Rate limit exceeded: retry after 30s", true)},
        {"an outage",
         "get_chat_messages",
         {{"slack", failing_with(core::CoreError::server_error(500, "oops"))}},
         text_result("Server error (500): oops", true)},
        {"a time-out",
         "get_meeting_notes",
         {{"fireflies", failing_with(core::CoreError::timeout())}},
         text_result("Request timeout", true)},
        {"GraphQL errors",
         "search_meeting_notes",
         {{"fireflies", failing_with(core::CoreError::api(200, "Invalid argument; No access"))}},
         text_result("API error (200): Invalid argument; No access", true)},
        {"arguments refused",
         "get_chat_messages",
         {{"slack", failing_with(core::CoreError::invalid_arguments(
                        "missing 'chat_id' parameter: missing field `chat_id`"))}},
         text_result("Invalid data: missing 'chat_id' parameter: missing field `chat_id`", true)},
        {"the first that has the operation fails",
         "get_chat_messages",
         {{"slack", unsupported("slack")},
          {"teams", failing_with(core::CoreError::not_found("no such chat"))}},
         text_result("Not found: no such chat", true)},
        {"a failure, then an answer",
         "get_chat_messages",
         {{"slack", failing_with(core::CoreError::server_error(503, "down"))},
          {"teams", [] { return rendered("from teams"); }}},
         text_result("from teams")},
        {"no provider has the operation",
         "get_chat_messages",
         {{"slack", unsupported("slack")}, {"teams", unsupported("teams")}},
         text_result("No messenger provider supports 'get_chat_messages'", true)},
    };
    for (const auto& c : cases) {
        ContextRegistry registry;
        auto executor = std::make_shared<ScriptedExecutor>();
        for (const auto& [name, reply] : c.providers) {
            // The kind of provider follows from the tool's name. "get_messenger_chats" does not
            // contain "meeting", so the messenger tools all take the other branch.
            if (c.tool.find("meeting") != std::string::npos)
                registry.add_meeting_provider(std::make_shared<FakeMeetingNotes>(name));
            else
                registry.add_messenger("default", std::make_shared<FakeMessenger>(name));
            // The script goes under the name the provider was just given; a different key would
            // turn the row into "not supported".
            executor->answer(name, reply);
        }
        ServerState server({.local_executor = executor});
        // The executor ignores the arguments, so the empty object is enough, even for tools that
        // would need more.
        EXPECT_EQ(answer(registry, server, call_line(c.tool, "{}")), c.response) << c.setup;
    }
}

// An upstream server that answers every call with one text, or with `result` when set, and
// counts the calls.
class CannedUpstream final : public UpstreamClient {
  public:
    // Serves as name and prefix at once, so "srv" makes the tools reachable as srv__ and the
    // tool's name.
    explicit CannedUpstream(std::string prefix) : UpstreamClient(prefix, prefix) {}
    // The name arrives without its prefix: a call of srv__tool is answered with "upstream ran
    // tool". The tests can thus see from the text that the right tool was reached.
    boost::asio::awaitable<core::Result<ToolCallResult>> call_tool(std::string name,
                                                                   const CallArguments&) override {
        // Counted before the answer is chosen, so both kinds of answer are included.
        ++calls;
        // Returned as a copy, so the same result is there for the next call too.
        if (result)
            co_return *result;
        co_return ToolCallResult::text("upstream ran " + name);
    }
    int calls = 0;
    std::optional<ToolCallResult> result;
};

// An engine that tries this process first and may turn to "srv" when that fails. Each tool has the
// same name on both sides, so a plain call such as create_issue can reach the upstream server
// without a prefix.
std::shared_ptr<RoutingEngine> local_first_engine(std::initializer_list<std::string> tools) {
    auto engine = std::make_shared<RoutingEngine>();
    engine->strategy = config::RoutingStrategy::LocalFirst;
    // Allows the retry in general; whether a given failure leads to one is still decided call by
    // call, which is what the tests below check.
    engine->fallback_on_error = true;
    for (const auto& name : tools)
        engine->tools[name] =
            ToolRoute{name, "srv", std::nullopt, true, true, SchemaCompatibility::Compatible};
    return engine;
}

// A write that may have taken effect must not be sent a second time, or it could create two
// issues. A retry is therefore allowed when nothing ran, because no provider had the tool or the
// arguments were refused, or when the tool only reads.
TEST(ToolsCall, FallsBackOnlyWhenThePrimarySideRanNothingOrTheToolOnlyReads) {
    struct Case {
        std::string_view setup;
        std::string tool;
        ScriptedExecutor::Answer github;
        std::string response;
        int upstream_calls;
    };
    // The first two rows have the same 502 error and differ only in the tool: create_issue stays
    // failed, while get_issue is asked again upstream.
    const Case cases[] = {
        {"a write that failed after it ran stays failed", "create_issue",
         [] {
             return core::Result<RenderedOutput>(
                 core::fail(core::CoreError::server_error(502, "bad gateway")));
         },
         text_result("Server error (502): bad gateway", true), 0},
        {"a read is retried on the other side", "get_issue",
         [] {
             return core::Result<RenderedOutput>(
                 core::fail(core::CoreError::server_error(502, "bad gateway")));
         },
         text_result("upstream ran get_issue"), 1},
        {"a write no provider could take is retried", "create_issue",
         [] {
             // No provider took the call, so nothing was written and the upstream server may have
             // it.
             return core::Result<RenderedOutput>(
                 core::fail(core::CoreError::provider_unsupported("github", "create_issue")));
         },
         text_result("upstream ran create_issue"), 1},
        {"a success is final", "create_issue", [] { return rendered("created"); },
         text_result("created"), 0},
        // The refusal is read from the error's mark, not from its words.
        {"a write whose arguments were refused is retried", "create_issue",
         [] {
             // The kind of error says that the arguments were refused before the provider was
             // called, so this write did not start.
             return core::Result<RenderedOutput>(core::fail(core::CoreError::invalid_arguments(
                 "invalid create_issue params: missing field `title`")));
         },
         text_result("upstream ran create_issue"), 1},
        {"a provider's error worded as that refusal stays failed", "create_issue",
         [] {
             // Almost the same words as in the row above but another kind of error. It can come
             // from the service after the request was sent, so the call may have run and is not
             // repeated.
             return core::Result<RenderedOutput>(core::fail(
                 core::CoreError::invalid_data("invalid create_issue params: said the server")));
         },
         text_result("Invalid data: invalid create_issue params: said the server", true), 0},
    };
    for (const auto& c : cases) {
        ContextRegistry registry;
        registry.add_provider("default", std::make_shared<FakeProvider>("github"));
        auto executor = std::make_shared<ScriptedExecutor>();
        executor->answer("github", c.github);
        // Kept by the test, so its counter can be read after the call.
        auto upstream = std::make_shared<CannedUpstream>("srv");
        ServerState server({.upstream_clients = {upstream},
                            .routing_engine = local_first_engine({c.tool}),
                            .local_executor = executor});
        EXPECT_EQ(answer(registry, server, call_line(c.tool, "{}")), c.response) << c.setup;
        // The count matters as much as the text: a write repeated upstream would do its harm even
        // if the first failure were still the answer shown.
        EXPECT_EQ(upstream->calls, c.upstream_calls) << c.setup;
    }
}

// Messenger providers are all asked whatever failed; whether the call is then retried upstream
// depends on whether one of them ran it.
TEST(ToolsCall, AMessengerWriteFallsBackOnlyWhenNoMessengerRanIt) {
    // The same rule as for the issue tools, checked on the path of the messenger tools, where one
    // provider's failure does not stop the others from being asked.
    struct Case {
        std::string_view setup;
        ScriptedExecutor::Answer slack;
        std::string response;
        int upstream_calls;
    };
    const Case cases[] = {
        {"arguments refused",
         [] {
             // Marked as refused arguments, so no message was sent and the upstream server may
             // try.
             return core::Result<RenderedOutput>(core::fail(core::CoreError::invalid_arguments(
                 "invalid send_message params: missing field `text`")));
         },
         text_result("upstream ran send_message"), 1},
        {"not supported",
         [] {
             return core::Result<RenderedOutput>(
                 core::fail(core::CoreError::provider_unsupported("slack", "send_message")));
         },
         text_result("upstream ran send_message"), 1},
        {"the provider failed",
         [] {
             // The service itself answered, so the provider did run the call. Sending it again
             // elsewhere could post the message twice, and the failure stays the answer.
             return core::Result<RenderedOutput>(
                 core::fail(core::CoreError::api(400, "channel_not_found")));
         },
         text_result("API error (400): channel_not_found", true), 0},
    };
    for (const auto& c : cases) {
        ContextRegistry registry;
        registry.add_messenger("default", std::make_shared<FakeMessenger>());
        auto executor = std::make_shared<ScriptedExecutor>();
        executor->answer("slack", c.slack);
        auto upstream = std::make_shared<CannedUpstream>("srv");
        ServerState server({.upstream_clients = {upstream},
                            .routing_engine = local_first_engine({"send_message"}),
                            .local_executor = executor});
        // The text is missing from the arguments, but the script decides the outcome and does not
        // read them.
        EXPECT_EQ(answer(registry, server, call_line("send_message", R"({"chat_id":"C1"})")),
                  c.response)
            << c.setup;
        EXPECT_EQ(upstream->calls, c.upstream_calls) << c.setup;
    }
}

// The program's own reading of the arguments marks its refusals, the plain reads included.
TEST(ToolsCall, ArgumentsTheDispatchRefusesAreRetriedUpstream) {
    // Two ways to be refused: a required member that is missing, and a member of the wrong type.
    // Both tools write, so without the mark on the refusal neither would be retried.
    const std::pair<std::string, std::string_view> cases[] = {
        {"create_issue", "{}"},
        {"update_merge_request", R"({"key":1})"},
    };
    for (const auto& [tool, arguments] : cases) {
        ContextRegistry registry;
        // The fake provider would answer a call with success, so an upstream answer shows that the
        // refusal came before the provider.
        registry.add_provider("default", std::make_shared<FakeProvider>("github"));
        auto upstream = std::make_shared<CannedUpstream>("srv");
        // The real dispatch takes the place of a script: the errors under test are the ones it
        // makes itself.
        ServerState server({.upstream_clients = {upstream},
                            .routing_engine = local_first_engine({tool}),
                            .local_executor = dispatch_executor()});
        EXPECT_EQ(answer(registry, server, call_line(tool, arguments)),
                  text_result("upstream ran " + tool))
            << tool;
        EXPECT_EQ(upstream->calls, 1) << tool;
    }
}

// Without an engine the name alone decides. A known prefix goes to that server, and a plain name
// stays in this process.
TEST(ToolsCall, WithoutARoutingEngineAPrefixedNameGoesToItsUpstreamServer) {
    ContextRegistry registry;
    auto upstream = std::make_shared<CannedUpstream>("srv");
    ServerState server({.upstream_clients = {upstream}});
    EXPECT_EQ(answer(registry, server, call_line("srv__tool", "{}")),
              text_result("upstream ran tool"));
    EXPECT_EQ(answer(registry, server, call_line("get_issues", "{}")),
              text_result("No providers configured", true));
    // Still one after the second call: a local failure does not reach the upstream server when no
    // engine allows it.
    EXPECT_EQ(upstream->calls, 1);
}

// While the background set-up still connects its upstream servers, a call of a tool of this
// process is answered at once (it waits only for the built-in tool section); tools/list and a
// call of an upstream tool wait for the servers.
TEST(ToolsCall, AToolOfThisProcessWaitsForNoUpstreamConnection) {
    // The answer helper cannot serve here, because it runs each request to its end and one of
    // these has to stay suspended. All requests share this context and are driven by hand.
    boost::asio::io_context io;
    ContextRegistry registry;
    registry.add_provider("default", std::make_shared<FakeProvider>("github"));
    auto executor = std::make_shared<ScriptedExecutor>();
    executor->answer("github", [] { return rendered("issues"); });
    // The sending end plays the background set-up. It reports in two steps, first the settings and
    // later the upstream clients.
    auto [sender, receiver] = make_deferred_init_channel(io.get_executor());
    ServerState server({.deferred_init = std::move(receiver), .local_executor = executor});
    // Ends the wait for the built-in tool section, with nothing set in it. The clients are still
    // missing, which is the state the first three requests are made in.
    sender.send_settings(std::nullopt);

    // A label appears here when its request has been answered, so an absent label means that the
    // request is still waiting.
    std::map<std::string, std::string> answered;
    // Starts a request and runs what is ready at once. The request may still be suspended when
    // this returns.
    const auto ask = [&](std::string label, std::string line) {
        // The label and the line are captured by value, since the coroutine can outlive this call
        // of ask; the registry, the server and the map live as long as the test.
        boost::asio::co_spawn(
            io,
            [&registry, &server, &answered, label, line]() -> boost::asio::awaitable<void> {
                auto request = parse_request(line);
                answered[label] = write_json(
                    (co_await handle_request(registry, server, std::move(*request))).response);
            },
            boost::asio::detached);
        // A context that ran out of work counts as stopped, and poll would then do nothing until
        // it is restarted.
        io.restart();
        // poll does not wait, so a request that needs the upstream servers cannot block the test
        // here.
        io.poll();
    };
    // What waits for nothing is answered once its work on the blocking pool is done, which a
    // busy machine may take a while for; one that waits for the servers never is.
    const auto settle = [&](const std::string& label) {
        // An upper limit and not a delay: the loop ends as soon as the answer is there. If it
        // never comes, the comparison after it fails instead of the test hanging.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!answered.contains(label) && std::chrono::steady_clock::now() < until) {
            io.restart();
            // Waits a short while for one handler, so that work finishing on another thread is
            // picked up without a busy loop. The restart before it is needed on every turn, for
            // the same reason as in ask.
            io.run_one_for(std::chrono::milliseconds(100));
        }
    };
    // One request at a time, as the server's loop hands them over.
    ask("local", call_line("get_issues", "{}"));
    settle("local");
    // Answered although no upstream client has arrived: the settings were enough.
    EXPECT_EQ(answered["local"], text_result("issues"));
    ask("own", call_line("list_contexts"));
    settle("own");
    EXPECT_EQ(answered["own"], text_result("* default (active)"));
    ask("upstream", call_line("srv__tool", "{}"));
    // Asks with contains, because the index operator would insert an empty entry under this label.
    EXPECT_FALSE(answered.contains("upstream"));

    // The second step of the set-up: the upstream client the waiting call needs.
    DeferredInitResult result;
    result.upstream_clients.push_back(std::make_shared<CannedUpstream>("srv"));
    // A true result means that the receiving end, held by the server, still took the message.
    ASSERT_TRUE(sender.send(std::move(result)));
    io.restart();
    // Runs until nothing is left to do, which includes the call that was waiting since before the
    // clients came.
    io.run();
    EXPECT_EQ(answered["upstream"], text_result("upstream ran tool"));
    // The servers have joined by now, so the list has nothing to wait for and the single poll in
    // ask is enough.
    ask("list", R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})");
    EXPECT_NE(answered["list"].find(R"("name":"get_issues")"), std::string::npos)
        << answered["list"];
}

// The session pipeline meets a call twice: once before it is routed, where it may refuse it,
// and once after it ran successfully, with its texts. Nothing else of the call reaches it.
class StepPipeline final : public SessionPipeline {
  public:
    void advance_partition() override {}
    void invalidate_file(std::string_view) override {}
    // Notes the name as the agent called it, the call's id and the file it is about, with "-" for
    // none.
    std::optional<pipeline::CallRefusal> before_call(const pipeline::CallPass& call) override {
        steps.push_back("before " + std::string(call.tool_name) + " " + std::string(call.call_id) +
                        " " + std::string(call.file_path.value_or("-")));
        // Refuses one tool by name and lets all others through, so one pipeline serves both kinds
        // of call. An empty optional means no objection.
        if (call.tool_name == "refused")
            return pipeline::CallRefusal{"not again", {}};
        return std::nullopt;
    }
    core::PendingEffects pass_result(const pipeline::CallPass& call,
                                     std::vector<std::string>& texts) override {
        // Uses at(0), so a result without any text would throw here; the calls in this test that
        // get this far have one.
        steps.push_back("after " + std::string(call.tool_name) + " " + texts.at(0));
        return {};
    }
    std::vector<std::string> steps;
};

TEST(ToolsCall, TheSessionPipelineMeetsEachCallOnceBeforeItRunsAndOnceAfter) {
    ContextRegistry registry;
    auto pipeline = std::make_shared<StepPipeline>();
    auto upstream = std::make_shared<CannedUpstream>("srv");
    ServerState server({.upstream_clients = {upstream}, .pipeline = pipeline});
    // The "path" argument is seen as the call's file, and id 7 as req_7. The pipeline sees
    // srv__read with its prefix, while the upstream server is asked for "read".
    EXPECT_EQ(answer(registry, server, call_line("srv__read", R"({"path":"a.txt"})")),
              text_result("upstream ran read"));
    // A refusal reaches the agent as a failed tool result with the pipeline's text, not as a
    // JSON-RPC error. No provider or server is needed for it.
    EXPECT_EQ(answer(registry, server, call_line("refused")), text_result("not again", true));
    // A failed call is seen before, never after; the server's own tools not at all.
    EXPECT_EQ(answer(registry, server, call_line("get_issues")),
              text_result("No providers configured", true));
    (void)answer(registry, server, call_line("list_contexts"));
    // The whole list is compared, so an extra step fails too: there is none after the refused and
    // the failed call, and none at all for list_contexts.
    EXPECT_EQ(pipeline->steps,
              (std::vector<std::string>{"before srv__read req_7 a.txt",
                                        "after srv__read upstream ran read",
                                        "before refused req_7 -", "before get_issues req_7 -"}));
    // Only srv__read got through to the upstream server.
    EXPECT_EQ(upstream->calls, 1);
}

// Every kind of content an upstream sends reaches the agent as it came, members in their order;
// only the text items pass the session pipeline.
TEST(ToolsCall, AnUpstreamResultOfEveryContentKindPassesWholeAndOnlyItsTextsPassThePipeline) {
    ContextRegistry registry;
    auto pipeline = std::make_shared<CountingPipeline>();
    auto upstream = std::make_shared<CannedUpstream>("srv");
    // One item of each kind, with a text first and last. In the image item "data" stands before
    // "type", which would change places if the items were rebuilt member by member instead of
    // being kept.
    const std::string items =
        R"({"type":"text","text":"one"},)"
        R"({"data":"iVBORw0KGgo=","type":"image","mimeType":"image/png","annotations":{"priority":0.5}},)"
        R"({"type":"audio","data":"UklGRg==","mimeType":"audio/wav"},)"
        R"({"type":"resource_link","uri":"file:///a.txt","name":"a.txt","_meta":{"x":[1,null]}},)"
        R"({"type":"resource","resource":{"uri":"file:///b.txt","mimeType":"text/plain","text":"b"}},)"
        R"({"type":"text","text":"two","annotations":{"audience":["user"]}})";
    // Read by the function that reads a tool result from JSON, so the test covers the way in as
    // well as the way out.
    auto sent = read_tool_call_result(*codec::json::parse(
        R"({"content":[)" + items + R"(],"structuredContent":{"z":1,"a":{"b":[true]}}})"));
    // Shows the reading error and stops, since the next line takes the value.
    ASSERT_TRUE(sent) << sent.error();
    upstream->result = *sent;
    ServerState server({.upstream_clients = {upstream}, .pipeline = pipeline});

    // Differs from the items sent in the two text values alone. The second one's annotations must
    // survive the change of its text.
    const std::string seen_items =
        R"({"type":"text","text":"seen: one"},)"
        R"({"data":"iVBORw0KGgo=","type":"image","mimeType":"image/png","annotations":{"priority":0.5}},)"
        R"({"type":"audio","data":"UklGRg==","mimeType":"audio/wav"},)"
        R"({"type":"resource_link","uri":"file:///a.txt","name":"a.txt","_meta":{"x":[1,null]}},)"
        R"({"type":"resource","resource":{"uri":"file:///b.txt","mimeType":"text/plain","text":"b"}},)"
        R"({"type":"text","text":"seen: two","annotations":{"audience":["user"]}})";
    // structuredContent comes back as sent, with "z" still before "a"; it is not shown to the
    // pipeline, although it may say the same as the texts.
    EXPECT_EQ(answer(registry, server, call_line("srv__everything", "{}")),
              R"({"jsonrpc":"2.0","id":7,"result":{"content":[)" + seen_items +
                  R"(],"structuredContent":{"z":1,"a":{"b":[true]}}}})");
    // The embedded resource also has a "text" member, "b", but it is no text item and so is not in
    // this list.
    EXPECT_EQ(pipeline->passed, (std::vector<std::string>{"one", "two"}));
}

} // namespace
} // namespace handler_test
} // namespace tavrel::mcp
