// The dispatcher: the arms of the tool table's provider rows and the frame every arm shares.
#include "executor/executor.hpp"

#include "core/error.hpp"
#include "executor/arms.hpp"
#include "executor/params.hpp"

namespace tavrel::executor {
namespace {

using Arm = ArmResult (*)(const JsonArguments&, const core::Provider&, assets::AssetManager*);

struct Entry {
    std::string_view name;
    Arm arm;
    // The arm reads or changes the attachment cache.
    bool uses_cache;
};

// Most arms use no cache; this gives them the table's shape.
template <ArmResult (*F)(const JsonArguments&, const core::Provider&)>
ArmResult without_cache(const JsonArguments& args, const core::Provider& provider,
                        assets::AssetManager*) {
    return F(args, provider);
}

// The rows of the tool table that an arm on the issue-tracker provider answers.
#define TAVREL_TOOL_ARM_provider(name) {#name, without_cache<arm_##name>, false},
#define TAVREL_TOOL_ARM_provider_cache(name) {#name, arm_##name, true},
#define TAVREL_TOOL_ARM_meeting(name)
#define TAVREL_TOOL_ARM_messenger(name)
#define TAVREL_TOOL(name, category, access, trim, handler, ...) TAVREL_TOOL_ARM_##handler(name)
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

} // namespace

core::AsyncResult<ToolOutput> execute_tool(std::string_view name,
                                           const codec::json::Value& arguments,
                                           const core::Provider& provider,
                                           assets::AssetManager* assets) {
    const Entry* entry = find_tool(name);
    if (entry == nullptr)
        co_return core::fail(core::CoreError::not_found("unknown tool: " + std::string(name)));
    co_return co_await entry->arm(arguments, provider, assets);
}

bool uses_attachment_cache(std::string_view name) {
    const Entry* entry = find_tool(name);
    return entry != nullptr && entry->uses_cache;
}

bool is_dispatch_tool(std::string_view name) {
    return find_tool(name) != nullptr;
}

std::optional<std::uint64_t> requested_chunk(const codec::json::Value& arguments) {
    auto chunk = read_chunk(arguments);
    if (!chunk)
        return std::nullopt;
    return *chunk;
}

} // namespace tavrel::executor
