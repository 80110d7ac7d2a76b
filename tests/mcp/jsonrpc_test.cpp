// The JSON-RPC records: which texts read as requests, notifications and responses (and the exact
// reasons when they do not), ids in their three forms, and the exact text of written responses.
#include "mcp/jsonrpc.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace jsonrpc_test {

using namespace tavrel::mcp;
namespace json = tavrel::codec::json;

namespace {

// A failed parse is recorded with EXPECT, because gtest's ASSERT macros return without a value and
// so cannot be used in a function that returns one. The caller then carries on with a default
// Value, and the test still ends as failed.
json::Value parsed(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value();
}

// A depth of 3 gives "[[[]]]". A depth of 0 gives an empty string, which is no JSON value, so
// callers pass at least 1.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// ---------------------------------------------------------------------------------------------
// Ids

TEST(RequestIdTest, ReadsEachFormAndRefusesEverythingElse) {
    struct Case {
        std::string text;
        std::optional<RequestId> id; // nullopt: refused
    };
    // Each accepted text is both the input and the output expected back from the writer. A row
    // therefore has to be spelled exactly as an id is written, so "1e3" must come back as 1e3 and
    // not as 1000.
    const std::vector<Case> cases = {
        {R"("abc")", RequestId("abc")},
        {R"("7")", RequestId("7")},
        {"7", RequestId(7)},
        {"0", RequestId(0)},
        {"-12", RequestId(-12)},
        {"9223372036854775807", RequestId(INT64_MAX)},
        {"-9223372036854775808", RequestId(INT64_MIN)},
        {"null", RequestId()},
        // Numbers that are no 64-bit integer keep the text they were written as.
        {"9223372036854775808", RequestId::number_text("9223372036854775808")},
        {"-9223372036854775809", RequestId::number_text("-9223372036854775809")},
        {"1.0", RequestId::number_text("1.0")},
        {"1e3", RequestId::number_text("1e3")},
        {"1.5", RequestId::number_text("1.5")},
        {"-0", RequestId::number_text("-0")},
        {"true", std::nullopt},
        {"[]", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& c : cases) {
        auto id = read_request_id(parsed(c.text));
        // The table's optional picks the branch. Both branches use ASSERT before looking inside
        // the result, since the value exists only on success and the error only on refusal. A
        // failed ASSERT also ends the test, so later rows are not tried.
        if (c.id) {
            ASSERT_TRUE(id.has_value()) << c.text << ": " << id.error();
            EXPECT_EQ(*id, *c.id) << c.text;
            EXPECT_EQ(json::write(to_json(*id)), c.text);
        } else {
            ASSERT_FALSE(id.has_value()) << c.text;
            EXPECT_EQ(id.error(), "data did not match any variant of untagged enum RequestId")
                << c.text;
        }
    }
}

// A client finds its answer under the id it sent, however it wrote it.
TEST(RequestIdTest, AResponseEchoesTheIdAsItWasWritten) {
    const std::string ids[] = {
        "1.5",
        "1e3",
        "-0",
        "1.50",
        "9223372036854775808",
        "18446744073709551616",
        "1E+2",
        R"("e\ud800f")",
        R"("\udfff")",
        R"("plain")",
        "7",
    };
    for (const std::string& id : ids) {
        // The id is spliced in as raw JSON text, quotes and escapes included, so the reader sees
        // exactly the bytes that the response is later compared with.
        auto read = read_incoming(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"m"})");
        ASSERT_TRUE(read) << id << ": " << read.error().reason;
        const auto& request = std::get<JsonRpcRequest>(read->message);
        EXPECT_EQ(write_json(JsonRpcResponse::success(request.id, json::Object{})),
                  R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})")
            << id;
        // The head stops right after "result":, so the written result and one closing brace
        // complete the line. With the result "{}" that gives the same text as the comparison
        // above.
        EXPECT_EQ(written_response_head(JsonRpcResponse::success_written(request.id, "{}")),
                  R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)")
            << id;
    }
    // The id is the same whatever its escapes.
    auto escaped = read_incoming(R"({"jsonrpc":"2.0","id":"e\ud800f","method":"m"})");
    ASSERT_TRUE(escaped);
    // The literal is split before the f because a hex escape takes every hex digit that follows
    // it, and f is one. Joined up, the last escape would read as \xBDf.
    EXPECT_EQ(std::get<JsonRpcRequest>(escaped->message).id, RequestId("e\xEF\xBF\xBD"
                                                                       "f"));
}

// The string "7" and the number 7 must stay apart, because each is written back in its own form
// and a client matching on type would not find its request under the other.
TEST(RequestIdTest, StringAndNumberIdsDiffer) {
    EXPECT_NE(RequestId("7"), RequestId(7));
    EXPECT_EQ(RequestId("7").form(), RequestId::Form::String);
    EXPECT_EQ(RequestId(7).form(), RequestId::Form::Number);
    EXPECT_EQ(RequestId().form(), RequestId::Form::Null);
}

// The form is part of the text and strings are quoted and escaped, so String("7") and Number(7)
// can be told apart. The incoming message table further down relies on this text to show which id
// was read.
TEST(RequestIdTest, DebugText) {
    EXPECT_EQ(RequestId(7).debug(), "Number(7)");
    EXPECT_EQ(RequestId(-3).debug(), "Number(-3)");
    EXPECT_EQ(RequestId("abc").debug(), R"(String("abc"))");
    EXPECT_EQ(RequestId("a\"b\\c\n").debug(), R"(String("a\"b\\c\n"))");
    EXPECT_EQ(RequestId().debug(), "Null");
}

// ---------------------------------------------------------------------------------------------
// Requests and notifications

TEST(JsonRpcRequestTest, ReadsOrRefusesWithTheExactReason) {
    struct Case {
        std::string text;
        std::string error; // empty: reads
    };
    const std::vector<Case> cases = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", ""},
        {R"({"method":"ping","id":"x","jsonrpc":"2.0"})", ""},
        {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", ""},
        {R"({"jsonrpc":"anything","id":null,"method":"ping"})", ""},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping","extra":[1,2]})", ""},
        {R"(["2.0",1,"ping"])", ""},
        {R"(["2.0",1,"ping",{"a":1}])", ""},
        {R"({"id":1,"method":"ping"})", "missing field `jsonrpc`"},
        {R"({"jsonrpc":"2.0","method":"ping"})", "missing field `id`"},
        {R"({"jsonrpc":"2.0","id":1})", "missing field `method`"},
        {R"({"jsonrpc":2,"id":1,"method":"ping"})", "invalid type: integer `2`, expected a string"},
        {R"({"jsonrpc":"2.0","id":1,"method":null})", "invalid type: null, expected a string"},
        {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"ping"})", "duplicate field `id`"},
        {R"({"jsonrpc":"2.0","id":1,"method":"a","\u006dethod":"b"})", "duplicate field `method`"},
        {R"({"jsonrpc":"2.0","id":1,"method":"a","params":1,"params":2})",
         "duplicate field `params`"},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", ""},
        {R"({"jsonrpc":"2.0","id":true,"method":"ping"})",
         "data did not match any variant of untagged enum RequestId"},
        {R"(["2.0",1])", "invalid length 2, expected struct JsonRpcRequest with 4 elements"},
        {R"(["2.0",1,"ping",{},5])", "invalid length 5, expected fewer elements in array"},
        {R"("ping")", R"(invalid type: string "ping", expected struct JsonRpcRequest)"},
    };
    for (const auto& c : cases) {
        auto r = parse_request(c.text);
        if (c.error.empty()) {
            // The streamed error is evaluated only when the check fails, which is exactly when the
            // result holds an error. Reading it on a successful result would not be valid.
            EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error();
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
        }
    }
}

// The second and third texts hold a complete record followed by more text, so they show that the
// whole input must be used up, not just its first value. A trailing comma and an empty text are
// refused as well.
TEST(JsonRpcRequestTest, SyntaxErrorsCarryTheReadersReason) {
    EXPECT_FALSE(parse_request(R"({"jsonrpc":"2.0","id":1,"method":"a",})").has_value());
    EXPECT_FALSE(parse_request(R"({"jsonrpc":"2.0","id":1,"method":"a"} {})").has_value());
    EXPECT_FALSE(parse_request(R"({"jsonrpc":"2.0","id":1,"method":"a"}/*c*/)").has_value());
    EXPECT_FALSE(parse_request("").has_value());
}

TEST(JsonRpcRequestTest, NullAndMissingParamsAreTheSame) {
    auto with_null = parse_request(R"({"jsonrpc":"2.0","id":1,"method":"m","params":null})");
    auto without = parse_request(R"({"jsonrpc":"2.0","id":1,"method":"m"})");
    ASSERT_TRUE(with_null && without);
    // A null is dropped on reading, not kept as a null value. That is why the two requests compare
    // equal and why the written line has no `params` at all.
    EXPECT_FALSE(with_null->params.has_value());
    EXPECT_EQ(*with_null, *without);
    EXPECT_EQ(write_json(*with_null), R"({"jsonrpc":"2.0","id":1,"method":"m"})");
}

TEST(JsonRpcRequestTest, WritesMembersInOrderWithParamsOnlyWhenPresent) {
    auto r = JsonRpcRequest::create(RequestId(3), "tools/call",
                                    json::Object{{"name", "x"}, {"arguments", json::Object{}}});
    EXPECT_EQ(
        write_json(r),
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"x","arguments":{}}})");
    // A default Value is null, and null params given to create are left out of the line just as
    // null params read from text are.
    EXPECT_EQ(write_json(JsonRpcRequest::create("a", "tools/list", json::Value())),
              R"({"jsonrpc":"2.0","id":"a","method":"tools/list"})");
}

// Lent params make the line a request of copies makes, to the byte: none, null, a value whole,
// an object of members (keys escaped as written), and text mended where it is no UTF-8.
TEST(JsonRpcRequestTest, LentParamsAreWrittenAsTheRequestOfCopiesWouldBe) {
    // The lent structures below are given the addresses of these values, so the values are named
    // locals that live until the comparisons are done. Temporaries in their place would leave
    // dangling pointers.
    const json::Value null_value;
    const json::Value whole = parsed(R"({"protocolVersion":"2025-06-18","capabilities":{}})");
    const json::Value name("x");
    const json::Value arguments = parsed(R"({"text":"a\"b\n","n":[1,2.50,-3]})");
    const json::Value not_utf8(std::string("a\xff"));
    const LentMember call[] = {{"name", &name}, {"arguments", &arguments}};
    // The key holds a quote and a tab, which both need escaping, and its value ends in the byte
    // FF, which is not valid UTF-8. One row thus covers the escaping of keys and the mending of
    // values.
    const LentMember odd[] = {{"a\"\tkey", &not_utf8}};
    struct Case {
        const char* name;
        LentParams lent;
        std::optional<json::Value> copied;
    };
    // Each row describes the same params twice: lent by pointer, and as an owned copy. The lent
    // side gives either a pointer to a whole value, or a null pointer followed by an array of
    // members.
    const Case cases[] = {
        {"none", {}, std::nullopt},
        {"null", {&null_value}, json::Value()},
        {"whole", {&whole}, whole},
        {"members", {nullptr, call}, json::Object{{"name", name}, {"arguments", arguments}}},
        {"escaped key, mended text", {nullptr, odd}, json::Object{{"a\"\tkey", not_utf8}}},
    };
    for (const Case& c : cases) {
        // The second id contains a quote, so the lent path must escape ids the same way as the
        // copying path, not only print plain numbers.
        for (const RequestId& id : {RequestId(7), RequestId("s\"1")})
            EXPECT_EQ(write_request_json(id, "tools/call", c.lent),
                      write_json(JsonRpcRequest::create(id, "tools/call", c.copied)))
                << c.name;
    }
}

TEST(JsonRpcRequestTest, ParamsKeepTheirMemberOrder) {
    const std::string text =
        R"({"jsonrpc":"2.0","id":1,"method":"m","params":{"z":1,"a":[true,null,"\u00e9"],"m":{}}})";
    auto r = parse_request(text);
    ASSERT_TRUE(r);
    EXPECT_EQ(write_json(*r),
              "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"m\",\"params\":{\"z\":1,\"a\":[true,null,"
              "\"\xc3\xa9\"],\"m\":{}}}");
}

TEST(JsonRpcRequestTest, NestingIsLimitedTo127Levels) {
    // The arrays make up all levels but one, so deep(127) wraps 126 arrays in the record and is
    // accepted, while deep(128) wraps 127 and is refused. The count must be at least 1, because
    // levels - 1 is unsigned and would wrap round at 0.
    auto deep = [](std::size_t levels) {
        // The record itself is the outermost level.
        return R"({"jsonrpc":"2.0","id":1,"method":"m","params":)" + nested_arrays(levels - 1) +
               "}";
    };
    EXPECT_TRUE(parse_request(deep(127)).has_value());
    EXPECT_FALSE(parse_request(deep(128)).has_value());
    EXPECT_FALSE(parse_request(deep(200)).has_value());
}

TEST(JsonRpcNotificationTest, IgnoresAnyIdButNeedsJsonrpcAndMethod) {
    struct Case {
        std::string text;
        bool request;
        bool notification;
    };
    // The two parsers are independent, and a text with a usable id reads as both. A bad or
    // repeated `id` stops only the request parser, while a repeated `method` stops both. In the
    // array form a notification has no id slot, so ["2.0","notifications/cancelled"] is version
    // and method; as a request it would be too short.
    const std::vector<Case> cases = {
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", false, true},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"m"})", true, true},
        {R"({"jsonrpc":"2.0","id":true,"method":"m"})", false, true},
        {R"({"jsonrpc":"2.0","id":{},"method":"m"})", false, true},
        {R"({"jsonrpc":"2.0","id":9223372036854775808,"method":"m"})", true, true},
        {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"m"})", false, true},
        {R"({"jsonrpc":"2.0","id":1,"method":"m"})", true, true},
        {R"(["2.0","notifications/cancelled"])", false, true},
        {R"({"jsonrpc":"2.0","method":"m","method":"n"})", false, false},
        {R"({"jsonrpc":"2.0","id":1,"result":{}})", false, false},
        {R"({"id":1,"method":"m"})", false, false},
        {R"([{"jsonrpc":"2.0","id":1,"method":"m"}])", false, false},
    };
    for (const auto& c : cases) {
        // Both parsers run on every row, since success in one says nothing about the other. Code
        // that must choose between the two kinds uses read_incoming, which is tested next.
        EXPECT_EQ(parse_request(c.text).has_value(), c.request) << c.text;
        EXPECT_EQ(parse_notification(c.text).has_value(), c.notification) << c.text;
    }
}

// A line is read once: one with an `id` is a request whatever the id, and one whose id no
// response can carry is refused as an invalid request, never taken for a notification the client
// would wait on in vain.
TEST(IncomingMessageTest, ALineWithAnIdIsARequestOrAnInvalidRequest) {
    struct Case {
        std::string text;
        std::string read; // "request <id>", "notification <method>", or the refusal
    };
    // A null id is refused here, although parse_request accepts it. Trouble with the id gives an
    // invalid request with its reason, while a repeated `method` or `params`, or a missing
    // version, makes the line no message even if its id is good. In the array form, a version, a
    // number and a string read as version, id and method; a version, a string and an object read
    // as version, method and params.
    const std::vector<Case> cases = {
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
         "notification notifications/initialized"},
        {R"({"jsonrpc":"2.0","id":1,"method":"m"})", "request Number(1)"},
        {R"({"method":"m","params":{"a":1},"jsonrpc":"2.0","id":"x"})", R"(request String("x"))"},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"m"})", "request Number(1.5)"},
        {R"({"jsonrpc":"2.0","id":9223372036854775808,"method":"m"})",
         "request Number(9223372036854775808)"},
        {R"({"jsonrpc":"2.0","id":null,"method":"m"})",
         "invalid request: id must be a string or a number, not null"},
        {R"(["2.0",null,"m"])", "invalid request: id must be a string or a number, not null"},
        {R"({"jsonrpc":"2.0","id":true,"method":"m"})",
         "invalid request: id must be a string or a number"},
        {R"({"jsonrpc":"2.0","id":{},"method":"m"})",
         "invalid request: id must be a string or a number"},
        {R"({"jsonrpc":"2.0","id":[1],"method":"m"})",
         "invalid request: id must be a string or a number"},
        {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"m"})",
         "invalid request: duplicate field `id`"},
        {R"(["2.0",1,"m",{"a":1}])", "request Number(1)"},
        {R"(["2.0",false,"m"])", "invalid request: id must be a string or a number"},
        {R"(["2.0","notifications/cancelled",{"requestId":3}])",
         "notification notifications/cancelled"},
        {R"(["2.0","m","n",{},5])", "not a message"},
        {R"({"jsonrpc":"2.0","method":"m","method":"n"})", "not a message"},
        {R"({"jsonrpc":"2.0","id":1,"method":"m","params":1,"params":2})", "not a message"},
        {R"({"jsonrpc":"2.0","id":1,"result":{}})", "not a message"},
        {R"({"id":1,"method":"m"})", "not a message"},
        {R"([{"jsonrpc":"2.0","id":1,"method":"m"}])", "not a message"},
        {R"("ping")", "not a message"},
        // JSON white space around the value, as any JSON reader takes it.
        {" {\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}", "request Number(1)"},
        {"\t{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{}}", "notification m"},
        {"\r\n {\"jsonrpc\":\"2.0\",\"id\":\"x\",\"method\":\"m\"} \t\r\n",
         R"(request String("x"))"},
        {"\n[\"2.0\", 7 ,\"m\", {}]\r", "request Number(7)"},
        {" \t[\"2.0\",\"notifications/cancelled\"]\n", "notification notifications/cancelled"},
        {" [1,2,3]", "not a message"},
        {"\r\n\"ping\" ", "not a message"},
        {"\t5\n", "not a message"},
        {" \t\r\n", "not a message"},
        {" {\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"m\"}",
         "invalid request: id must be a string or a number, not null"},
    };
    for (const auto& c : cases) {
        auto m = read_incoming(c.text);
        std::string read;
        // The outcome is folded into one string so that a single comparison checks both the kind
        // and the detail. Only an invalid request keeps its reason; any other refusal becomes "not
        // a message", so the table does not pin its wording.
        if (!m)
            read = m.error().kind == LineRefusal::Kind::InvalidRequest
                       ? "invalid request: " + m.error().reason
                       : "not a message";
        else if (const auto* request = std::get_if<JsonRpcRequest>(&m->message))
            read = "request " + request->id.debug();
        else
            read = "notification " + m->method();
        EXPECT_EQ(read, c.read) << c.text;
    }
}

// The params are kept as their text until they are asked for, and then read as a whole parse
// would have read them.
TEST(IncomingMessageTest, ParamsStayTextUntilBuilt) {
    const std::string params = R"({"name":"x","arguments":{"n":[1,2.50,"\u00e9"]}})";
    auto m =
        read_incoming(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + params + "}");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->params_text, params);
    EXPECT_FALSE(std::get<JsonRpcRequest>(m->message).params);
    // Building consumes the message, hence the move, and `m` is not used again afterwards. The
    // check before it shows that the request's own params are still unset until this call.
    auto built = std::move(*m).build();
    ASSERT_TRUE(built);
    EXPECT_EQ(std::get<JsonRpcRequest>(*built).params, parse_json_text(params).value());
    // Null params are none; params nested too deep refuse the line, as a built read does.
    auto null = read_incoming(R"({"jsonrpc":"2.0","method":"m","params":null})");
    ASSERT_TRUE(null);
    // Empty params text stands for no params, so null and missing params look the same before
    // building too.
    EXPECT_EQ(null->params_text, "");
    // The depth is checked when the line is read, before anything is built. The record counts as
    // one level, so 127 arrays make 128 levels and are refused, while 126 make 127 and are
    // accepted.
    EXPECT_FALSE(read_incoming(R"({"jsonrpc":"2.0","id":1,"method":"m","params":)" +
                               nested_arrays(127) + "}"));
    EXPECT_TRUE(read_incoming(R"({"jsonrpc":"2.0","id":1,"method":"m","params":)" +
                              nested_arrays(126) + "}"));
}

// Params are built whatever their shape: a long text, a million small numbers, a million empty
// arrays (the line's bytes bound what they cost, never how many values they hold).
TEST(IncomingMessageTest, ParamsBuildWhateverTheirShape) {
    // The comma goes before every element but the first, so "1" three times gives [1,1,1], and a
    // count of 0 gives [].
    const auto array_of = [](std::string_view element, std::size_t n) {
        std::string array = "[";
        for (std::size_t i = 0; i < n; ++i)
            array.append(i == 0 ? "" : ",").append(element);
        return array + "]";
    };
    struct Case {
        std::string params;
        std::size_t elements;
    };
    // The first row is a single string of 1,048,576 characters. The second array is 2,000,001
    // bytes long: a million digits, 999,999 commas and two brackets. The third has as many
    // elements but each is a container of its own, which makes it 3,000,001 bytes.
    const Case cases[] = {
        {R"({"a":[")" + std::string(1u << 20, 't') + R"("]})", 1},
        {R"({"a":)" + array_of("1", 1'000'000) + "}", 1'000'000},
        {R"({"a":)" + array_of("[]", 1'000'000) + "}", 1'000'000},
    };
    for (const Case& c : cases) {
        auto m = read_incoming(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" +
                               c.params + "}");
        ASSERT_TRUE(m);
        auto built = std::move(*m).build();
        ASSERT_TRUE(built) << built.error();
        const auto& request = std::get<JsonRpcRequest>(*built);
        ASSERT_TRUE(request.params);
        // Every row puts its array under "a", so the lookup has something to find. Comparing the
        // element count shows that the params were built in full and not cut short.
        EXPECT_EQ(request.params->find("a")->as_array().size(), c.elements);
    }
}

// Names are matched exactly, case included, so "Initialized" is not the short form "initialized".
// A name without a kind of its own, such as the progress one, gives Other and is not an error.
TEST(JsonRpcNotificationTest, RecognisesBothInitializedNames) {
    EXPECT_EQ(notification_kind("notifications/initialized"), NotificationKind::Initialized);
    EXPECT_EQ(notification_kind("initialized"), NotificationKind::Initialized);
    EXPECT_EQ(notification_kind("notifications/cancelled"), NotificationKind::Cancelled);
    EXPECT_EQ(notification_kind("notifications/tavrel/compact"), NotificationKind::Compact);
    EXPECT_EQ(notification_kind("notifications/progress"), NotificationKind::Other);
    EXPECT_EQ(notification_kind("Initialized"), NotificationKind::Other);
}

// ---------------------------------------------------------------------------------------------
// Responses and errors

TEST(JsonRpcResponseTest, WritesExactText) {
    struct Case {
        JsonRpcResponse response;
        std::string text;
    };
    // The factory leaves `data` unset, so it is filled in by hand here to show that the member is
    // written after `message` when present.
    JsonRpcError with_data = JsonRpcError::invalid_params("x");
    with_data.data = json::Object{{"why", "because"}};
    const std::vector<Case> cases = {
        {JsonRpcResponse::success(RequestId(7), json::Object{}),
         R"({"jsonrpc":"2.0","id":7,"result":{}})"},
        {JsonRpcResponse::success(RequestId("7"), json::Value(nullptr)),
         R"({"jsonrpc":"2.0","id":"7","result":null})"},
        {JsonRpcResponse::success_written(RequestId(3), R"({"tools":[]})"),
         R"({"jsonrpc":"2.0","id":3,"result":{"tools":[]}})"},
        {JsonRpcResponse::failure(RequestId(), JsonRpcError::parse_error("bad")),
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: bad"}})"},
        {JsonRpcResponse::failure(RequestId(1), with_data),
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid params: x","data":{"why":"because"}}})"},
        {JsonRpcResponse::success(RequestId(1),
                                  json::Value("q\"b\\s\b\t\n\f\r\x01\x1f\x7f\xc3\xa9")),
         "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"q\\\"b\\\\s\\b\\t\\n\\f\\r\\u0001\\u001f\x7f"
         "\xc3\xa9\"}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(write_json(c.response), c.text);
}

TEST(JsonRpcResponseTest, TextThatIsNotUtf8IsWrittenAsReplacementCharacters) {
    // There are two separate faults: FF can never occur in UTF-8, and C3 starts a two-byte
    // sequence that the string ends before finishing. Each becomes one U+FFFD. The literal is
    // split because b is a hex digit and would be taken into the escape before it.
    auto r = JsonRpcResponse::success(RequestId(1), json::Value(std::string("a\xff"
                                                                            "b\xc3")));
    EXPECT_EQ(write_json(r), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"a\xef\xbf\xbd"
                             "b\xef\xbf\xbd\"}");
}

TEST(JsonRpcErrorTest, StandardErrors) {
    struct Case {
        JsonRpcError error;
        std::int32_t code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {JsonRpcError::parse_error("x"), -32700, "Parse error: x"},
        {JsonRpcError::invalid_request("Server already initialized"), -32600,
         "Invalid request: Server already initialized"},
        {JsonRpcError::method_not_found("foo/bar"), -32601, "Method not found: foo/bar"},
        {JsonRpcError::invalid_params("Missing params"), -32602, "Invalid params: Missing params"},
    };
    // Each factory sets its fixed code and puts its own prefix before the given text, so callers
    // pass only the detail. None of them sets `data`.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.code, c.code);
        EXPECT_EQ(c.error.message, c.message);
        EXPECT_FALSE(c.error.data.has_value());
    }
}

TEST(JsonRpcResponseTest, ReadsResponsesAsTheyCome) {
    struct Case {
        std::string text;
        std::string error; // empty: reads
        bool has_result = false;
        bool has_error = false;
    };
    // A null result or error reads as absent, so a response may come out with neither, and one
    // with both is accepted too; callers have to look at both fields. The code must fit 32 bits:
    // 2147483648 is one above the largest value and -2147483649 one below the smallest. A fraction
    // is refused as a wrong type, not as a value out of range.
    const std::vector<Case> cases = {
        {R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]}})", "", true, false},
        {R"({"jsonrpc":"2.0","id":1,"result":null})", "", false, false},
        {R"({"jsonrpc":"2.0","id":1})", "", false, false},
        {R"({"jsonrpc":"2.0","id":1,"result":1,"error":{"code":1,"message":"m"}})", "", true, true},
        {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: x"}})", "",
         false, true},
        {R"({"jsonrpc":"2.0","id":1,"error":null})", "", false, false},
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":2147483648,"message":"m"}})",
         "invalid value: integer `2147483648`, expected i32"},
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":-2147483649,"message":"m"}})",
         "invalid value: integer `-2147483649`, expected i32"},
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":1.5,"message":"m"}})",
         "invalid type: floating point `1.5`, expected i32"},
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":1}})", "missing field `message`"},
        {R"({"jsonrpc":"2.0","result":1})", "missing field `id`"},
    };
    for (const auto& c : cases) {
        auto r = parse_response(c.text);
        if (!c.error.empty()) {
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
            // A refused response holds no value, so the row ends here, before the checks below
            // that look inside it.
            continue;
        }
        ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
        EXPECT_EQ(r->result.has_value(), c.has_result) << c.text;
        EXPECT_EQ(r->error.has_value(), c.has_error) << c.text;
    }
}

TEST(JsonRpcResponseTest, ErrorDataRoundTrips) {
    // Text and output can be compared directly because the input already has the writer's member
    // order and no white space. The nested `data` shows that any JSON value is carried there, not
    // only an object.
    const std::string text =
        R"({"jsonrpc":"2.0","id":"q","error":{"code":-32000,"message":"m","data":[1,{"b":2}]}})";
    auto r = parse_response(text);
    ASSERT_TRUE(r);
    EXPECT_EQ(write_json(*r), text);
}

} // namespace
} // namespace jsonrpc_test
