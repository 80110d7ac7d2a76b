// The layered pipeline: which layer answers, what enters and leaves the cache, how the adaptive
// configuration steers it, and which responses may be referred to.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "pipeline/layered_pipeline.hpp"

namespace tavrel::pipeline {
namespace layered_pipeline_test {
namespace {

// Texts are counted at four bytes a token, so that the expected counts can be worked out here.
AdaptiveConfig test_config() {
    AdaptiveConfig config;
    TokenizerProfile four;
    four.chars_per_token = 4.0f;
    config.profiles.tokenizer.variants = {{"four", four}};
    config.profiles.tokenizer.active = "four";
    return config;
}

class Session {
  public:
    explicit Session(AdaptiveConfig config = test_config(), bool with_host_models = true) {
        if (with_host_models)
            add_default_tool_value_models(config.tools);
        m_pipeline = std::make_unique<LayeredPipeline>("mcp_1", std::move(config));
    }

    ProcessedResponse call(std::string_view tool, std::string_view body,
                           std::optional<std::string_view> path = std::nullopt,
                           bool prefetched = false) {
        m_ids.push_back("call-" + std::to_string(m_ids.size()));
        PipelineInput input;
        input.tool_name = tool;
        input.body = body;
        input.tool_call_id = m_ids.back();
        input.file_path = path;
        input.enricher_prefetched = prefetched;
        if (!m_in_passes)
            return m_pipeline->process(input);
        PendingPass pass;
        ProcessedResponse out = m_pipeline->process(input, PipelineDepth::all_layers, &pass);
        m_pipeline->commit(pass);
        return out;
    }

    // Every later call is processed as a server's answer is, in a pass of its own that is
    // committed as soon as it is made.
    void in_passes() { m_in_passes = true; }

    // The reference id of the n-th call (from 0).
    std::string ref_of(std::size_t n) const { return short_sha256_hex(m_ids.at(n)); }
    LayeredPipeline& pipeline() { return *m_pipeline; }

  private:
    std::unique_ptr<LayeredPipeline> m_pipeline;
    std::vector<std::string> m_ids;
    bool m_in_passes = false;
};

std::string text_of(std::size_t bytes, char fill = 'x') {
    return std::string(bytes, fill);
}

// The reference to the answer of `call` (a tool and its arguments as references name them).
std::string exact_ref(const std::string& id, const std::string& call) {
    return "> [ref: " + id + ", byte-identical to " + call + "; " + std::string(k_ref_recovery) +
           "]";
}

// A JSON object of more than 500 bytes with the given state.
std::string issue_json(std::string_view state, std::string_view labels = R"(["bug"])") {
    return R"({"key":"gh#1","state":")" + std::string(state) + R"(","labels":)" +
           std::string(labels) + R"(,"description":")" + text_of(500, 'd') + "\"}";
}

TEST(LayeredPipeline, ShortBodiesPassUnstored) {
    Session s;
    const std::string short_body = text_of(199);
    for (int i = 0; i < 2; ++i) {
        ProcessedResponse out = s.call("get_issue", short_body);
        EXPECT_EQ(out.layer, LayerUsed::L3);
        EXPECT_EQ(out.text, short_body);
        EXPECT_EQ(out.tokens_final, 50u);
        EXPECT_EQ(out.tokens_saved, 0);
    }
    EXPECT_EQ(s.pipeline().cache().size(), 0u);
    // 200 bytes go through every layer: stored, then referred to.
    EXPECT_EQ(s.call("get_issue", text_of(200)).layer, LayerUsed::L3);
    ProcessedResponse again = s.call("get_issue", text_of(200));
    EXPECT_EQ(again.layer, LayerUsed::L0);
    EXPECT_EQ(again.text, exact_ref(s.ref_of(2), "get_issue {}"));
    EXPECT_EQ(again.template_id, "hint_exact");
    EXPECT_EQ(again.tokens_final, (again.text.size() + 3) / 4);
    EXPECT_EQ(again.tokens_saved, 50 - static_cast<std::int64_t>(again.tokens_final));
    EXPECT_EQ(s.pipeline().call_count(), 4u);
}

TEST(LayeredPipeline, ThresholdsOfZeroAndOne) {
    AdaptiveConfig zero = test_config();
    zero.dedup.min_body_chars = 0;
    Session s(zero);
    EXPECT_EQ(s.call("t", "").layer, LayerUsed::L3);
    EXPECT_EQ(s.call("t", "").layer, LayerUsed::L3);
    EXPECT_EQ(s.pipeline().cache().size(), 0u);
    s.call("t", "a");
    ProcessedResponse repeat = s.call("t", "a");
    EXPECT_EQ(repeat.layer, LayerUsed::L0);
    // A reference dearer than the body is sent all the same.
    EXPECT_EQ(repeat.tokens_saved, 1 - static_cast<std::int64_t>((repeat.text.size() + 3) / 4));
}

TEST(LayeredPipeline, RepeatsAcrossToolsAndTheDedupSwitches) {
    AdaptiveConfig config = test_config();
    config.endpoint_overrides["quiet"].dedup_enabled = false;
    config.endpoint_overrides["loud"].dedup_enabled = true;
    config.dedup.enabled_per_endpoint["loud"] = false;
    config.dedup.enabled_per_endpoint["off"] = false;
    Session s(config);
    const std::string body = text_of(300);
    s.call("quiet", body);
    // The switched-off tool is never answered with a reference, but its response is stored.
    EXPECT_EQ(s.call("quiet", body).layer, LayerUsed::L3);
    EXPECT_EQ(s.call("off", body).layer, LayerUsed::L3);
    ProcessedResponse other = s.call("any_tool", body);
    EXPECT_EQ(other.layer, LayerUsed::L0);
    EXPECT_EQ(other.text, exact_ref(s.ref_of(0), "quiet {}"));
    // The override's switch wins over the per-endpoint map.
    EXPECT_EQ(s.call("loud", body).layer, LayerUsed::L0);
}

TEST(LayeredPipeline, OverridesByExactNameAndTheirThreshold) {
    AdaptiveConfig config = test_config();
    config.endpoint_overrides["special"].min_body_chars = 100;
    config.endpoint_overrides["Quiet"].dedup_enabled = false;
    Session s(config);
    const std::string body = text_of(150);
    s.call("special", body);
    EXPECT_EQ(s.call("special", body).layer, LayerUsed::L0);
    // The same body from a tool without the override is too short to be looked at.
    EXPECT_EQ(s.call("plain", body).layer, LayerUsed::L3);
    // An override whose name differs in case does not apply.
    s.call("plain", text_of(300));
    EXPECT_EQ(s.call("quiet", text_of(300)).layer, LayerUsed::L0);
}

TEST(LayeredPipeline, CapacityIsTheLargestLruSize) {
    AdaptiveConfig config = test_config();
    config.dedup.lru_size = 0;
    EXPECT_EQ(dedup_capacity(config), 1u);
    config.dedup.lru_size = 3;
    config.endpoint_overrides["big"].lru_size = 50;
    config.endpoint_overrides["small"].lru_size = 2;
    EXPECT_EQ(dedup_capacity(config), 50u);
    Session s(config);
    EXPECT_EQ(s.pipeline().cache().capacity(), 50u);
}

TEST(LayeredPipeline, HostToolsClassesAndFiles) {
    Session s;
    const std::string body = text_of(300, 'r');
    s.call("Read", body, "a.txt");
    EXPECT_TRUE(s.pipeline().cache().entries().back().file_path_hash);
    // An edit of the file drops its read responses first (and, by its default model, every
    // Read and Grep response); the same text read again is stored anew.
    s.call("Edit", text_of(300, 'e'), "a.txt");
    ProcessedResponse reread = s.call("Read", body, "a.txt");
    EXPECT_EQ(reread.layer, LayerUsed::L3);
    // Lower-case and upstream names are other tools: no path hash, nothing invalidated.
    s.call("read", text_of(300, 'l'), "b.txt");
    EXPECT_FALSE(s.pipeline().cache().entries().back().file_path_hash);
    s.call("edit", text_of(300, 'm'), "a.txt");
    EXPECT_EQ(s.call("Read", body, "a.txt").layer, LayerUsed::L0);
}

TEST(LayeredPipeline, EditDropsEveryReadAndGrepByItsModel) {
    Session s;
    s.call("Read", text_of(300, 'a'), "a.txt");
    s.call("Grep", text_of(300, 'g'), "a.txt");
    s.call("Read", text_of(300, 'b'), "b.txt");
    s.call("Edit", text_of(300, 'e'), "c.txt");
    for (const auto& e : s.pipeline().cache().entries())
        EXPECT_EQ(e.tool_name, "Edit");
}

TEST(LayeredPipeline, AToolModelInvalidatesTheToolsItNames) {
    AdaptiveConfig config = test_config();
    config.tools["update_issue"].invalidates = {"get_issue"};
    config.tools["self"].invalidates = {"self"};
    Session s(config);
    const std::string issue = text_of(300, 'i');
    s.call("get_issue", issue);
    s.call("update_issue", text_of(300, 'u'));
    EXPECT_EQ(s.call("get_issue", issue).layer, LayerUsed::L3);
    // A tool naming itself drops its own new entry too.
    s.call("self", text_of(300, 's'));
    EXPECT_EQ(s.call("self", text_of(300, 's')).layer, LayerUsed::L3);
}

TEST(LayeredPipeline, CompactionEmptiesTheCache) {
    Session s;
    const std::string body = text_of(300);
    s.call("t", body);
    s.pipeline().advance_partition();
    EXPECT_EQ(s.pipeline().context_partition(), 1u);
    EXPECT_EQ(s.call("t", body).layer, LayerUsed::L3);
    EXPECT_EQ(s.call("t", body).layer, LayerUsed::L0);
}

TEST(LayeredPipeline, TemplatesByOverrideThenByMapWhenActive) {
    const std::string table = "| name | state |\n|------|-------|\n" +
                              std::string("| some long name here | open |\n") +
                              "| another long name | closed |\n| third long name | open |\n" +
                              "| fourth name in table | open |\n| fifth one | open |\n" +
                              "| sixth row of the table | closed |\n";
    ASSERT_GE(table.size(), 200u);
    struct Case {
        const char* name;
        std::optional<std::string> override_id;
        std::optional<std::string> map_id;
        std::vector<std::string> active;
        LayerUsed layer;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"override wins",
         "csv_from_md",
         "mr_diff_fence",
         {"csv_from_md", "mr_diff_fence"},
         LayerUsed::L1,
         "csv_from_md"},
        {"map entry", std::nullopt, "csv_from_md", default_template_ids(), LayerUsed::L1,
         "csv_from_md"},
        {"not active: the encoder runs",
         std::nullopt,
         "csv_from_md",
         {},
         LayerUsed::L2,
         "csv_from_md"},
        {"unknown id: the encoder runs",
         "no_such",
         std::nullopt,
         {"no_such"},
         LayerUsed::L2,
         "csv_from_md"},
        {"a template that does not fit",
         "mr_diff_fence",
         std::nullopt,
         {"mr_diff_fence"},
         LayerUsed::L2,
         "csv_from_md"},
    };
    for (const Case& c : cases) {
        AdaptiveConfig config = test_config();
        if (c.override_id)
            config.endpoint_overrides["tbl"].template_id = c.override_id;
        if (c.map_id)
            config.templates.endpoint_overrides["tbl"] = *c.map_id;
        config.templates.active = c.active;
        Session s(config);
        ProcessedResponse out = s.call("tbl", table);
        EXPECT_EQ(out.layer, c.layer) << c.name;
        EXPECT_EQ(out.template_id, c.id) << c.name;
        EXPECT_TRUE(out.text.starts_with("name,state\n")) << c.name;
        EXPECT_GT(out.tokens_saved, 0) << c.name;
    }
}

TEST(LayeredPipeline, ALayerMustSaveATokenToAnswer) {
    // The compact form is shorter in bytes but costs the same number of tokens.
    AdaptiveConfig config = test_config();
    config.mckp.formats_enabled = {"json_compact"};
    Session s(config);
    std::string body = R"({"a":")" + text_of(250) + R"(","b":[1]})";
    std::string padded = body;
    padded.insert(padded.size() - 1, " ");
    ASSERT_EQ((padded.size() + 3) / 4, (body.size() + 3) / 4);
    ProcessedResponse out = s.call("t", padded);
    EXPECT_EQ(out.layer, LayerUsed::L3);
    EXPECT_EQ(out.text, padded);
    // Enough white space to save a token: the encoder answers.
    std::string roomy = body;
    roomy.insert(roomy.size() - 1, std::string(8, ' '));
    ProcessedResponse encoded = s.call("t", roomy);
    EXPECT_EQ(encoded.layer, LayerUsed::L2);
    EXPECT_EQ(encoded.template_id, "json_compact");
    EXPECT_EQ(encoded.text, body);
}

TEST(LayeredPipeline, NearReferencesNeedTheSwitchAndAJsonObject) {
    AdaptiveConfig config = test_config();
    config.dedup.near_ref_enabled = true;
    Session s(config);
    s.call("get_issue", issue_json("open"));
    ProcessedResponse near = s.call("get_issue", issue_json("closed"));
    EXPECT_EQ(near.layer, LayerUsed::L0);
    EXPECT_EQ(near.template_id, "hint_near");
    EXPECT_EQ(near.text, "> [near-ref: " + s.ref_of(0) +
                             ", like get_issue {}, state: \"open\"\xE2\x86\x92\"closed\"; " +
                             std::string(k_ref_recovery) + "]");
    // A change inside a list is no near reference: the whole new text goes out.
    ProcessedResponse changed = s.call("get_issue", issue_json("open", R"(["bug","ui"])"));
    EXPECT_NE(changed.layer, LayerUsed::L0);

    Session off; // near references off by default
    off.call("get_issue", issue_json("open"));
    EXPECT_NE(off.call("get_issue", issue_json("closed")).layer, LayerUsed::L0);
}

// The agent was only shown the reference, not the body it stood for: a later identical body
// must not be answered with a reference to it, and its copy that was never shown gives way to the
// later one, whether the answers are committed as they are made or once delivered.
TEST(LayeredPipeline, AReferenceIsNeverItselfReferredTo) {
    for (const bool in_passes : {false, true}) {
        SCOPED_TRACE(in_passes ? "in passes" : "at once");
        AdaptiveConfig config = test_config();
        config.dedup.near_ref_enabled = true;
        Session s(config);
        if (in_passes)
            s.in_passes();
        s.call("get_issue", issue_json("open"));
        ASSERT_EQ(s.call("get_issue", issue_json("closed")).template_id, "hint_near");
        ProcessedResponse again = s.call("get_issue", issue_json("closed"));
        EXPECT_EQ(again.layer, LayerUsed::L0);
        EXPECT_EQ(again.text, "> [near-ref: " + s.ref_of(0) +
                                  ", like get_issue {}, state: \"open\"\xE2\x86\x92\"closed\"; " +
                                  std::string(k_ref_recovery) + "]");
        EXPECT_EQ(again.text.find(s.ref_of(1)), std::string::npos);
        std::vector<std::string> kept;
        for (const DedupEntry& entry : s.pipeline().cache().entries())
            kept.push_back(entry.ref_id);
        EXPECT_EQ(kept, (std::vector<std::string>{s.ref_of(0), s.ref_of(2)}));
    }
}

// A prefetched body is cached but nobody has seen it: the first real call that returns it
// gets the whole text, and only then is it referred to, by that call's id.
TEST(LayeredPipeline, APrefetchedBodyBecomesATargetOnceDelivered) {
    Session s;
    const std::string body = text_of(400, 'p');
    ProcessedResponse prefetched = s.call("Read", body, "a.txt", /*prefetched=*/true);
    EXPECT_NE(prefetched.layer, LayerUsed::L0);
    ProcessedResponse first = s.call("Read", body, "a.txt");
    EXPECT_EQ(first.layer, LayerUsed::L3);
    EXPECT_EQ(first.text, body);
    ProcessedResponse second = s.call("Read", body, "a.txt");
    EXPECT_EQ(second.text, exact_ref(s.ref_of(1), "Read {}"));
    // The delivered copy took the prefetched one's place.
    EXPECT_EQ(s.pipeline().cache().size(), 1u);
}

TEST(LayeredPipeline, AReferencesOnlyPassSkipsTheOtherLayers) {
    Session s;
    const std::string table = "| a | b |\n|---|---|\n" + std::string(30, '|') + "\n" +
                              "| 1 | 2 |\n| 3 | 4 |\n" + text_of(200);
    PipelineInput input;
    input.tool_name = "t";
    input.tool_call_id = "one";
    input.body = table;
    ProcessedResponse first = s.pipeline().process(input, PipelineDepth::references);
    EXPECT_EQ(first.layer, LayerUsed::L3);
    EXPECT_TRUE(first.text.empty());
    input.tool_call_id = "two";
    ProcessedResponse second = s.pipeline().process(input, PipelineDepth::references);
    EXPECT_EQ(second.layer, LayerUsed::L0);
    EXPECT_EQ(second.text, exact_ref(short_sha256_hex("one"), "t {}"));
    EXPECT_GT(second.tokens_saved, 0);
}

// A reference names the earlier call by its tool and arguments, not the later one that repeats
// its answer, and says how to see the text again.
TEST(LayeredPipeline, AReferenceNamesTheEarlierCallAndItsArguments) {
    Session s;
    const std::string body = text_of(400, 'b');
    const auto earlier = codec::json::parse(R"({"key":"gh#7","includeComments":false})");
    const auto later = codec::json::parse(R"({"key":"gh#7"})");
    PipelineInput input;
    input.tool_name = "get_issue";
    input.tool_call_id = "first";
    input.arguments = &*earlier;
    input.body = body;
    EXPECT_EQ(s.pipeline().process(input).layer, LayerUsed::L3);
    input.tool_name = "get_issue_again";
    input.tool_call_id = "second";
    input.arguments = &*later;
    EXPECT_EQ(s.pipeline().process(input).text,
              "> [ref: " + short_sha256_hex("first") +
                  R"(, byte-identical to get_issue {"key":"gh#7","includeComments":false}; )" +
                  "to get it in full, call compact_pipeline_cache and repeat this call]");
}

TEST(DefaultToolValueModels, SeventeenHostToolsConfiguredOnesWin) {
    const ToolValueModels defaults = default_tool_value_models();
    EXPECT_EQ(defaults.size(), 17u);
    EXPECT_EQ(defaults.at("Edit").invalidates, (std::vector<std::string>{"Read", "Grep"}));
    EXPECT_EQ(defaults.at("Write").invalidates, (std::vector<std::string>{"Read", "Grep", "Glob"}));
    EXPECT_EQ(defaults.at("NotebookEdit").invalidates, std::vector<std::string>{"Read"});
    EXPECT_EQ(defaults.at("ToolSearch").fail_fast_after_n, 2u);
    EXPECT_EQ(defaults.at("ToolSearch").cost_model.typical_kb, 0.0f);
    EXPECT_EQ(defaults.at("WebSearch").field_groups.at("nice_to_have").default_include, false);
    EXPECT_EQ(defaults.at("Grep").follow_up.at(0).projection, "path");
    EXPECT_EQ(defaults.at("TodoWrite").value_class, ValueClass::audit_only);

    ToolValueModels tools;
    tools["Read"].speculate = true;
    tools["read"] = ToolValueModel{};
    tools["*"] = ToolValueModel{};
    add_default_tool_value_models(tools);
    EXPECT_EQ(tools.size(), 19u);
    EXPECT_EQ(tools.at("Read").speculate, true);
    EXPECT_TRUE(tools.at("Read").follow_up.empty());
    EXPECT_EQ(lookup_tool_value_model(tools, "Grep"), &tools.at("Grep"));
    EXPECT_EQ(lookup_tool_value_model(tools, "other"), &tools.at("*"));
}

} // namespace
} // namespace layered_pipeline_test
} // namespace tavrel::pipeline
