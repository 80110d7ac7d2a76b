// `tavrel proxy add NAME --url URL ...` and `tavrel proxy remove NAME`.
#include "cli/cmd_proxy.hpp"

#include <algorithm>
#include <iostream>

#include "cli/cmd_common.hpp"
#include "codec/similar.hpp"
#include "config/load.hpp"
#include "config/proxy.hpp"
#include "config/values.hpp"
#include "log/secrets.hpp"

namespace tavrel::cli {

// Both commands edit the proxy list of the configuration in memory and write the whole
// configuration back to the path it was loaded from. Adding runs its checks first, on the URL, a
// duplicate name and the token, then replaces or appends the entry, saves, and stores the token.
// Removing filters the list by name and saves only when something matched. The overloads without a
// stream forward to the ones that take one, using standard output.
core::Result<void> run_proxy_add(const ProxyCommand::Add& add) {
    return run_proxy_add(add, std::cout);
}

core::Result<void> run_proxy_add(const ProxyCommand::Add& add, std::ostream& out) {
    auto loaded = config::load_config_for_update();
    if (!loaded)
        return core::fail(std::move(loaded).error());
    // Without a scheme the HTTP library would guess plain http and send the token in clear.
    if (auto valid = config::validate_url(add.url, "proxy '" + add.name + "'"); !valid)
        return core::fail(std::move(valid).error());
    auto& servers = loaded->config.proxy_mcp_servers;
    // The iterator points into the loaded list, so nothing may be added to or erased from that
    // list before the overwrite step below uses it.
    const auto existing = std::find_if(servers.begin(), servers.end(),
                                       [&](const auto& s) { return s.name == add.name; });
    if (existing != servers.end() && !add.force)
        return core::fail(core::CoreError::other("Proxy '" + add.name +
                                                 "' already exists. Use --force to overwrite."));

    // A key given by the user wins. Otherwise a token gets a derived one: for a proxy named "docs"
    // that is "proxy.docs.token". With neither a key nor a token it stays empty.
    std::optional<std::string> token_key = add.token_key;
    if (!token_key && add.token)
        token_key = "proxy." + add.name + ".token";

    // A token that cannot be kept is refused before anything is written, so a failed add leaves
    // the file as it was.
    std::optional<std::string> token;
    if (add.token) {
        const std::string store_failure =
            "Failed to store token in keychain as '" + *token_key + "'";
        // This comes before the token is read, so a refused key ends the command without waiting
        // for a token on standard input.
        if (auto refused = refuse_secret_without_keychain(*token_key); !refused)
            return core::fail(with_context(store_failure, refused.error()));
        auto secret = secret_argument(*add.token, *token_key);
        if (!secret)
            return core::fail(std::move(secret).error());
        token = std::move(*secret);
    }

    // Erasing here and appending below means an overwritten proxy moves to the end of the list.
    // Nothing of the old entry is carried over. The erase also invalidates the iterator, so it
    // must not be used after this block.
    if (existing != servers.end()) {
        servers.erase(existing);
        out << "Overwriting existing proxy '" << add.name << "'\n";
    }
    // An explicit type wins. Without one, a token key alone is enough for "bearer", even when no
    // token was given in this call; with no key either the type is "none".
    const std::string auth_type(add.auth_type ? value_text(*add.auth_type)
                                : token_key   ? std::string_view("bearer")
                                              : std::string_view("none"));
    const std::string transport(add.transport == ProxyTransport::Sse ? "sse" : "streamable-http");

    config::ProxyMcpServerConfig server;
    server.name = add.name;
    server.url = add.url;
    server.transport = transport;
    server.auth_type = auth_type;
    server.token_key = token_key;
    servers.push_back(std::move(server));

    if (auto saved = config::save_config(loaded->config, loaded->path); !saved)
        return core::fail(with_context("Failed to save config", saved.error()));

    if (token) {
        auto chain = config::select_credential_chain();
        if (auto stored = chain.store(*token_key, *token); !stored)
            return core::fail(with_context(
                "Failed to store token in keychain as '" + *token_key + "'", stored.error()));
        out << "Stored token in keychain as '" << *token_key << "'\n";
    }

    // A URL can carry a password in its user part, so it is masked before it reaches the terminal.
    out << "Added proxy '" << add.name << "' -> " << log::mask_url_passwords(add.url) << "\n";
    out << "  transport: " << transport << "\n";
    out << "  auth_type: " << auth_type << "\n";
    if (token_key)
        out << "  token_key: " << *token_key << "\n";
    out << "\n";
    out << "Config saved to: " << loaded->path.string() << "\n";
    out.flush();
    return {};
}

core::Result<void> run_proxy_remove(const ProxyCommand::Remove& remove) {
    return run_proxy_remove(remove, std::cout);
}

core::Result<void> run_proxy_remove(const ProxyCommand::Remove& remove, std::ostream& out) {
    auto loaded = config::load_config_for_update();
    if (!loaded)
        return core::fail(std::move(loaded).error());
    auto& servers = loaded->config.proxy_mcp_servers;
    // Every entry with the name goes, so a file that lists "docs" twice loses both and the count
    // is 2. Zero means the list is unchanged.
    const auto removed =
        std::erase_if(servers, [&](const auto& s) { return s.name == remove.name; });
    if (removed == 0) {
        // Nothing matched, so these are all the configured names, and the suggestion is picked
        // from them. The error returns before the save, which leaves the file untouched.
        std::vector<std::string> names;
        for (const auto& server : servers)
            names.push_back(server.name);
        const std::string nearest = codec::did_you_mean(remove.name, names);
        return core::fail(core::CoreError::other("Proxy '" + remove.name +
                                                 "' not found in configuration" +
                                                 (nearest.empty() ? "." : nearest)));
    }
    if (auto saved = config::save_config(loaded->config, loaded->path); !saved)
        return core::fail(with_context("Failed to save config", saved.error()));
    out << "Removed proxy '" << remove.name << "'\n";
    out << "Config saved to: " << loaded->path.string() << "\n";
    out.flush();
    return {};
}

} // namespace tavrel::cli
