// The MCP records: initialize params, tool definitions and tool lists, tool results and their
// content, tools/call params; exact reasons for what does not read and exact text for what is
// written, and round trips of the message shapes an MCP client sends and expects.
#include "mcp/protocol.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "log/secrets.hpp"

namespace protocol_test {

using namespace tavrel::mcp;
namespace json = tavrel::codec::json;
namespace log = tavrel::log;

namespace {

json::Value parsed(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value();
}

// ---------------------------------------------------------------------------------------------
// initialize

TEST(InitializeParamsTest, ReadsTheClientAndWhichCapabilitiesItOffers) {
    struct Case {
        std::string capabilities;
        bool roots;
        bool list_changed;
        bool sampling;
    };
    const std::vector<Case> cases = {
        {"{}", false, false, false},
        {R"({"roots":{"listChanged":true}})", true, true, false},
        {R"({"roots":{}})", true, false, false},
        {R"({"roots":null})", false, false, false},
        {R"({"roots":[]})", true, false, false},
        {R"({"roots":[false]})", true, false, false},
        {R"({"sampling":{"depth":1}})", false, false, true},
        {R"({"sampling":[]})", false, false, true},
        {R"({"sampling":null,"elicitation":{},"experimental":{"x":1}})", false, false, false},
        {R"([{"listChanged":true},{}])", true, true, true},
        {R"([null])", false, false, false},
        {"[]", false, false, false},
    };
    for (const auto& c : cases) {
        auto p = read_initialize_params(
            parsed(R"({"protocolVersion":"2025-11-25","capabilities":)" + c.capabilities +
                   R"(,"clientInfo":{"name":"agent","version":"1.0"}})"));
        ASSERT_TRUE(p.has_value()) << c.capabilities << ": " << p.error();
        EXPECT_EQ(p->protocol_version, "2025-11-25");
        EXPECT_EQ(p->client_info.name, "agent");
        EXPECT_EQ(p->client_info.version, "1.0");
        EXPECT_EQ(p->capabilities.roots.has_value(), c.roots) << c.capabilities;
        if (p->capabilities.roots) {
            EXPECT_EQ(p->capabilities.roots->list_changed, c.list_changed) << c.capabilities;
        }
        EXPECT_EQ(p->capabilities.sampling.has_value(), c.sampling) << c.capabilities;
    }
}

TEST(InitializeParamsTest, RefusesWithTheExactReason) {
    struct Case {
        std::string params;
        std::string error;
    };
    const std::vector<Case> cases = {
        {R"({"protocolVersion":"v","capabilities":{}})", "missing field `clientInfo`"},
        {R"({"protocolVersion":"v","capabilities":{},"clientInfo":{"name":"a"}})",
         "missing field `version`"},
        {R"({"capabilities":{},"clientInfo":{"name":"a","version":"1"}})",
         "missing field `protocolVersion`"},
        {R"({"protocolVersion":"v","clientInfo":{"name":"a","version":"1"}})",
         "missing field `capabilities`"},
        {R"({"protocolVersion":"v","capabilities":{"roots":{"listChanged":null}},"clientInfo":{"name":"a","version":"1"}})",
         "invalid type: null, expected a boolean"},
        {R"({"protocolVersion":"v","capabilities":{"sampling":[1]},"clientInfo":{"name":"a","version":"1"}})",
         "invalid length 1, expected fewer elements in array"},
        {R"({"protocolVersion":"v","capabilities":{"roots":[true,1]},"clientInfo":{"name":"a","version":"1"}})",
         "invalid length 2, expected fewer elements in array"},
        {R"({"protocolVersion":"v","capabilities":[{},{},{}],"clientInfo":{"name":"a","version":"1"}})",
         "invalid length 3, expected fewer elements in array"},
        {R"({"protocolVersion":"v","capabilities":"all","clientInfo":{"name":"a","version":"1"}})",
         R"(invalid type: string "all", expected struct ClientCapabilities)"},
        {R"({"protocolVersion":"v","capabilities":{"roots":5},"clientInfo":{"name":"a","version":"1"}})",
         "invalid type: integer `5`, expected struct RootsCapability"},
        {R"({"protocolVersion":"v","capabilities":{"sampling":true},"clientInfo":{"name":"a","version":"1"}})",
         "invalid type: boolean `true`, expected struct SamplingCapability"},
        {R"({"protocolVersion":"v","capabilities":{},"clientInfo":["a"]})",
         "invalid length 1, expected struct ClientInfo with 2 elements"},
        {R"({"protocolVersion":"v","capabilities":{},"clientInfo":null})",
         "invalid type: null, expected struct ClientInfo"},
        {R"({"protocolVersion":1,"capabilities":{},"clientInfo":{"name":"a","version":"1"}})",
         "invalid type: integer `1`, expected a string"},
        {R"({"protocolVersion":"v","protocolVersion":"w","capabilities":{},"clientInfo":{"name":"a","version":"1"}})",
         "duplicate field `protocolVersion`"},
        {R"(["v",{}])", "invalid length 2, expected struct InitializeParams with 3 elements"},
        {R"(["v",{},["a","1"],4])", "invalid length 4, expected fewer elements in array"},
        {"7", "invalid type: integer `7`, expected struct InitializeParams"},
    };
    for (const auto& c : cases) {
        auto p = read_initialize_params(parsed(c.params));
        ASSERT_FALSE(p.has_value()) << c.params;
        EXPECT_EQ(p.error(), c.error) << c.params;
    }
    EXPECT_TRUE(read_initialize_params(parsed(R"(["v",{},["a","1"]])")).has_value());
}

// ---------------------------------------------------------------------------------------------
// Tool definitions and lists

TEST(ToolDefinitionTest, ReadsWhatUpstreamServersSend) {
    struct Case {
        std::string text;
        std::string error;        // empty: reads
        std::string written = ""; // the definition written back, when it reads
    };
    const std::vector<Case> cases = {
        {R"({"name":"a","description":"d","inputSchema":{"type":"object"}})", "",
         R"({"name":"a","description":"d","inputSchema":{"type":"object"}})"},
        // Annotations and the host's `_meta` pass through as sent; any other member is left out.
        {R"({"_meta":{"anthropic/maxResultSizeChars":500000},"name":"a","inputSchema":{},)"
         R"("annotations":{"title":"A"}})",
         "",
         R"({"name":"a","description":"","inputSchema":{},"annotations":{"title":"A"},)"
         R"("_meta":{"anthropic/maxResultSizeChars":500000}})"},
        {R"({"name":"a","inputSchema":{},"_meta":[1]})", "",
         R"({"name":"a","description":"","inputSchema":{}})"},
        {R"({"inputSchema":{},"title":"A","description":"d","name":"a","annotations":{}})", "",
         R"({"name":"a","description":"d","inputSchema":{},"annotations":{}})"},
        {R"({"name":"a","inputSchema":{},"annotations":{"readOnlyHint":true,"z":[1]}})", "",
         R"({"name":"a","description":"","inputSchema":{},)"
         R"("annotations":{"readOnlyHint":true,"z":[1]}})"},
        {R"({"name":"a","inputSchema":{},"annotations":"yes"})", "",
         R"({"name":"a","description":"","inputSchema":{}})"},
        // MCP makes the description optional.
        {R"({"name":"a","inputSchema":{"type":"object"}})", "",
         R"({"name":"a","description":"","inputSchema":{"type":"object"}})"},
        {R"({"name":"a","description":"d","inputSchema":null})", "",
         R"({"name":"a","description":"d","inputSchema":null})"},
        {R"(["a","d",{"type":"object"}])", "",
         R"({"name":"a","description":"d","inputSchema":{"type":"object"}})"},
        {R"({"description":"d","inputSchema":{}})", "missing field `name`"},
        {R"({"name":"a","description":"d"})", "missing field `inputSchema`"},
        {R"({"name":"a","description":null,"inputSchema":{}})",
         "invalid type: null, expected a string"},
        {R"({"name":"a","name":"b","description":"d","inputSchema":{}})", "duplicate field `name`"},
        {R"(["a","d"])", "invalid length 2, expected struct ToolDefinition with 3 elements"},
        {R"(["a","d",{},1])", "invalid length 4, expected fewer elements in array"},
        {R"("a")", R"(invalid type: string "a", expected struct ToolDefinition)"},
    };
    for (const auto& c : cases) {
        auto t = read_tool_definition(parsed(c.text));
        if (!c.error.empty()) {
            ASSERT_FALSE(t.has_value()) << c.text;
            EXPECT_EQ(t.error(), c.error) << c.text;
            continue;
        }
        ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error();
        EXPECT_FALSE(t->category.has_value());
        EXPECT_EQ(json::write(to_json(*t)), c.written) << c.text;
    }
}

TEST(ToolDefinitionTest, CategoryIsNeverWritten) {
    ToolDefinition t{"get_issues", "Get issues", json::Object{{"type", "object"}},
                     tavrel::catalog::ToolCategory::IssueTracker};
    EXPECT_EQ(
        json::write(tools_list_result({t})),
        R"({"tools":[{"name":"get_issues","description":"Get issues","inputSchema":{"type":"object"}}]})");
    EXPECT_EQ(json::write(tools_list_result({})), R"({"tools":[]})");
}

TEST(ReadToolListTest, LeavesOutOnlyTheToolsThatCannotBeOffered) {
    log::Capture capture;
    const auto tools = parsed(R"([
        {"name":"search","description":"Search","inputSchema":{"type":"object","properties":{"q":{"type":"string"}},"required":["q"]}},
        {"name":"plain","inputSchema":{"type":"object"}},
        {"name":"untyped","description":"u","inputSchema":{"properties":{}}},
        {"name":"scalar","description":"s","inputSchema":{"type":"string"}},
        {"name":"nothing","description":"n","inputSchema":null},
        {"name":"bad_props","description":"b","inputSchema":{"type":"object","properties":{"x":1}}},
        {"name":"bad_required","description":"b","inputSchema":{"type":"object","required":[1]}},
        {"description":"no name","inputSchema":{}},
        {"name":"last","description":"l","inputSchema":{"type":"object"}}
    ])");
    auto list = read_tool_list(tools, "gh");
    ASSERT_TRUE(list.has_value()) << list.error();
    std::vector<std::string> names;
    for (const auto& t : *list)
        names.push_back(t.name);
    EXPECT_EQ(names, (std::vector<std::string>{"search", "plain", "untyped", "last"}));
    EXPECT_EQ((*list)[1].description, "");
    EXPECT_EQ(json::write((*list)[2].input_schema), R"({"properties":{},"type":"object"})");

    std::vector<std::string> warnings;
    for (const auto& e : capture.events()) {
        EXPECT_EQ(e.level, log::Level::Warn);
        EXPECT_EQ(e.target, "tavrel_mcp::proxy");
        warnings.push_back(e.message);
    }
    EXPECT_EQ(
        warnings,
        (std::vector<std::string>{
            "Proxy 'gh': leaving out upstream tool 'scalar': inputSchema is not an object schema",
            "Proxy 'gh': leaving out upstream tool 'nothing': inputSchema is not an object schema",
            "Proxy 'gh': leaving out upstream tool 'bad_props': inputSchema is not an object "
            "schema",
            "Proxy 'gh': leaving out upstream tool 'bad_required': inputSchema is not an object "
            "schema",
            "Proxy 'gh': leaving out upstream tool at index 7: missing field `name`",
        }));
}

// A list handed over is read as one lent: its descriptions and schemas are taken out of the
// tree rather than copied, which changes none of the definitions, warnings or errors.
TEST(ReadToolListTest, AListHandedOverReadsAsALentOne) {
    const char* lists[] = {
        R"([{"name":"a","description":"Search it","inputSchema":{"type":"object"}}])",
        R"([{"name":"a","inputSchema":{}},{"name":"b","description":"","inputSchema":{}}])",
        R"([{"name":"a","description":7,"inputSchema":{}},{"name":"b","description":null}])",
        R"([{"name":"a","description":"x","description":"y","inputSchema":{}}])",
        R"([{"description":"no name"},{"name":"c","description":"kept","inputSchema":1}])",
        R"([{"name":"d","description":"d é","annotations":{"readOnlyHint":true},)"
        R"("_meta":{"k":1},"inputSchema":{"properties":{}}}])",
        R"(["text",{"name":"e","description":{"not":"text"},"inputSchema":{}}])",
    };
    const auto seen = [](const ReadResult<std::vector<ToolDefinition>>& read,
                         const log::Capture& capture) {
        std::string out = read ? "" : "error " + read.error();
        if (read)
            for (const auto& tool : *read)
                out += json::write(to_json(tool)) + "\n";
        for (const auto& event : capture.events())
            out += event.message + "\n";
        return out;
    };
    for (const char* text : lists) {
        const json::Value list = parsed(text);
        std::string lent;
        {
            log::Capture capture;
            lent = seen(read_tool_list(list, "gh"), capture);
        }
        log::Capture capture;
        json::Value handed = list;
        EXPECT_EQ(seen(read_tool_list(std::move(handed), "gh"), capture), lent) << text;
    }
}

TEST(ReadToolListTest, OnlyANonArrayFailsTheWholeList) {
    log::Capture capture;
    auto list = read_tool_list(parsed(R"({"name":"a"})"));
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error(), "invalid type: map, expected a sequence");
    auto empty = read_tool_list(parsed("[]"));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    auto unnamed_server =
        read_tool_list(parsed(R"([{"name":"x","description":"","inputSchema":1}])"));
    ASSERT_TRUE(unnamed_server.has_value());
    EXPECT_TRUE(capture.has(log::Level::Warn,
                            "leaving out upstream tool 'x': inputSchema is not an object schema"));
}

// ---------------------------------------------------------------------------------------------
// Tool results

TEST(ToolCallResultTest, WritesExactText) {
    EXPECT_EQ(json::write(serialize_tool_call_result(ToolCallResult::text("abc"))),
              R"({"content":[{"type":"text","text":"abc"}]})");
    EXPECT_EQ(json::write(serialize_tool_call_result(ToolCallResult::error("boom"))),
              R"({"content":[{"type":"text","text":"boom"}],"isError":true})");
    ToolCallResult empty;
    empty.is_error = false;
    EXPECT_EQ(json::write(to_json(empty)), R"({"content":[],"isError":false})");
    EXPECT_EQ(write_tool_call_result(empty), R"({"content":[],"isError":false})");
    // Escapes in the text and in the members beside it, written as the record writes them.
    ToolCallResult escaped = ToolCallResult::error("a \"quoted\"\nline\x01\\");
    std::get<TextContent>(escaped.content[0].value).extra.append("k\"", json::Value(1.5));
    escaped.structured_content = R"(["\t",null])";
    EXPECT_EQ(write_tool_call_result(escaped), json::write(to_json(escaped)));
}

// A failure's text reaches the agent without any credential the process holds, whatever layer
// wrote it (an upstream server's error echoing its key among them).
TEST(ToolCallResultTest, AnErrorNeverShowsAHeldCredential) {
    log::hold_secret("xoxb-held-by-this-process");
    EXPECT_EQ(json::write(serialize_tool_call_result(
                  ToolCallResult::error("invalid_auth: xoxb-held-by-this-process"))),
              R"({"content":[{"type":"text","text":"invalid_auth: <redacted:credential>"}],)"
              R"("isError":true})");
    log::forget_held_secrets();
}

// Any answer's JSON text loses every held credential in every form it stands in there, and stays
// JSON text: a credential whose raw form runs across the text's own quotation marks is masked
// in the strings it stands in, not across them.
TEST(ToolCallResultTest, AnAnswerNeverShowsAHeldCredentialAndStaysJson) {
    log::forget_held_secrets();
    log::hold_secret("ghp_R4nd0mT0kenValue1234567890abcdEF");
    log::hold_secret("deploy:Zq9\"pa\\ss/w+rd");
    log::hold_secret("12345678\"");
    const std::pair<std::string, std::string> cases[] = {
        {R"({"content":[{"type":"text","text":"log: Bearer ghp_R4nd0mT0kenValue1234567890abcdEF"}]})",
         R"({"content":[{"type":"text","text":"log: Bearer <redacted:credential>"}]})"},
        {R"({"content":[{"type":"text","text":"file: Z2hwX1I0bmQwbVQwa2VuVmFsdWUxMjM0NTY3ODkwYWJjZEVG"}]})",
         R"({"content":[{"type":"text","text":"file: <redacted:credential>"}]})"},
        {R"({"content":[{"type":"text","text":"pw Zq9\"pa\\ss/w+rd"}],"structuredContent":{"k":"Zq9\"pa\\ss/w+rd"}})",
         R"({"content":[{"type":"text","text":"pw <redacted:credential>"}],"structuredContent":{"k":"<redacted:credential>"}})"},
        {R"({"content":[{"type":"text","text":"id 12345678\" here"}],"structuredContent":{"id":"12345678","n":1}})",
         R"({"content":[{"type":"text","text":"id <redacted:credential> here"}],"structuredContent":{"id":"12345678","n":1}})"},
        {R"({"content":[{"type":"text","text":"nothing held"}]})",
         R"({"content":[{"type":"text","text":"nothing held"}]})"},
    };
    for (const auto& [written, masked] : cases) {
        const std::string shown = without_held_secrets_in_json(written);
        EXPECT_TRUE(json::parse(shown)) << shown;
        EXPECT_EQ(json::write(*json::parse(shown)), masked) << written;
    }
    log::forget_held_secrets();
}

TEST(ToolCallResultTest, ReadsUpstreamResults) {
    struct Case {
        std::string text;
        std::string error;        // empty: reads
        std::string written = ""; // the result written back, when it reads
    };
    const std::vector<Case> cases = {
        // A text item keeps its other members (annotations, _meta) after its text.
        {R"({"content":[{"type":"text","text":"x","extra":{}}],"isError":false})", "",
         R"({"content":[{"type":"text","text":"x","extra":{}}],"isError":false})"},
        {R"({"content":[{"annotations":{"priority":1},"text":"x","type":"text"}]})", "",
         R"({"content":[{"type":"text","text":"x","annotations":{"priority":1}}]})"},
        {R"({"content":[{"text":"a","type":"text"},{"type":"text","text":"b"}],"_meta":{}})", "",
         R"({"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})"},
        {R"({"content":[]})", "", R"({"content":[]})"},
        {R"({"content":[],"isError":null})", "", R"({"content":[]})"},
        {R"({"content":[["text","t"]],"isError":true})", "",
         R"({"content":[{"type":"text","text":"t"}],"isError":true})"},
        {R"([[],true])", "", R"({"content":[],"isError":true})"},
        {R"({"isError":true})", "missing field `content`"},
        {R"({"content":[],"isError":"true"})",
         R"(invalid type: string "true", expected a boolean)"},
        // Every other kind is kept whole, its members in their order, whatever they are.
        {R"({"content":[{"type":"text","text":"a"},{"type":"image","data":"..","mimeType":"image/png"}]})",
         "",
         R"({"content":[{"type":"text","text":"a"},{"type":"image","data":"..","mimeType":"image/png"}]})"},
        {R"({"content":[{"mimeType":"audio/wav","type":"audio","data":"UklG"}]})", "",
         R"({"content":[{"mimeType":"audio/wav","type":"audio","data":"UklG"}]})"},
        {R"({"content":[{"uri":"file:///a.txt","type":"resource_link","name":"a","_meta":{"k":[1,{"z":null}]}}]})",
         "",
         R"({"content":[{"uri":"file:///a.txt","type":"resource_link","name":"a","_meta":{"k":[1,{"z":null}]}}]})"},
        {R"({"content":[{"type":"resource","resource":{"uri":"x:1","text":"t","mimeType":"text/plain"}}]})",
         "",
         R"({"content":[{"type":"resource","resource":{"uri":"x:1","text":"t","mimeType":"text/plain"}}]})"},
        {R"({"content":[{"type":"hologram","depth":3}]})", "",
         R"({"content":[{"type":"hologram","depth":3}]})"},
        // Structured content is kept as it came, written last.
        {R"({"structuredContent":{"b":1,"a":[2]},"content":[],"isError":true})", "",
         R"({"content":[],"isError":true,"structuredContent":{"b":1,"a":[2]}})"},
        {R"({"content":[],"structuredContent":null})", "", R"({"content":[]})"},
        {R"({"content":[{"type":"image","type":"text","text":"a"}]})", "duplicate field `type`"},
        {R"({"content":[{"type":true}]})",
         "invalid type: boolean `true`, expected variant identifier"},
        {R"({"content":[["image","x"]]})", "unknown variant `image`, expected `text`"},
        {R"({"content":[{"text":"a"}]})", "missing field `type`"},
        {R"({"content":[{"type":"text","type":"text","text":"a"}]})", "duplicate field `type`"},
        {R"({"content":[{"type":"text"}]})", "missing field `text`"},
        {R"({"content":[{"type":"text","text":null}]})", "invalid type: null, expected a string"},
        {R"({"content":[5]})",
         "invalid type: integer `5`, expected internally tagged enum ToolResultContent"},
        {R"({"content":[[]]})", "missing field `type`"},
        {R"({"content":[["text"]]})",
         "invalid length 0, expected struct variant ToolResultContent::Text with 1 element"},
        {R"({"content":{}})", "invalid type: map, expected a sequence"},
        {R"([[]])", "invalid length 1, expected struct ToolCallResult with 2 elements"},
        {R"([[],null,3])", "invalid length 3, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct ToolCallResult"},
    };
    for (const auto& c : cases) {
        // Read from a value that is let go (its texts taken, not copied) and from one that stays:
        // the same result, or the same reason.
        auto r = read_tool_call_result(parsed(c.text));
        const json::Value kept = parsed(c.text);
        auto from_kept = read_tool_call_result(kept);
        if (!c.error.empty()) {
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
            ASSERT_FALSE(from_kept.has_value()) << c.text;
            EXPECT_EQ(from_kept.error(), c.error) << c.text;
            continue;
        }
        ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
        EXPECT_EQ(json::write(to_json(*r)), c.written) << c.text;
        ASSERT_TRUE(from_kept.has_value()) << c.text;
        EXPECT_EQ(*from_kept, *r) << c.text;
        EXPECT_EQ(write_tool_call_result(std::move(*r)), c.written) << c.text;
    }
}

TEST(ToolCallResultTest, ContentListReadsInOrder) {
    auto list =
        read_content_list(parsed(R"([{"type":"text","text":"1"},{"type":"text","text":"2"}])"));
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].text(), "1");
    EXPECT_EQ((*list)[1].text(), "2");
}

// ---------------------------------------------------------------------------------------------
// tools/call params

TEST(ToolCallParamsTest, ReadsNameAndArguments) {
    struct Case {
        std::optional<std::string> params; // nullopt: no params at all
        std::string error;                 // empty: reads
        std::string name = "";
        std::string arguments = ""; // written form; empty: absent
        // The text kept of them when the params are built as the loop builds them; empty: the
        // written form.
        std::string kept = "";
    };
    const std::vector<Case> cases = {
        {R"({"name":"get_issues","arguments":{"limit":5}})", "", "get_issues", R"({"limit":5})"},
        {R"(["get_issues",{"limit":5}])", "", "get_issues", R"({"limit":5})"},
        {R"({"name":"x","arguments":null})", "", "x", ""},
        {R"({"name":"x"})", "", "x", ""},
        {R"({"name":"x","arguments":[1]})", "", "x", "[1]"},
        {R"({"name":"x","_meta":{"progressToken":1}})", "", "x", ""},
        {std::nullopt, "Missing params"},
        {"null", "Missing params"},
        {R"({"arguments":{}})", "missing field `name`"},
        {R"({"name":"x","arguments":{},"arguments":{}})", "duplicate field `arguments`"},
        {R"(["x"])", "invalid length 1, expected struct ToolCallParams with 2 elements"},
        {R"({"name":3})", "invalid type: integer `3`, expected a string"},
        {R"("x")", R"(invalid type: string "x", expected struct ToolCallParams)"},
        {R"({"name":"x","arguments": { "a" : [ 1, 2.50 ], "b":"\u0041" } })", "", "x",
         R"({"a":[1,2.50],"b":"A"})", R"({ "a" : [ 1, 2.50 ], "b":"\u0041" })"},
        {R"({"name":"x","arguments":"text"})", "", "x", R"("text")"},
        {R"(["x",{},[0,0,0]])", "invalid length 3, expected fewer elements in array"},
        {R"({"name":"x","arguments":{"a":1},"arguments":[0,0]})", "duplicate field `arguments`"},
    };
    for (const auto& c : cases) {
        const std::string label = c.params.value_or("(absent)");
        // Built whole, and as the loop builds a tools/call's params: the same reading, the
        // arguments as written in the one and as their compact text in the other.
        for (const bool kept : {false, true}) {
            std::optional<json::Value> params;
            if (c.params)
                params =
                    kept ? parse_json_text(*c.params, nullptr, &tool_call_params_shape()).value()
                         : parsed(*c.params);
            auto p = kept ? read_tool_call_params_built_so(std::move(params))
                          : read_tool_call_params(std::move(params));
            if (!c.error.empty()) {
                ASSERT_FALSE(p.has_value()) << label;
                EXPECT_EQ(p.error(), c.error) << label;
                continue;
            }
            ASSERT_TRUE(p.has_value()) << label << ": " << p.error();
            EXPECT_EQ(p->name, c.name);
            EXPECT_EQ(p->arguments.text(), kept && !c.kept.empty() ? c.kept : c.arguments) << label;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The message shapes of an MCP client, through the envelope and back

TEST(ClientShapesTest, InitializeRequestOfA20250618Client) {
    // Members as the client writes them: method and params before jsonrpc and id.
    const std::string line =
        R"({"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{"roots":{"listChanged":true},"sampling":{},"elicitation":{}},"clientInfo":{"name":"example-client","version":"1.0.0","title":"Example"}},"jsonrpc":"2.0","id":0})";
    auto request = parse_request(line);
    ASSERT_TRUE(request.has_value()) << request.error();
    EXPECT_EQ(request->id, RequestId(0));
    EXPECT_EQ(request->method, "initialize");
    ASSERT_TRUE(request->params.has_value());
    auto params = read_initialize_params(*request->params);
    ASSERT_TRUE(params.has_value()) << params.error();
    EXPECT_EQ(params->protocol_version, "2025-06-18");
    EXPECT_EQ(params->client_info.name, "example-client");
    EXPECT_EQ(params->client_info.version, "1.0.0");
    ASSERT_TRUE(params->capabilities.roots.has_value());
    EXPECT_TRUE(params->capabilities.roots->list_changed);
    EXPECT_TRUE(params->capabilities.sampling.has_value());

    auto initialized = parse_message(R"({"method":"notifications/initialized","jsonrpc":"2.0"})");
    ASSERT_TRUE(initialized.has_value());
    ASSERT_TRUE(std::holds_alternative<JsonRpcNotification>(*initialized));
    EXPECT_EQ(notification_kind(std::get<JsonRpcNotification>(*initialized).method),
              NotificationKind::Initialized);
}

TEST(ClientShapesTest, ToolsListResultRoundTrip) {
    log::Capture quiet;
    std::vector<ToolDefinition> tools = {
        {"get_issues", "Get issues from the tracker",
         parsed(
             R"({"type":"object","properties":{"limit":{"type":"integer","minimum":1}},"required":[]})"),
         tavrel::catalog::ToolCategory::IssueTracker},
        {"list_contexts", "List contexts", parsed(R"({"type":"object","properties":{}})"),
         std::nullopt},
    };
    const std::string line =
        write_json(JsonRpcResponse::success(RequestId(1), tools_list_result(tools)));
    EXPECT_EQ(
        line,
        R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"get_issues","description":"Get issues from the tracker","inputSchema":{"type":"object","properties":{"limit":{"type":"integer","minimum":1}},"required":[]}},{"name":"list_contexts","description":"List contexts","inputSchema":{"type":"object","properties":{}}}]}})");

    auto response = parse_response(line);
    ASSERT_TRUE(response.has_value());
    ASSERT_TRUE(response->result.has_value());
    const json::Value* list = response->result->find("tools");
    ASSERT_NE(list, nullptr);
    auto back = read_tool_list(*list);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), tools.size());
    for (std::size_t i = 0; i < tools.size(); ++i) {
        EXPECT_EQ((*back)[i].name, tools[i].name);
        EXPECT_EQ((*back)[i].description, tools[i].description);
        EXPECT_EQ((*back)[i].input_schema, tools[i].input_schema);
    }
    EXPECT_TRUE(quiet.events().empty());
}

TEST(ClientShapesTest, ToolsCallResultWithIsErrorRoundTrip) {
    const std::string line = write_json(JsonRpcResponse::success(
        RequestId("call-7"),
        serialize_tool_call_result(ToolCallResult::error("No providers configured"))));
    EXPECT_EQ(
        line,
        R"({"jsonrpc":"2.0","id":"call-7","result":{"content":[{"type":"text","text":"No providers configured"}],"isError":true}})");
    auto response = parse_response(line);
    ASSERT_TRUE(response.has_value() && response->result.has_value());
    auto result = read_tool_call_result(*response->result);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, ToolCallResult::error("No providers configured"));
}

} // namespace
} // namespace protocol_test
