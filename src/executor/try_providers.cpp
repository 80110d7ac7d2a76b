// The provider loop of local tool execution over execute_tool.
#include "executor/try_providers.hpp"

namespace tavrel::executor {

// Binds the arguments and cache to execute_tool and lets try_providers walk the providers until
// one answers, fails for good or all decline.
boost::asio::awaitable<ProvidersOutcome<ToolOutput>>
execute_on_providers(std::string tool, const codec::json::Value& arguments,
                     std::span<const std::shared_ptr<core::Provider>> providers,
                     assets::CallCache* assets) {
    // A separate copy, because `tool` is moved away below while `call` still reads the name by
    // reference.
    const std::string name = tool;
    auto call = [&](const std::shared_ptr<core::Provider>& provider) {
        return execute_tool(name, arguments, *provider, assets);
    };
    co_return co_await try_providers(std::move(tool), providers, call);
}

} // namespace tavrel::executor
