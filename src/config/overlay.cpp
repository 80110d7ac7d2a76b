// The remote overlay: which members of a remote document replace, extend or leave the local ones.
#include "config/overlay.hpp"

#include <iterator>
#include <utility>

namespace tavrel::config {
namespace {

template <class T> void take_if_present(std::optional<T>& local, std::optional<T>& remote) {
    if (remote)
        local = std::move(remote);
}

} // namespace

Config merge_config_overlay(Config local, Config remote) {
#define TAVREL_PROVIDER(kind, word, Section, ...) take_if_present(local.word, remote.word);
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER

    for (auto& [name, context] : remote.contexts)
        local.contexts.insert_or_assign(name, std::move(context));

    // Even an empty remote name is a choice the remote made.
    take_if_present(local.active_context, remote.active_context);

    local.proxy_mcp_servers.insert(local.proxy_mcp_servers.end(),
                                   std::make_move_iterator(remote.proxy_mcp_servers.begin()),
                                   std::make_move_iterator(remote.proxy_mcp_servers.end()));

    if (!remote.builtin_tools.disabled.empty() || !remote.builtin_tools.enabled.empty())
        local.builtin_tools = std::move(remote.builtin_tools);

    take_if_present(local.format_pipeline, remote.format_pipeline);
    take_if_present(local.sentry, remote.sentry);
    // proxy and remote_config are the local machine's own: where telemetry goes, which secrets
    // are cached, and where the remote document itself comes from are never the remote's say.
    return local;
}

} // namespace tavrel::config
