// The session's side of tools/call: the pass over a result's texts, the fail-fast gate with its
// counts per tool and arguments, the counters, the recent tool names, and prefetched results.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "pipeline/session_state.hpp"

namespace tavrel::pipeline {
namespace session_test {
namespace {

namespace json = codec::json;

AdaptiveConfig config_with_fail_fast(std::uint32_t after) {
    AdaptiveConfig config;
    config.tools["search"].fail_fast_after_n = after;
    add_default_tool_value_models(config.tools);
    return config;
}

json::Value args(const char* text) {
    return *json::parse(text);
}

// One successful call whose result has the given texts; returns them after the pass.
std::vector<std::string> run(LayeredSession& session, std::string_view tool,
                             std::vector<std::string> texts, const json::Value* arguments = nullptr,
                             std::string_view id = "req_1") {
    session.pass_result({id, tool, arguments, std::nullopt}, texts).commit();
    return texts;
}

TEST(SessionPass, OnlyAReferenceReplacesAText) {
    LayeredSession session(AdaptiveConfig{}, "mcp_1");
    std::string table = "| a | b |\n|---|---|\n" + std::string(300, ' ') + "\n";
    for (int i = 0; i < 40; ++i)
        table += "| " + std::to_string(i) + " | " + std::to_string(i * 7) + " |\n";
    // The encoder would shorten this table; the agent still gets it as it is.
    const json::Value first_args = args(R"({"page":1})");
    EXPECT_EQ(run(session, "t", {table}, &first_args), std::vector<std::string>{table});
    const json::Value second_args = args(R"({"page":2})");
    const std::vector<std::string> second =
        run(session, "t", {table, "short"}, &second_args, "req_2");
    // The reference names the call that first returned the text.
    EXPECT_EQ(second[0], "> [ref: " + short_sha256_hex("req_1") +
                             R"(, byte-identical to t {"page":1}; to get it in full, call )"
                             "compact_pipeline_cache and repeat this call]");
    EXPECT_EQ(second[1], "short");
    const EnrichmentStats stats = session.enrichment_stats();
    EXPECT_EQ(stats.inference_calls_saved_dedup, 1u);
    EXPECT_GT(stats.inference_tokens_saved, 0u);
}

// A reference stands only for a text the asking agent received whole: never for a chunk asked for
// again (the agent asks because it no longer holds it), never for a text over the agent's cap,
// which the agent cut or replaced before its model read it.
TEST(SessionPass, AReferenceStandsOnlyForATextTheAgentReceivedWhole) {
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "line " + std::to_string(i) + " of the answer\n";
    const core::AnswerCap roomy{.bytes = 100'000, .lines = 0};
    struct Case {
        const char* what;
        std::optional<core::AnswerCap> cap;
        const char* first;
        const char* again;
        bool referred;
    };
    const Case cases[] = {
        {"the same call, received whole", roomy, R"({"key":"a"})", R"({"key":"a"})", true},
        {"no cap known", std::nullopt, R"({"key":"a"})", R"({"key":"a"})", true},
        {"a chunk asked for again", roomy, R"({"key":"a","chunk":2})", R"({"key":"a","chunk":2})",
         false},
        {"the first chunk asked for by number", roomy, R"({"key":"a"})", R"({"key":"a","chunk":1})",
         false},
        {"over the agent's bytes", core::AnswerCap{.bytes = 2'000, .lines = 0}, R"({"key":"a"})",
         R"({"key":"a"})", false},
        {"over the agent's lines", core::AnswerCap{.bytes = 100'000, .lines = 300},
         R"({"key":"a"})", R"({"key":"a"})", false},
        {"within the agent's lines", core::AnswerCap{.bytes = 100'000, .lines = 301},
         R"({"key":"a"})", R"({"key":"a"})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LayeredSession session(AdaptiveConfig{}, "mcp_1");
        const json::Value first = args(c.first);
        const json::Value again = args(c.again);
        std::vector<std::string> texts{text};
        session.pass_result({"req_1", "get_issue_comments", &first, std::nullopt, c.cap}, texts)
            .commit();
        texts = {text};
        session.pass_result({"req_2", "get_issue_comments", &again, std::nullopt, c.cap}, texts)
            .commit();
        EXPECT_EQ(texts.front().starts_with("> [ref: "), c.referred) << texts.front().substr(0, 80);
        EXPECT_EQ(texts.front() == text, !c.referred);
    }
}

// The ref ids of the cache's entries, oldest first, and whether each is still pending.
std::vector<std::string> cache_entries(LayeredSession& session) {
    std::vector<std::string> out;
    session.with_pipeline([&](LayeredPipeline& p) {
        for (const DedupEntry& e : p.cache().entries())
            out.push_back(e.ref_id + (e.pending != 0 ? " pending" : ""));
    });
    return out;
}

// What a pass records waits for its answer's delivery: an answer that never reached the agent
// leaves the cache, the fail-fast counts, the counters and the recent names as they were, so a
// repeat of the call is answered in full and never by a reference to text the agent lacks.
TEST(SessionDelivery, AnUndeliveredAnswerLeavesNoTrace) {
    AdaptiveConfig config = config_with_fail_fast(1);
    config.dedup.lru_size = 1;
    LayeredSession session(config, "mcp_1");
    const std::string kept(300, 'k');
    const std::string text(300, 'a');
    const json::Value query = args(R"({"q":"zzz"})");
    run(session, "t", {kept}, nullptr, "req_0");
    const std::vector<std::string> before = cache_entries(session);
    {
        std::vector<std::string> texts = {text, ""};
        core::PendingEffects effects =
            session.pass_result({"req_1", "search", &query, std::nullopt}, texts);
        // The pending entry takes no settled one's place while it waits.
        EXPECT_EQ(cache_entries(session),
                  (std::vector<std::string>{short_sha256_hex("req_0"),
                                            short_sha256_hex("req_1") + " pending"}));
        // Another call meanwhile is no reference to what was not delivered.
        EXPECT_EQ(run(session, "t", {text}, nullptr, "req_2")[0], text);
        effects.drop();
    }
    session.compact();
    run(session, "t", {kept}, nullptr, "req_0");
    EXPECT_EQ(cache_entries(session), before);
    {
        std::vector<std::string> texts = {""};
        // Destroyed uncommitted: dropped.
        (void)session.pass_result({"req_4", "search", &query, std::nullopt}, texts);
    }
    EXPECT_FALSE(session.fail_fast_refusal("search", &query));
    EXPECT_EQ(cache_entries(session), before);
    EXPECT_EQ(session.recent_tool_names(), (std::vector<std::string>{"t", "t", "t"}));

    // Delivered, the same pass counts and becomes a target.
    std::vector<std::string> texts = {""};
    session.pass_result({"req_5", "search", &query, std::nullopt}, texts).commit();
    EXPECT_TRUE(session.before_call({"req_6", "search", &query, std::nullopt}));
}

// Two texts of one answer reach the agent together: the second may refer to the first.
TEST(SessionDelivery, ATextMayReferToAnEarlierTextOfTheSameAnswer) {
    LayeredSession session(AdaptiveConfig{}, "mcp_1");
    const std::string text(300, 'd');
    std::vector<std::string> texts = {text, text};
    core::PendingEffects effects =
        session.pass_result({"req_1", "t", nullptr, std::nullopt}, texts);
    EXPECT_EQ(texts[0], text);
    EXPECT_EQ(texts[1].substr(0, 8), "> [ref: ");
    effects.commit();
    EXPECT_EQ(run(session, "t", {text}, nullptr, "req_2")[0].substr(0, 8), "> [ref: ");
    EXPECT_EQ(session.enrichment_stats().inference_calls_saved_dedup, 2u);
}

// A refusal is a saved call once the agent has it.
TEST(SessionDelivery, ARefusalCountsOnlyWhenDelivered) {
    LayeredSession session(config_with_fail_fast(1), "mcp_1");
    const json::Value query = args(R"({"q":"zzz"})");
    run(session, "search", {""}, &query);
    for (const bool delivered : {false, true}) {
        auto refusal = session.before_call({"req_2", "search", &query, std::nullopt});
        ASSERT_TRUE(refusal);
        if (delivered)
            refusal->effects.commit();
        else
            refusal->effects.drop();
        EXPECT_EQ(session.enrichment_stats().inference_calls_saved_fail_fast, delivered ? 1u : 0u);
    }
}

TEST(SessionPass, RecentToolNamesKeepTheSixteenNewest) {
    LayeredSession session(AdaptiveConfig{}, "mcp_1");
    for (int i = 0; i < 17; ++i)
        run(session, "tool_" + std::to_string(i), {"ok"});
    const std::vector<std::string> names = session.recent_tool_names();
    ASSERT_EQ(names.size(), 16u);
    EXPECT_EQ(names.front(), "tool_1");
    EXPECT_EQ(names.back(), "tool_16");
}

TEST(FailFast, RefusesTheSameQueryAfterNEmptyResults) {
    LayeredSession session(config_with_fail_fast(2), "mcp_1");
    const json::Value query = args(R"({"q":"nothing here"})");
    EXPECT_FALSE(session.fail_fast_refusal("search", &query));
    run(session, "search", {""}, &query);
    EXPECT_FALSE(session.fail_fast_refusal("search", &query));
    run(session, "search", {"12345678"}, &query); // 8 bytes still count as empty
    for (int i = 0; i < 3; ++i) {
        auto refusal = session.fail_fast_refusal("search", &query);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(*refusal, "> [enrichment: 'search' fail-fast \xE2\x80\x94 its last 2 calls "
                            "with these arguments returned at most 8 bytes; not re-issued. Call "
                            "it with different arguments, or call compact_pipeline_cache to allow "
                            "it again.]");
    }
    const EnrichmentStats stats = session.enrichment_stats();
    EXPECT_EQ(stats.inference_calls_saved_fail_fast, 3u);
    EXPECT_EQ(stats.inference_tokens_saved, 120u);
}

// The refusal is about what these arguments gave: another query of the same tool still runs,
// as the refusal tells the agent.
TEST(FailFast, AnotherQueryOfTheSameToolStillRuns) {
    LayeredSession session(config_with_fail_fast(1), "mcp_1");
    const json::Value empty_query = args(R"({"q":"zzz"})");
    const json::Value other_query = args(R"({"q":"parser"})");
    run(session, "search", {""}, &empty_query);
    EXPECT_TRUE(session.fail_fast_refusal("search", &empty_query));
    EXPECT_FALSE(session.fail_fast_refusal("search", &other_query));
    EXPECT_FALSE(session.fail_fast_refusal("search", nullptr));
    // Nine bytes reset the count of that query.
    run(session, "search", {"123456789"}, &empty_query);
    EXPECT_FALSE(session.fail_fast_refusal("search", &empty_query));
    // No items at all count as empty.
    run(session, "search", {}, &other_query);
    EXPECT_TRUE(session.fail_fast_refusal("search", &other_query));
}

TEST(FailFast, CompactingThePipelineCacheAllowsRefusedCallsAgain) {
    LayeredSession session(config_with_fail_fast(1), "mcp_1");
    const json::Value query = args(R"({"q":"zzz"})");
    run(session, "search", {""}, &query);
    ASSERT_TRUE(session.fail_fast_refusal("search", &query));
    session.advance_partition(); // the host's compaction alone keeps the counts
    EXPECT_TRUE(session.fail_fast_refusal("search", &query));
    session.compact();
    EXPECT_FALSE(session.fail_fast_refusal("search", &query));
}

TEST(FailFast, ZeroRefusesEveryCallAndModelsDecideWhoIsCounted) {
    AdaptiveConfig config = config_with_fail_fast(0);
    config.tools["*"].fail_fast_after_n = 2;
    add_default_tool_value_models(config.tools);
    LayeredSession session(config, "mcp_1");
    EXPECT_EQ(session.fail_fast_refusal("search", nullptr),
              "> [enrichment: 'search' fail-fast \xE2\x80\x94 this tool is configured to refuse "
              "every call (fail_fast_after_n = 0).]");
    // The "*" model counts any other tool; Read has its own model, without the rule.
    for (int i = 0; i < 2; ++i) {
        run(session, "get_thing", {""});
        run(session, "Read", {""});
    }
    EXPECT_TRUE(session.fail_fast_refusal("get_thing", nullptr));
    EXPECT_FALSE(session.fail_fast_refusal("Read", nullptr));
    // The built-in ToolSearch model refuses after two empty results.
    const json::Value q = args(R"({"query":"x"})");
    run(session, "ToolSearch", {""}, &q);
    run(session, "ToolSearch", {""}, &q);
    EXPECT_TRUE(session.fail_fast_refusal("ToolSearch", &q));
}

TEST(Fingerprint, DjbTwoOfTheCompactArguments) {
    EXPECT_EQ(fingerprint_hex(arguments_fingerprint(nullptr)), fingerprint_hex([] {
                  std::uint64_t h = 5381;
                  for (char c : std::string("null"))
                      h = h * 33 + static_cast<unsigned char>(c);
                  return h;
              }()));
    const json::Value empty = args("{}");
    EXPECT_EQ(prefetch_call_id("Read", empty), "prefetch_Read_00597a9d");
    EXPECT_EQ(fingerprint_hex(0xabc), "00000abc");
    EXPECT_EQ(fingerprint_hex(0x123456789abcdef0ull), "123456789abcdef0");
    EXPECT_NE(prefetch_call_id("t", args(R"({"a":1,"b":2})")),
              prefetch_call_id("t", args(R"({"b":2,"a":1})")));
}

TEST(Prefetch, StoredUnderItsOwnIdAndReferredToOnlyAfterDelivery) {
    LayeredSession session(AdaptiveConfig{}, "mcp_1");
    const std::string body(400, 'p');
    session.process_prefetched_result(
        {"Read", args(R"({"file_path":"a.txt","path":"b.txt"})"), body, 120});
    session.with_pipeline([&](LayeredPipeline& p) {
        ASSERT_EQ(p.cache().size(), 1u);
        const DedupEntry& e = p.cache().entries().front();
        EXPECT_EQ(e.ref_id, short_sha256_hex(prefetch_call_id(
                                "Read", args(R"({"file_path":"a.txt","path":"b.txt"})"))));
        EXPECT_EQ(e.file_path_hash, short_sha256_hex("a.txt"));
        EXPECT_FALSE(e.delivered);
    });
    // Neither the prefetch nor the first real call that returns the body is a reference.
    EXPECT_EQ(run(session, "Read", {body}, nullptr, "req_1")[0], body);
    EXPECT_EQ(run(session, "Read", {body}, nullptr, "req_2")[0],
              "> [ref: " + short_sha256_hex("req_1") + ", byte-identical to Read {}; " +
                  std::string(k_ref_recovery) + "]");
    EXPECT_EQ(session.enrichment_stats().inference_calls_saved_dedup, 1u);
    // Only tools/call results count among the recent names.
    EXPECT_EQ(session.recent_tool_names(), (std::vector<std::string>{"Read", "Read"}));
}

TEST(Prefetch, OnlyTheFilePathArgumentNamesTheFile) {
    LayeredSession session(AdaptiveConfig{}, "mcp_1");
    session.process_prefetched_result({"Read", args(R"({"path":"b.txt"})"), std::string(300, 'q')});
    session.with_pipeline([](LayeredPipeline& p) {
        ASSERT_EQ(p.cache().size(), 1u);
        EXPECT_FALSE(p.cache().entries().front().file_path_hash);
    });
}

TEST(SessionInvalidation, AnEditedFileIsReadAgainInFull) {
    LayeredSession session(config_with_fail_fast(1), "mcp_1");
    const std::string text(300, 'r');
    std::vector<std::string> first = {text};
    session.pass_result({"req_2", "Read", nullptr, "src/a.cpp"}, first).commit();
    session.invalidate_file("src/a.cpp");
    std::vector<std::string> again = {text};
    session.pass_result({"req_3", "Read", nullptr, "src/a.cpp"}, again).commit();
    EXPECT_EQ(again[0], text);
}

} // namespace
} // namespace session_test
} // namespace tavrel::pipeline
