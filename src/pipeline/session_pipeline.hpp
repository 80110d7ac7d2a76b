// What the MCP server asks of the session's response pipeline: compaction, the step before a
// call (file invalidation, the fail-fast gate) and the pass over a finished call's result.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json.hpp"

namespace tavrel::pipeline {

// One finished tools/call, as its post-execution pass sees it.
struct CallPass {
    // The request id as text: a string id itself, a number n as "req_n", null as "req_null".
    std::string_view call_id;
    // As called, an upstream prefix included.
    std::string_view tool_name;
    // The call's arguments; nullptr when it had none.
    const codec::json::Value* arguments = nullptr;
    // The first of the arguments `file_path`, `path`, `notebook_path` that is a string.
    std::optional<std::string_view> file_path;
};

// What the MCP server asks of the session's pipeline. The defaults do nothing, so a stand-in
// need only say what it counts.
class SessionPipeline {
  public:
    virtual ~SessionPipeline() = default;
    // The host's compaction signal: empties the de-duplication cache, starts the next partition.
    virtual void advance_partition() = 0;
    // The agent changed this file itself: its cached read responses are stale.
    virtual void invalidate_file(std::string_view path) = 0;
    // compact_pipeline_cache: a compaction, after which refused calls are tried again.
    virtual void compact() { advance_partition(); }
    // Before routing: the refusal text when the fail-fast rule refuses this call, else nothing.
    virtual std::optional<std::string> fail_fast_refusal(std::string_view tool_name,
                                                         const codec::json::Value* arguments) {
        (void)tool_name;
        (void)arguments;
        return std::nullopt;
    }
    // The step before a call is routed: an edit the agent made with its own file tools makes the
    // file's cached responses stale, then the fail-fast rule may refuse the call. The refusal
    // text, or nothing when the call goes ahead.
    virtual std::optional<std::string> before_call(const CallPass& call) {
        const std::string_view tool = call.tool_name;
        if (call.file_path &&
            (tool == "Edit" || tool == "Write" || tool == "MultiEdit" || tool == "NotebookEdit"))
            invalidate_file(*call.file_path);
        return fail_fast_refusal(tool, call.arguments);
    }
    // After a successful call (no error flag): its text items, in order, through the pipeline.
    // Only a reference replaces an item's text.
    virtual void pass_result(const CallPass& call, std::vector<std::string>& texts) {
        (void)call;
        (void)texts;
    }
};

} // namespace tavrel::pipeline
