// Driving execute_tool in tests: JSON arguments from text, one call run to its end, records.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "answer/issue_document.hpp"
#include "codec/json.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "core/listing.hpp"
#include "executor/executor.hpp"
#include "executor/json_render.hpp"
#include "support/fake_providers.hpp"

namespace tavrel::testing {

inline codec::json::Value json_of(std::string_view text) {
    auto v = codec::json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? std::move(*v) : codec::json::Value();
}

inline core::Result<executor::ToolOutput> dispatch(std::string_view tool, std::string_view args,
                                                   const core::Provider& provider) {
    const codec::json::Value value = json_of(args);
    return run_sync(executor::execute_tool(tool, value, provider));
}

// A provider's list of `items`, without paging.
template <class T> core::ProviderResult<T> list_of(std::vector<T> items) {
    core::ProviderResult<T> list;
    list.items = std::move(items);
    return list;
}

// The display text of a failed call, or "ok".
inline std::string error_text(const core::Result<executor::ToolOutput>& result) {
    return result ? std::string("ok") : result.error().to_string();
}

// The text of a ToolOutput::Text answer, the epics' JSON array, or the document of get_issue's
// enlarged issue as it reads whole; else a note of what came instead.
inline std::string text_of(const core::Result<executor::ToolOutput>& result) {
    if (!result)
        return "error: " + result.error().to_string();
    if (const auto* text = result->get_if<executor::ToolOutput::Text>())
        return text->text;
    if (const auto* epics = result->get_if<executor::ToolOutput::Epics>())
        return executor::render_epics_json(epics->items);
    if (const auto* issue = result->get_if<executor::ToolOutput::IssueDocument>();
        issue != nullptr && issue->enlarged())
        return answer::render_issue_document(*issue);
    return std::string("not text, tag ") + std::to_string(result->tag());
}

// Each case's arguments (`args`, JSON text) are refused by `arm` with exactly `message` and the
// error `kind`, before any provider operation.
template <class Arm, class Cases>
void expect_refused(const Arm& arm, const Cases& cases,
                    core::CoreError::Kind kind = core::CoreError::Kind::InvalidData) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        FakeProvider provider;
        auto out = run_sync(arm(json_of(c.args), provider));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind(), kind);
        EXPECT_EQ(out.error().message(), c.message);
        EXPECT_TRUE(provider.script.calls().empty());
    }
}

inline core::Issue make_issue(std::string key, std::vector<std::string> labels = {}) {
    core::Issue issue;
    issue.key = std::move(key);
    issue.title = "Title of " + issue.key;
    issue.state = "open";
    issue.source = "fake";
    issue.labels = std::move(labels);
    return issue;
}

// The input the last create_issue call handed the provider, as create_issue and create_epic send
// it.
inline const core::CreateIssueInput& created_input(const FakeProvider& provider) {
    return provider.script.arg<core::CreateIssueInput>("create_issue");
}

} // namespace tavrel::testing
