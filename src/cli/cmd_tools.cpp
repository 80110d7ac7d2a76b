// `tavrel tools [list | disable NAMES... | enable NAMES... | reset | docs]`.
#include "cli/cmd_tools.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "catalog/reference.hpp"
#include "cli/cmd_common.hpp"
#include "cli/not_available.hpp"
#include "config/load.hpp"
#include "platform/terminal.hpp"
#include "platform/unicode.hpp"

namespace tavrel::cli {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

bool is_builtin(std::string_view name) {
    return catalog::is_builtin_tool_name(name);
}

// A non-empty `enabled` list decides alone (whitelist), even beside a `disabled` list written by
// hand; otherwise `disabled` withholds its names.
bool is_enabled(const config::BuiltinToolsConfig& tools, std::string_view name) {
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

void warn_unknown(const std::vector<std::string>& names, std::ostream& err) {
    for (const auto& name : names)
        if (!is_builtin(name))
            err << "Warning: unknown tool '" << name << "'\n";
    err.flush();
}

core::Result<void> save(const config::LoadedConfig& loaded) {
    if (auto saved = config::save_config(loaded.config, loaded.path); !saved)
        return core::fail(with_context("Failed to save config", saved.error()));
    return {};
}

core::CoreError whitelist_active(std::string_view verb) {
    return core::CoreError::other("Cannot use '" + std::string(verb) +
                                  "' when whitelist (enabled) mode is active. Use 'reset' first.");
}

// A path as given on the command line; bytes that are no UTF-8 are shown replaced.
std::string display(const std::filesystem::path& path) {
    const std::string text = path.string();
    if (platform::is_valid_utf8(text))
        return text;
    return platform::utf16_to_utf8(platform::utf8_to_utf16(text)).value_or("");
}

core::CoreError failure(std::string message, core::CoreError cause) {
    return core::CoreError::other(core::GeneralError::wrap(std::move(message), cause));
}

core::CoreError failure(std::string message, std::error_code cause) {
    return failure(std::move(message), core::CoreError::io(core::IoError::from(cause)));
}

// The whole file as text; bytes that are no UTF-8 count as a read failure.
core::Result<std::string> read_text_file(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return core::fail(core::CoreError::io_errno(errno));
    std::string text;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    const int error = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (error != 0)
        return core::fail(core::CoreError::io_errno(error));
    if (!platform::is_valid_utf8(text))
        return core::fail(
            core::CoreError::io(core::IoError::custom("stream did not contain valid UTF-8")));
    return text;
}

std::string without_cr_lf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

// Replaces the file's content with exactly `text`.
core::Result<void> write_text_file(const std::filesystem::path& path, std::string_view text) {
    // Binary mode: the document's LF line ends are written as they are on every platform.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return core::fail(core::CoreError::io_errno(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const int write_errno = written ? 0 : errno;
    const int close_result = std::fclose(file);
    if (!written)
        return core::fail(core::CoreError::io_errno(write_errno));
    if (close_result != 0)
        return core::fail(core::CoreError::io_errno(errno));
    return {};
}

} // namespace

core::Result<void> run_tools_list(std::ostream& out) {
    auto loaded = config::load_config();
    if (!loaded)
        return core::fail(std::move(loaded).error());
    const auto& tools = loaded->config.builtin_tools;
    out << "Built-in tools:\n\n";
    for (const auto name : k_builtin_tool_names)
        out << "  " << name << " [" << (is_enabled(tools, name) ? "enabled" : "disabled") << "]\n";
    if (!tools.disabled.empty())
        out << "\nMode: blacklist (disabled: " << join(tools.disabled) << ")\n";
    else if (!tools.enabled.empty())
        out << "\nMode: whitelist (enabled: " << join(tools.enabled) << ")\n";
    out.flush();
    return {};
}

core::Result<void> run_tools_disable(const ToolsCommand::Disable& disable, std::ostream& out,
                                     std::ostream& err) {
    auto loaded = config::load_config();
    if (!loaded)
        return core::fail(std::move(loaded).error());
    warn_unknown(disable.names, err);
    auto& tools = loaded->config.builtin_tools;
    if (!tools.enabled.empty())
        return core::fail(whitelist_active("disable"));
    for (const auto& name : disable.names)
        if (!contains(tools.disabled, name))
            tools.disabled.push_back(name);
    if (auto saved = save(*loaded); !saved)
        return saved;
    out << "Disabled tools: " << join(disable.names) << "\n";
    out.flush();
    return {};
}

core::Result<void> run_tools_enable(const ToolsCommand::Enable& enable, std::ostream& out,
                                    std::ostream& err) {
    auto loaded = config::load_config();
    if (!loaded)
        return core::fail(std::move(loaded).error());
    warn_unknown(enable.names, err);
    auto& tools = loaded->config.builtin_tools;
    if (!tools.enabled.empty())
        return core::fail(whitelist_active("enable"));
    std::erase_if(tools.disabled,
                  [&](const std::string& name) { return contains(enable.names, name); });
    if (auto saved = save(*loaded); !saved)
        return saved;
    out << "Enabled tools: " << join(enable.names) << "\n";
    out.flush();
    return {};
}

core::Result<void> run_tools_reset(std::ostream& out) {
    auto loaded = config::load_config();
    if (!loaded)
        return core::fail(std::move(loaded).error());
    loaded->config.builtin_tools.disabled.clear();
    loaded->config.builtin_tools.enabled.clear();
    if (auto saved = save(*loaded); !saved)
        return saved;
    out << "All built-in tools filtering has been reset (all tools enabled).\n";
    out.flush();
    return {};
}

core::Result<void> run_tools_interactive(std::ostream& out) {
    auto loaded = config::load_config();
    if (!loaded)
        return core::fail(std::move(loaded).error());
    auto& tools = loaded->config.builtin_tools;
    std::vector<std::string> items;
    std::vector<bool> marks;
    for (const auto name : k_builtin_tool_names) {
        items.emplace_back(name);
        marks.push_back(is_enabled(tools, name));
    }
    auto picked = platform::multi_select(
        "Select enabled built-in tools (Space to toggle, Enter to confirm)", items, marks);
    if (!picked)
        return core::fail(with_context("Interactive selection cancelled", picked.error()));
    std::vector<bool> keep(items.size(), false);
    for (const auto index : *picked)
        keep.at(index) = true;
    // Always blacklist mode afterwards: the unmarked names, in table order.
    tools.enabled.clear();
    tools.disabled.clear();
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!keep[i])
            tools.disabled.push_back(items[i]);
    if (auto saved = save(*loaded); !saved)
        return saved;
    out << "Saved: " << picked->size() << " tools enabled, " << items.size() - picked->size()
        << " disabled (" << loaded->path.string() << ")\n";
    out.flush();
    return {};
}

core::Result<void> run_tools_docs(const ToolsCommand::Docs& docs, std::string& out) {
    const std::string document = catalog::render_tools_reference(
        docs.format == ToolsDocsFormat::Json ? catalog::ReferenceFormat::Json
                                             : catalog::ReferenceFormat::Markdown);
    if (!docs.output) {
        out += document;
        if (document.empty() || document.back() != '\n')
            out += '\n';
        return {};
    }
    const std::string shown = display(*docs.output);
    if (docs.check) {
        auto stored = read_text_file(*docs.output);
        if (!stored)
            return core::fail(failure("--check: reference file `" + shown +
                                          "` is missing — run without --check to generate it",
                                      std::move(stored).error()));
        if (without_cr_lf(*stored) != without_cr_lf(document))
            return core::fail(core::CoreError::other(core::GeneralError(
                shown + " is out of date — re-run `tavrel tools docs --output " + shown + "`")));
        out += shown + " is up to date\n";
        return {};
    }
    const std::filesystem::path parent = docs.output->parent_path();
    if (!parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error)
            return core::fail(
                failure("failed to create parent directory `" + display(parent) + "`", error));
    }
    if (auto written = write_text_file(*docs.output, document); !written)
        return core::fail(failure("failed to write `" + shown + "`", std::move(written).error()));
    out += "Wrote " + shown + "\n";
    return {};
}

core::Result<void> run_tools(const std::optional<ToolsCommand>& command) {
    if (!command)
        return run_tools_interactive(std::cout);
    return std::visit(
        [](const auto& sub) -> core::Result<void> {
            using T = std::decay_t<decltype(sub)>;
            if constexpr (std::is_same_v<T, ToolsCommand::List>)
                return run_tools_list(std::cout);
            else if constexpr (std::is_same_v<T, ToolsCommand::Disable>)
                return run_tools_disable(sub, std::cout, std::cerr);
            else if constexpr (std::is_same_v<T, ToolsCommand::Enable>)
                return run_tools_enable(sub, std::cout, std::cerr);
            else if constexpr (std::is_same_v<T, ToolsCommand::Reset>)
                return run_tools_reset(std::cout);
            else if constexpr (std::is_same_v<T, ToolsCommand::Call>)
                // The dispatcher awaits `tools call` itself (run_tools_call); it never gets here.
                return core::fail(not_available("tools call"));
            else {
                std::string out;
                auto result = run_tools_docs(sub, out);
                std::fwrite(out.data(), 1, out.size(), stdout);
                std::fflush(stdout);
                return result;
            }
        },
        command->command);
}

} // namespace tavrel::cli
