// `tavrel tools [list | disable NAMES... | enable NAMES... | reset | docs]`.
#include "cli/cmd_tools.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "catalog/reference.hpp"
#include "cli/cmd_common.hpp"
#include "cli/not_available.hpp"
#include "cli/reference_file.hpp"
#include "config/load.hpp"
#include "platform/terminal.hpp"

namespace tavrel::cli {
namespace {

// Exact, case-sensitive comparison by linear scan; the lists are short enough to need no index,
// and their order is kept because it is also the order they are printed in.
bool contains(const std::vector<std::string>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

bool is_builtin(std::string_view name) {
    return catalog::is_builtin_tool_name(name);
}

// A non-empty `enabled` list decides alone (whitelist), even beside a `disabled` list written by
// hand; otherwise `disabled` withholds its names.
bool is_enabled(const config::BuiltinToolsConfig& tools, std::string_view name) {
    // With `enabled` = {a} and `disabled` = {a}, tool a is on and every other tool is off. With
    // both lists empty the second return answers true for any name, so an untouched configuration
    // has all tools on.
    if (!tools.enabled.empty())
        return contains(tools.enabled, name);
    return !contains(tools.disabled, name);
}

std::string join(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += names[i];
    }
    return out;
}

// A name that is no built-in tool switches nothing: the command is refused, the nearest tool
// named, and nothing written. `also` are names the command takes besides (those in `disabled`,
// which `enable` takes out).
core::Result<void> refuse_unknown(const std::vector<std::string>& names,
                                  const std::vector<std::string>& also = {}) {
    // Stops at the first unknown name, so one error names one tool even if several are wrong. An
    // empty list passes.
    for (const auto& name : names) {
        if (is_builtin(name) || contains(also, name))
            continue;
        return core::fail(unknown_tool(name));
    }
    return {};
}

// Writes back to the path the configuration was loaded from. Callers pass the result of
// load_config_for_update, not that of the plain load_config.
core::Result<void> save(const config::LoadedConfig& loaded) {
    if (auto saved = config::save_config(loaded.config, loaded.path); !saved)
        return core::fail(with_context("Failed to save config", saved.error()));
    return {};
}

core::CoreError whitelist_active(std::string_view verb) {
    return core::CoreError::other("Cannot use '" + std::string(verb) +
                                  "' when whitelist (enabled) mode is active. Use 'reset' first.");
}

} // namespace

// The text from nearest_tool follows the name with no separator, so any spacing or punctuation
// between them has to come from that text.
core::CoreError unknown_tool(std::string_view name) {
    return core::CoreError::other("Unknown tool: " + std::string(name) +
                                  catalog::nearest_tool(name) +
                                  " (tavrel tools list shows them all)");
}

core::Result<void> run_tools_list(std::ostream& out) {
    // Listing saves nothing, so the plain load is enough here.
    auto loaded = config::load_config();
    if (!loaded)
        return core::fail(std::move(loaded).error());
    const auto& tools = loaded->config.builtin_tools;
    out << "Built-in tools:\n\n";
    // Rows come from the built-in table, not from the configured lists: a configured name that is
    // no built-in tool gets no row.
    for (const auto name : k_builtin_tool_names)
        out << "  " << name << " [" << (is_enabled(tools, name) ? "enabled" : "disabled") << "]\n";
    if (!tools.disabled.empty())
        out << "\nMode: blacklist (disabled: " << join(tools.disabled) << ")\n";
    else if (!tools.enabled.empty())
        out << "\nMode: whitelist (enabled: " << join(tools.enabled) << ")\n";
    out.flush();
    return {};
}

core::Result<void> run_tools_disable(const ToolsCommand::Disable& disable, std::ostream& out) {
    auto loaded = config::load_config_for_update();
    if (!loaded)
        return core::fail(std::move(loaded).error());
    // Runs before the whitelist check, so an unknown name is reported as such in either mode.
    if (auto known = refuse_unknown(disable.names); !known)
        return known;
    auto& tools = loaded->config.builtin_tools;
    // While `enabled` is non-empty, is_enabled never looks at `disabled`; a name added there would
    // be saved and reported as disabled without switching anything.
    if (!tools.enabled.empty())
        return core::fail(whitelist_active("disable"));
    // The check sees names added earlier in the same loop, so repeats on the command line collapse
    // too: `disabled` = {a} with names a, b, b becomes {a, b}.
    for (const auto& name : disable.names)
        if (!contains(tools.disabled, name))
            tools.disabled.push_back(name);
    if (auto saved = save(*loaded); !saved)
        return saved;
    out << "Disabled tools: " << join(disable.names) << "\n";
    out.flush();
    return {};
}

core::Result<void> run_tools_enable(const ToolsCommand::Enable& enable, std::ostream& out) {
    auto loaded = config::load_config_for_update();
    if (!loaded)
        return core::fail(std::move(loaded).error());
    auto& tools = loaded->config.builtin_tools;
    // A name written into `disabled` by hand, or by an older version, can still be taken out.
    if (auto known = refuse_unknown(enable.names, tools.disabled); !known)
        return known;
    if (!tools.enabled.empty())
        return core::fail(whitelist_active("enable"));
    // Removes every occurrence, including duplicates written by hand. Names that were not disabled
    // are simply not found, and the command still succeeds.
    std::erase_if(tools.disabled,
                  [&](const std::string& name) { return contains(enable.names, name); });
    if (auto saved = save(*loaded); !saved)
        return saved;
    out << "Enabled tools: " << join(enable.names) << "\n";
    out.flush();
    return {};
}

core::Result<void> run_tools_reset(std::ostream& out) {
    auto loaded = config::load_config_for_update();
    if (!loaded)
        return core::fail(std::move(loaded).error());
    // Both lists have to go: with `enabled` left in place the whitelist would still decide. This
    // works in whitelist mode too, which is why the refusals of `enable` and `disable` point here.
    loaded->config.builtin_tools.disabled.clear();
    loaded->config.builtin_tools.enabled.clear();
    if (auto saved = save(*loaded); !saved)
        return saved;
    out << "All built-in tools filtering has been reset (all tools enabled).\n";
    out.flush();
    return {};
}

// Loads twice: the first copy fills the menu and holds the edited switches, the second receives
// them and is saved.
core::Result<void> run_tools_interactive(std::ostream& out) {
    auto loaded = config::load_config();
    if (!loaded)
        return core::fail(std::move(loaded).error());
    auto& tools = loaded->config.builtin_tools;
    std::vector<std::string> items;
    std::vector<bool> marks;
    for (const auto name : k_builtin_tool_names) {
        // `items` and `marks` grow together, so one index means the same tool in both, in `keep`
        // and in the picked result.
        items.emplace_back(name);
        marks.push_back(is_enabled(tools, name));
    }
    auto picked = platform::multi_select(
        "Select enabled built-in tools (Space to toggle, Enter to confirm)", items, marks);
    // A failed or cancelled selection leaves before the second load, so the file stays as it was.
    if (!picked)
        return core::fail(with_context("Interactive selection cancelled", picked.error()));
    // Turns the picked indices into one flag per item. Picking 0 and 2 of a, b, c gives true,
    // false, true, and `disabled` becomes {b}.
    std::vector<bool> keep(items.size(), false);
    for (const auto index : *picked)
        keep.at(index) = true;
    // Always blacklist mode afterwards: the unmarked names, in table order.
    tools.enabled.clear();
    tools.disabled.clear();
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!keep[i])
            tools.disabled.push_back(items[i]);
    // Read again under the lock: the choice may have taken a while, and what other commands saved
    // meanwhile stays; only the tool switches are this command's.
    auto locked = config::load_config_for_update();
    if (!locked)
        return core::fail(std::move(locked).error());
    // Replaces the switches as a whole: a tool change another command saved while the menu was
    // open is overwritten, while all other settings come from the fresh read.
    locked->config.builtin_tools = tools;
    if (auto saved = save(*locked); !saved)
        return saved;
    out << "Saved: " << picked->size() << " tools enabled, " << items.size() - picked->size()
        << " disabled (" << locked->path.string() << ")\n";
    out.flush();
    return {};
}

// Any format other than Json renders as Markdown.
core::Result<void> run_tools_docs(const ToolsCommand::Docs& docs, std::string& out) {
    const std::string document = catalog::render_tools_reference(
        docs.format == ToolsDocsFormat::Json ? catalog::ReferenceFormat::Json
                                             : catalog::ReferenceFormat::Markdown);
    return emit_reference(document, docs.output, docs.check, "tavrel tools docs", out);
}

// Without a subcommand the interactive menu opens.
core::Result<void> run_tools(const std::optional<ToolsCommand>& command) {
    if (!command)
        return run_tools_interactive(std::cout);
    return std::visit(
        [](const auto& sub) -> core::Result<void> {
            using T = std::decay_t<decltype(sub)>;
            // `sub` is a const reference, so its type is decayed first; otherwise no comparison
            // would match and each alternative would fall into the last branch, which is meant for
            // Docs.
            if constexpr (std::is_same_v<T, ToolsCommand::List>)
                return run_tools_list(std::cout);
            else if constexpr (std::is_same_v<T, ToolsCommand::Disable>)
                return run_tools_disable(sub, std::cout);
            else if constexpr (std::is_same_v<T, ToolsCommand::Enable>)
                return run_tools_enable(sub, std::cout);
            else if constexpr (std::is_same_v<T, ToolsCommand::Reset>)
                return run_tools_reset(std::cout);
            else if constexpr (std::is_same_v<T, ToolsCommand::Call>)
                // The dispatcher awaits `tools call` itself (run_tools_call); it never gets here.
                return core::fail(not_available("tools call"));
            else {
                std::string out;
                auto result = run_tools_docs(sub, out);
                // Written before the result is returned, so text left in `out` is printed even
                // when the command fails.
                std::fwrite(out.data(), 1, out.size(), stdout);
                std::fflush(stdout);
                return result;
            }
        },
        command->command);
}

} // namespace tavrel::cli
