// Follow-up planning: which tools are predicted after a call, how they are ranked within the
// token budget, which of them may run, the arguments projected from the result and the host
// each prefetch counts against.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "pipeline/follow_up.hpp"
#include "pipeline/layered_pipeline.hpp"
#include "pipeline/projections.hpp"

namespace tavrel::pipeline {
namespace follow_up_test {
namespace {

namespace json = codec::json;

json::Value parse(const char* text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

ToolValueModel model(ValueClass value, float typical_kb,
                     SideEffectClass effect = SideEffectClass::pure) {
    ToolValueModel m;
    m.value_class = value;
    m.cost_model.typical_kb = typical_kb;
    m.side_effect_class = effect;
    return m;
}

FollowUpLink link(std::string tool, float probability, std::optional<std::string> projection = {},
                  std::optional<std::string> arg = {}) {
    return {std::move(tool), probability, std::move(projection), std::move(arg)};
}

// The tools planned, in order, with one request each: a generic link from "src" whose
// projection "id" finds one value in the result {"id": 1}.
std::vector<std::string> planned_tools(const ToolValueModels& tools, std::uint32_t budget,
                                       const std::vector<std::string>& recent = {"src"}) {
    std::vector<std::string> out;
    for (const auto& r : plan_follow_ups("src", parse(R"({"id":1})"), recent, tools, budget))
        out.push_back(r.tool);
    return out;
}

// A source tool linking to each of `targets` with the generic projection id → id.
ToolValueModels linked(std::vector<std::pair<std::string, ToolValueModel>> targets,
                       float probability = 0.5f) {
    ToolValueModels tools;
    auto& src = tools["src"];
    for (auto& [name, m] : targets) {
        src.follow_up.push_back(link(name, probability, "id", "id"));
        tools[name] = std::move(m);
    }
    return tools;
}

TEST(FollowUpPlanning, PredictionsNeedAModelALikelyLinkAndANewTool) {
    struct Case {
        const char* name;
        float probability;
        std::vector<std::string> recent;
        bool planned;
    };
    const Case cases[] = {
        {"below the floor", 0.29f, {"src"}, false},
        {"exactly the floor", 0.3f, {"src"}, true},
        {"target already called", 0.9f, {"a", "src"}, false},
        {"no recent call has a model", 0.9f, {"unknown"}, false},
    };
    for (const auto& c : cases) {
        auto tools = linked({{"a", model(ValueClass::critical, 1.0f)}}, c.probability);
        EXPECT_EQ(planned_tools(tools, 8000, c.recent).size(), c.planned ? 1u : 0u) << c.name;
    }
}

TEST(FollowUpPlanning, TheLinkOfTheLastCallIsTheOneProjected) {
    // "old" predicts "a" more strongly, but only the current tool's own link projects arguments.
    auto tools = linked({{"a", model(ValueClass::critical, 1.0f)}}, 0.6f);
    tools["old"].follow_up = {link("a", 0.8f)};
    auto plan = plan_follow_ups("src", parse(R"({"id":7})"), {"old", "src"}, tools, 8000);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(json::write(plan[0].arguments), R"({"id":7})");
    // A current tool without a link to the prediction plans nothing.
    tools["other"] = model(ValueClass::critical, 1.0f);
    EXPECT_TRUE(
        plan_follow_ups("other", parse(R"({"id":7})"), {"old", "other"}, tools, 8000).empty());
}

TEST(FollowUpPlanning, CostIsTypicalSizeInTokensAtLeastOne) {
    const std::pair<float, std::uint32_t> cases[] = {
        {2.0f, 512}, {1.0f, 256}, {0.0f, 1}, {-3.0f, 1}, {0.001f, 1}, {1e12f, 1073741823},
    };
    for (auto [kb, tokens] : cases) {
        CostModel cost;
        cost.typical_kb = kb;
        EXPECT_EQ(predicted_cost_tokens(cost), tokens) << kb;
    }
}

TEST(FollowUpPlanning, RanksByValuePerTokenWithinTheBudget) {
    // Scores 1/400, 1/700, 0.2/200: the first and the third fit in 1000 tokens.
    auto tools = linked({{"a", model(ValueClass::critical, 400 * 4 / 1024.0f)},
                         {"b", model(ValueClass::critical, 700 * 4 / 1024.0f)},
                         {"c", model(ValueClass::optional, 200 * 4 / 1024.0f)}});
    EXPECT_EQ(planned_tools(tools, 1000), (std::vector<std::string>{"a", "c"}));
    // Equal scores keep the names' order; audit-only comes first and is never charged.
    auto even = linked({{"z", model(ValueClass::critical, 1.0f)},
                        {"m", model(ValueClass::critical, 1.0f)},
                        {"q", model(ValueClass::audit_only, 50.0f)}});
    EXPECT_EQ(planned_tools(even, 8000), (std::vector<std::string>{"q", "m", "z"}));
    EXPECT_EQ(planned_tools(even, 0), (std::vector<std::string>{"q"}));
}

TEST(FollowUpPlanning, OnlyToolsThatMaySpeculateAreRequested) {
    struct Case {
        const char* name;
        SideEffectClass effect;
        std::optional<bool> speculate;
        bool planned;
    };
    const Case cases[] = {
        {"pure", SideEffectClass::pure, std::nullopt, true},
        {"read only", SideEffectClass::read_only, std::nullopt, true},
        {"mutates local", SideEffectClass::mutates_local, std::nullopt, false},
        {"indeterminate", SideEffectClass::indeterminate, std::nullopt, false},
        {"mutates, but allowed", SideEffectClass::mutates_local, true, true},
        {"pure, but refused", SideEffectClass::pure, false, false},
    };
    for (const auto& c : cases) {
        auto m = model(ValueClass::critical, 1.0f, c.effect);
        m.speculate = c.speculate;
        EXPECT_EQ(planned_tools(linked({{"a", m}}), 8000).size(), c.planned ? 1u : 0u) << c.name;
    }
    // A prediction without any model (not even "*") never runs.
    ToolValueModels tools;
    tools["src"].follow_up = {link("ghost", 0.9f, "id", "id")};
    EXPECT_TRUE(planned_tools(tools, 8000).empty());
}

TEST(FollowUpPlanning, HostToolRowsProjectTheirArguments) {
    struct Case {
        const char* current;
        const char* follow_up;
        const char* result;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"Glob",
         "Read",
         R"("a\n\n  b  \nc\nd\ne")",
         {R"({"file_path":"a"})", R"({"file_path":"b"})", R"({"file_path":"c"})"}},
        {"Glob", "Read", R"("same\nsame")", {R"({"file_path":"same"})", R"({"file_path":"same"})"}},
        {"Glob",
         "Grep",
         R"(["x",{"path":"y"},{"match_path":"z"},{"other":1}])",
         {R"({"file_path":"x"})", R"({"file_path":"y"})", R"({"file_path":"z"})"}},
        {"Grep",
         "Read",
         R"("docs/a.md:10:x\ndocs/a.md:12:y\r\ndocs/b.md:3:z")",
         {R"({"file_path":"docs/a.md"})", R"({"file_path":"docs/b.md"})"}},
        {"Grep",
         "Edit",
         R"([{"path":"p"},{"file":"f"},{"path":"p"},"s"])",
         {R"({"file_path":"p"})", R"({"file_path":"f"})"}},
        {"Grep", "Read", R"(" :x\n")", {}},
        {"WebSearch",
         "WebFetch",
         R"({"results":[{"title":"t"},{"url":"u1"},{"url":"u2"}]})",
         {R"({"url":"u1"})"}},
        {"WebSearch", "WebFetch", R"([{"url":"u3"}])", {R"({"url":"u3"})"}},
        // The paths the agent host passes come as one text: a search row reads none of it.
        {"WebSearch", "WebFetch", R"("https://x")", {}},
        {"Glob", "Read", "42", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& v : project_follow_up_arguments(c.current, c.follow_up,
                                                         link(c.follow_up, 0.5f), parse(c.result)))
            got.push_back(json::write(v));
        EXPECT_EQ(got, c.arguments) << c.current << " -> " << c.follow_up << " " << c.result;
    }
    // The link's projection_arg names the argument.
    auto renamed = project_follow_up_arguments("Glob", "Read", link("Read", 0.5f, {}, "path"),
                                               parse(R"("a")"));
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(json::write(renamed[0]), R"({"path":"a"})");
}

TEST(FollowUpPlanning, OtherPairsNeedBothProjectionKeys) {
    const json::Value result = parse(R"({"items":[{"id":1},{"id":"two",
        "more":{"id":[3]}},{"id":4}]})");
    auto both = project_follow_up_arguments("a", "b", link("b", 0.5f, "id", "key"), result);
    std::vector<std::string> got;
    for (const auto& v : both)
        got.push_back(json::write(v));
    EXPECT_EQ(got,
              (std::vector<std::string>{R"({"key":1})", R"({"key":"two"})", R"({"key":[3]})"}));
    EXPECT_TRUE(project_follow_up_arguments("a", "b", link("b", 0.5f, "id"), result).empty());
    EXPECT_TRUE(project_follow_up_arguments("a", "b", link("b", 0.5f, {}, "key"), result).empty());
    EXPECT_TRUE(project_follow_up_arguments("a", "b", link("b", 0.5f, "id", "key"),
                                            json::Value("{\"id\":1}"))
                    .empty());
}

TEST(FollowUpPlanning, RateLimitHostOfTheUrlElseTheModel) {
    ToolValueModel with_host;
    with_host.rate_limit_host = "fallback";
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"https://user:pw@Example.com:8443/path?q", "Example.com"},
        {"http://[::1]:8080/x", "[::1]"},
        {"http://[::1", "fallback"},
        {"https://host.test#frag", "host.test"},
        {"https://a@b@c.test/", "c.test"},
        {"no-scheme.test/x", "fallback"},
        {"https:///path", "fallback"},
    };
    for (const auto& [url, host] : cases) {
        json::Value arguments = json_object_with_entry("url", json::Value(url));
        EXPECT_EQ(rate_limit_host_of(arguments, &with_host), host) << url;
    }
    EXPECT_EQ(rate_limit_host_of(parse(R"({"url":7})"), &with_host), "fallback");
    EXPECT_EQ(rate_limit_host_of(parse(R"({"file_path":"a"})"), nullptr), std::nullopt);
}

TEST(FollowUpPlanning, HostToolModelsPlanReadsAfterAGlob) {
    ToolValueModels tools;
    add_default_tool_value_models(tools);
    // Glob predicts Read (0.32) and itself (0.41, but Glob was just called) and Grep (0.13, too
    // unlikely); Read is pure, so the first three paths are read.
    auto plan =
        plan_follow_ups("Glob", json::Value("a.txt\nb.txt\nc.txt\nd.txt"), {"Glob"}, tools, 8000);
    ASSERT_EQ(plan.size(), 3u);
    for (std::size_t i = 0; i < plan.size(); ++i) {
        EXPECT_EQ(plan[i].tool, "Read");
        EXPECT_EQ(plan[i].predicted_cost_tokens, 640u);
        EXPECT_EQ(plan[i].rate_limit_host, std::nullopt);
    }
    EXPECT_EQ(json::write(plan[2].arguments), R"({"file_path":"c.txt"})");
    // With Read among the recent calls it is not predicted again.
    EXPECT_TRUE(
        plan_follow_ups("Glob", json::Value("a.txt"), {"Read", "Glob"}, tools, 8000).empty());
    // WebSearch → WebFetch counts the fetch against the URL's host.
    auto fetch =
        plan_follow_ups("WebSearch", parse(R"({"results":[{"url":"https://docs.test/a"}]})"),
                        {"WebSearch"}, tools, 8000);
    ASSERT_EQ(fetch.size(), 1u);
    EXPECT_EQ(fetch[0].rate_limit_host, "docs.test");
}

} // namespace
} // namespace follow_up_test
} // namespace tavrel::pipeline
