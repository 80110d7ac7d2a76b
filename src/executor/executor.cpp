// The dispatcher: the arm of every row of the tool table, found by the tool's exact name.
#include "executor/executor.hpp"

#include "catalog/catalog.hpp"
#include "codec/similar.hpp"
#include "codec/utf8.hpp"
#include "core/error.hpp"
#include "executor/arms.hpp"
#include "executor/params.hpp"

namespace tavrel::executor {
namespace {

using Arm = ArmResult (*)(const JsonArguments&, const core::Provider&, assets::CallCache*);

using MeetingArm = core::AsyncResult<ToolOutput> (*)(const codec::json::Value&,
                                                     const core::MeetingNotesProvider&);
using MessengerArm = core::AsyncResult<ToolOutput> (*)(const codec::json::Value&,
                                                       const core::MessengerProvider&);

// One row of the tool table: the arm of the row's handler, and null for the other handlers.
struct Entry {
    std::string_view name;
    Arm arm = nullptr;
    // The arm reads or changes the attachment cache.
    bool uses_cache = false;
    MeetingArm meeting_arm = nullptr;
    MessengerArm messenger_arm = nullptr;
};

// Most arms use no cache; this gives them the table's shape.
template <ArmResult (*F)(const JsonArguments&, const core::Provider&)>
ArmResult without_cache(const JsonArguments& args, const core::Provider& provider,
                        assets::CallCache*) {
    return F(args, provider);
}

// Every row, by its handler: the issue-tracker provider (with the attachment cache or without),
// the meeting-notes provider or the messenger. A row writes its handler as `provider(arm_…)`;
// pasting the prefix onto the handler's word makes that a call of the matching macro below, which
// places the arm the row names.
#define TAVREL_TOOL_ARM_provider(function) .arm = without_cache<function>
#define TAVREL_TOOL_ARM_provider_cache(function) .arm = function, .uses_cache = true
#define TAVREL_TOOL_ARM_meeting(function) .meeting_arm = function
#define TAVREL_TOOL_ARM_messenger(function) .messenger_arm = function
#define TAVREL_TOOL(tool, category, kind, access, trim, handler, ...)                              \
    {.name = #tool, TAVREL_TOOL_ARM_##handler},
constexpr Entry k_tools[] = {
#include "core/tool_table.inc"
};
#undef TAVREL_TOOL
#undef TAVREL_TOOL_ARM_provider
#undef TAVREL_TOOL_ARM_provider_cache
#undef TAVREL_TOOL_ARM_meeting
#undef TAVREL_TOOL_ARM_messenger

// Exact bytes only: no trimming, case folding or prefix stripping.
const Entry* find_tool(std::string_view name) {
    for (const auto& entry : k_tools) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

// Names longer than this are not compared with the tools' for a suggestion: every tool's name is
// a few dozen bytes.
constexpr std::size_t k_longest_slip = 256;

// The answer to a name outside a handler's rows; the text is copied into the coroutine.
core::AsyncResult<ToolOutput> unknown(std::string text) {
    co_return core::fail(core::CoreError::not_found(std::move(text)));
}

} // namespace

core::AsyncResult<ToolOutput> execute_tool(std::string_view name,
                                           const codec::json::Value& arguments,
                                           const core::Provider& provider,
                                           assets::CallCache* assets) {
    const Entry* entry = find_tool(name);
    if (entry == nullptr || entry->arm == nullptr) {
        // A slip of the agent's is answered with the tool it was most likely meant for; a tool
        // that other code answers is no slip, nor is a name far longer than any tool's (whose
        // comparison would cost its length with every name). The name is quoted by its start
        // and size, as the log quotes it: a peer's megabytes are not copied into the answer.
        const std::string nearest =
            catalog::is_builtin_tool_name(name) || name.size() > k_longest_slip
                ? std::string()
                : codec::did_you_mean(name, catalog::k_builtin_tool_names);
        co_return core::fail(
            core::CoreError::not_found("unknown tool: " + codec::utf8::excerpt(name) + nearest));
    }
    co_return co_await entry->arm(arguments, provider, assets);
}

core::AsyncResult<ToolOutput> execute_meeting_tool(std::string_view name,
                                                   const codec::json::Value& arguments,
                                                   const core::MeetingNotesProvider& provider) {
    const Entry* entry = find_tool(name);
    if (entry != nullptr && entry->meeting_arm != nullptr)
        return entry->meeting_arm(arguments, provider);
    return unknown("unknown meeting tool: " + codec::utf8::excerpt(name));
}

core::AsyncResult<ToolOutput> execute_messenger_tool(std::string_view name,
                                                     const codec::json::Value& arguments,
                                                     const core::MessengerProvider& provider) {
    const Entry* entry = find_tool(name);
    if (entry != nullptr && entry->messenger_arm != nullptr)
        return entry->messenger_arm(arguments, provider);
    return unknown("unknown messenger tool: " + codec::utf8::excerpt(name));
}

bool uses_attachment_cache(std::string_view name) {
    const Entry* entry = find_tool(name);
    return entry != nullptr && entry->uses_cache;
}

bool is_dispatch_tool(std::string_view name) {
    const Entry* entry = find_tool(name);
    return entry != nullptr && entry->arm != nullptr;
}

std::optional<std::uint64_t> requested_chunk(const codec::json::Value& arguments) {
    auto chunk = read_chunk(arguments);
    if (!chunk)
        return std::nullopt;
    return *chunk;
}

} // namespace tavrel::executor
