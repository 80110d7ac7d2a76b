// What the MCP server asks of the session's response pipeline: compaction, the step before a
// call (file invalidation, the fail-fast gate) and the pass over a finished call's result.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json.hpp"
#include "core/answer_cap.hpp"
#include "core/pending.hpp"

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
    // The most of one result the asking agent hands its model whole; none when not known. A text
    // over it reaches the model cut or replaced, so no later reference may stand for it.
    std::optional<core::AnswerCap> answer_cap = std::nullopt;
    // Long arguments' JSON text as the client wrote it, with `arguments` holding only the
    // members read of them (`chunk` and the file paths); empty when `arguments` holds them whole.
    // A call is told from another by this text's compact form, as by the whole value's.
    std::string_view arguments_text;
};

// A call the fail-fast rule stops: the text the agent gets instead, and the counting of the saved
// call, which waits for that text to be delivered.
struct CallRefusal {
    std::string text;
    core::PendingEffects effects;
};

// What the MCP server asks of the session's pipeline. The defaults do nothing, so a stand-in
// need only say what it counts. What a call leaves in the session (cache entries, counts, the
// recent tool names) is handed back as effects that the server commits once the call's answer
// is written, and drops when it is not: nothing the agent never received is referred to or
// counted.
class SessionPipeline {
  public:
    virtual ~SessionPipeline() = default;
    // The host's compaction signal: empties the de-duplication cache, starts the next partition.
    virtual void advance_partition() = 0;
    // Writes out what the session has recorded, for a process that ends without destroying it.
    virtual void finish_records() {}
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
    // file's cached responses stale (at once: the edit happened, whatever becomes of the call),
    // then the fail-fast rule may refuse the call. The refusal, or nothing when the call goes
    // ahead.
    virtual std::optional<CallRefusal> before_call(const CallPass& call) {
        note_host_edit(call);
        if (auto text = fail_fast_refusal(call.tool_name, call.arguments))
            return CallRefusal{std::move(*text), {}};
        return std::nullopt;
    }
    // After a successful call (no error flag): its text items, in order, through the pipeline.
    // Only a reference replaces an item's text. What the pass records waits in the effects.
    [[nodiscard]] virtual core::PendingEffects pass_result(const CallPass& call,
                                                           std::vector<std::string>& texts) {
        (void)call;
        (void)texts;
        return {};
    }

  protected:
    void note_host_edit(const CallPass& call) {
        const std::string_view tool = call.tool_name;
        if (call.file_path &&
            (tool == "Edit" || tool == "Write" || tool == "MultiEdit" || tool == "NotebookEdit"))
            invalidate_file(*call.file_path);
    }
};

} // namespace tavrel::pipeline
