// `tavrel context list | use NAME`: the contexts the server would have, and the choice of the
// configuration's active one.
#include "cli/cmd_context.hpp"

#include <iostream>

#include "cli/cmd_common.hpp"
#include "codec/similar.hpp"
#include "config/active.hpp"
#include "config/load.hpp"
#include "contexts/assembly.hpp"

namespace tavrel::cli {
namespace {

core::Result<void> run_context_list(std::ostream& out) {
    // The contexts the server would have: the environment's beside the file's, the file read as
    // written (a value other commands refuse does not hide the contexts).
    auto assembled = contexts::assemble({.reading = config::Reading::AsWritten});
    if (!assembled)
        return core::fail(std::move(assembled).error());
    const auto& active = assembled->active;
    const auto names = assembled->names();
    const std::string source =
        assembled->env_only ? std::string("environment only") : assembled->path.string();
    if (names.empty()) {
        out << "No contexts configured.\n";
        out << "Config source: " << source << "\n";
        return {};
    }
    // The active one is marked in words: a star before every name read as a mark of its own.
    out << "Contexts (source: " << source << "):\n";
    for (const auto& name : names) {
        if (active && name == *active)
            out << "  " << name << " (active)\n";
        else
            out << "  " << name << "\n";
    }
    return {};
}

core::Result<void> run_use(const ContextCommand::Use& use, std::ostream& out) {
    auto loaded = config::load_config_for_update();
    if (!loaded)
        return core::fail(std::move(loaded).error());
    if (!config::get_context(loaded->config, use.name)) {
        const auto names = config::context_names(loaded->config);
        std::string known;
        for (const auto& name : names)
            known += (known.empty() ? "" : ", ") + name;
        std::string message = "Unknown context: " + use.name;
        message += names.empty() ? std::string(". The configuration has none")
                                 : ". Available: " + known + codec::did_you_mean(use.name, names);
        return core::fail(
            with_context("Failed to switch context", core::CoreError::config(std::move(message))));
    }
    loaded->config.active_context = use.name;
    if (auto saved = config::save_config(loaded->config, loaded->path); !saved)
        return core::fail(with_context("Failed to save context selection", saved.error()));
    out << "Active context set to '" << use.name << "' (" << loaded->path.string() << ")\n";
    return {};
}

} // namespace

core::Result<void> run_context(const ContextCommand& command) {
    return run_context(command, std::cout);
}

core::Result<void> run_context(const ContextCommand& command, std::ostream& out) {
    core::Result<void> result;
    if (const auto* use = std::get_if<ContextCommand::Use>(&command.command))
        result = run_use(*use, out);
    else
        result = run_context_list(out);
    out.flush();
    return result;
}

} // namespace tavrel::cli
