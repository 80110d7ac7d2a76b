// The dispatcher: the arm of every row of the tool table, found by the tool's exact name.
#include "executor/executor.hpp"

#include "catalog/catalog.hpp"
#include "codec/utf8.hpp"
#include "core/error.hpp"
#include "executor/arms.hpp"
#include "executor/params.hpp"

namespace tavrel::executor {
namespace {

using Arm = ArmResult (*)(JsonArguments, const core::Provider&);
using CacheArm = ArmResult (*)(JsonArguments, const core::Provider&, assets::CallCache*);
using MeetingArm = core::AsyncResult<ToolOutput> (*)(JsonArguments,
                                                     const core::MeetingNotesProvider&);
using MessengerArm = core::AsyncResult<ToolOutput> (*)(JsonArguments,
                                                       const core::MessengerProvider&);

// Who answers a tool and the arm that does: exactly one of the four is set.
struct Handler {
    Arm arm = nullptr;
    // An arm that reads or changes the attachment cache.
    CacheArm cache_arm = nullptr;
    MeetingArm meeting_arm = nullptr;
    MessengerArm messenger_arm = nullptr;
};

// The words of the table's handler column. A row writes `provider(arm_get_issues)`, a call of one
// of these with the arm's own name, so a search for an arm finds its row and the compiler checks
// the arm's type against who answers it.
namespace answered_by {
constexpr Handler provider(Arm arm) {
    return {.arm = arm};
}
constexpr Handler provider_cache(CacheArm arm) {
    return {.cache_arm = arm};
}
constexpr Handler meeting(MeetingArm arm) {
    return {.meeting_arm = arm};
}
constexpr Handler messenger(MessengerArm arm) {
    return {.messenger_arm = arm};
}
} // namespace answered_by

// One row of the tool table.
struct Entry {
    std::string_view name;
    Handler handler;
    // The arm answers for the issue tracker or code host, with the attachment cache or without.
    [[nodiscard]] bool on_provider() const {
        return handler.arm != nullptr || handler.cache_arm != nullptr;
    }
};

#define TAVREL_TOOL(tool, category, kind, access, trim, handler, ...) {#tool, answered_by::handler},
constexpr Entry k_tools[] = {
#include "core/tool_table.inc"
};
#undef TAVREL_TOOL

// Exact bytes only: no trimming, case folding or prefix stripping.
const Entry* find_tool(std::string_view name) {
    for (const auto& entry : k_tools) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

// The answer to a name outside a handler's rows; the text is copied into the coroutine.
core::AsyncResult<ToolOutput> unknown(std::string text) {
    co_return core::fail(core::CoreError::not_found(std::move(text)));
}

} // namespace

core::AsyncResult<ToolOutput> execute_tool(std::string_view name, JsonArguments arguments,
                                           const core::Provider& provider,
                                           assets::CallCache* assets) {
    const Entry* entry = find_tool(name);
    if (entry == nullptr || !entry->on_provider()) {
        // A slip of the agent's is answered with the tool it was most likely meant for (a name
        // far longer than any tool's is compared with none: the codec's own bound); a tool that
        // other code answers is no slip. The name is quoted by its start and size, as the log
        // quotes it: a peer's megabytes are not copied into the answer.
        const std::string nearest =
            catalog::is_builtin_tool_name(name) ? std::string() : catalog::nearest_tool(name);
        co_return core::fail(
            core::CoreError::not_found("unknown tool: " + codec::utf8::excerpt(name) + nearest));
    }
    if (entry->handler.cache_arm != nullptr)
        co_return co_await entry->handler.cache_arm(arguments, provider, assets);
    co_return co_await entry->handler.arm(arguments, provider);
}

core::AsyncResult<ToolOutput> execute_meeting_tool(std::string_view name, JsonArguments arguments,
                                                   const core::MeetingNotesProvider& provider) {
    const Entry* entry = find_tool(name);
    if (entry != nullptr && entry->handler.meeting_arm != nullptr)
        return entry->handler.meeting_arm(arguments, provider);
    return unknown("unknown meeting tool: " + codec::utf8::excerpt(name));
}

core::AsyncResult<ToolOutput> execute_messenger_tool(std::string_view name, JsonArguments arguments,
                                                     const core::MessengerProvider& provider) {
    const Entry* entry = find_tool(name);
    if (entry != nullptr && entry->handler.messenger_arm != nullptr)
        return entry->handler.messenger_arm(arguments, provider);
    return unknown("unknown messenger tool: " + codec::utf8::excerpt(name));
}

bool uses_attachment_cache(std::string_view name) {
    const Entry* entry = find_tool(name);
    return entry != nullptr && entry->handler.cache_arm != nullptr;
}

bool is_dispatch_tool(std::string_view name) {
    const Entry* entry = find_tool(name);
    return entry != nullptr && entry->on_provider();
}

std::optional<std::uint64_t> requested_chunk(const codec::json::Value& arguments) {
    auto chunk = read_chunk(arguments);
    if (!chunk)
        return std::nullopt;
    return *chunk;
}

} // namespace tavrel::executor
