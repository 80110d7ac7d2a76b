// Reading, editing and replacing the agents' configuration files.
#include "onboarding/agent_files.hpp"

#include <system_error>
#include <utility>

#include "codec/json_edit.hpp"
#include "codec/toml_edit.hpp"
#include "onboarding/errors.hpp"
#include "onboarding/project_files.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"

namespace tavrel::onboarding {

namespace fs = std::filesystem;
namespace json = codec::json;
namespace toml = codec::toml;

namespace {

enum class FileState { Present, Absent };

// Only "no such file" makes a file absent; any other failure to look at it (a permission, an
// I/O error) must not let a fresh document replace what is there.
// The errors are the system's texts, shown as the cause of the step that failed.
tl::expected<FileState, std::string> agent_file_state(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found)
        return FileState::Absent;
    if (ec)
        return tl::unexpected(ec.message());
    return FileState::Present;
}

// A project's agent file holds a few servers; one past this is no file of theirs.
constexpr std::size_t k_max_project_file_bytes = std::size_t{16} << 20;

// With room for the text to grow by a sixteenth: the rewritten file goes into the same string.
tl::expected<std::string, std::string> read_agent_file(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    return platform::read_text_file(path, ec ? 0 : static_cast<std::size_t>(size / 16 + 4096));
}

tl::expected<void, std::string> write_agent_file(const fs::path& path, std::string_view text) {
    return platform::replace_file(path, text);
}

json::Value mcp_args() {
    return json::Array{json::Value("mcp")};
}

} // namespace

json::Dialect gemini_settings_dialect() {
    json::Dialect dialect;
    dialect.comments = true;
    dialect.open_comment_runs_to_end = true;
    dialect.javascript_values = true;
    return dialect;
}

json::Dialect opencode_config_dialect() {
    json::Dialect dialect;
    dialect.comments = true;
    dialect.comment_ends_at_return = true;
    dialect.trailing_commas = true;
    dialect.byte_order_mark = true;
    dialect.javascript_values = true;
    return dialect;
}

core::Result<std::size_t> merge_server_entry(const JsonServerFile& file,
                                             std::string_view server_name,
                                             const json::Value& entry) {
    const std::string read_text = "Failed to read " + file.label + " config";
    // A file of the project is found once without leaving the project, then read and replaced
    // there: a link put at its name meanwhile is neither read (its target's text would land in
    // the project) nor written through.
    std::optional<platform::FileInside> inside;
    if (file.project) {
        auto opened = open_project_file(*file.project, file.path);
        if (!opened)
            return core::fail(
                step_error("Failed to write " + file.label + " config", opened.error()));
        inside.emplace(std::move(*opened));
    }
    // The text read is also the buffer the new text is made in: an agent's file reaches tens of
    // megabytes, and fresh memory is most of what a rewrite costs. A missing file starts empty.
    std::string text = "{}";
    if (inside) {
        auto read = inside->read(k_max_project_file_bytes);
        if (!read)
            return core::fail(step_error(read_text, read.error()));
        if (*read)
            text = std::move(**read);
    } else {
        auto state = agent_file_state(file.path);
        if (!state)
            return core::fail(step_error(read_text, state.error()));
        if (*state == FileState::Present) {
            auto read = read_agent_file(file.path);
            if (!read)
                return core::fail(step_error(read_text, read.error()));
            text = std::move(*read);
        }
    }
    const std::string_view path[] = {file.member};
    auto edit = json::set_member(text, path, server_name, entry, file.dialect);
    if (!edit) {
        const json::EditError& e = edit.error();
        if (e.kind == json::EditError::Kind::Syntax)
            return core::fail(
                step_error("Failed to parse " + file.label + " config", e.syntax.to_string()));
        // A path or an argument of bytes that are not UTF-8 has no JSON form: the file is left
        // as it was rather than written as one its own program would refuse.
        if (e.kind == json::EditError::Kind::NotUtf8)
            return core::fail(step_error("Failed to write " + file.label + " config",
                                         "invalid UTF-8 in " + std::string(e.in)));
        if (e.depth == 0)
            return core::fail(step_error(file.display_label +
                                         " config exists but is not a JSON object. Please fix it "
                                         "manually or delete it."));
        return core::fail(step_error(file.display_label + " config has '" + file.member +
                                     "' but it's not an object. Please fix it manually."));
    }
    edit->apply_to(text);
    auto written = inside ? inside->replace(text) : write_agent_file(file.path, text);
    if (!written)
        return core::fail(step_error("Failed to write " + file.label + " config", written.error()));
    return edit->removed;
}

core::Result<std::size_t> merge_mcp_servers_json(std::string_view server_name,
                                                 const fs::path& target_path,
                                                 const json::Value& server_entry,
                                                 std::string_view agent_label,
                                                 const std::optional<fs::path>& project) {
    JsonServerFile file;
    file.path = target_path;
    file.label = std::string(agent_label);
    file.display_label = std::string(agent_label);
    file.project = project;
    return merge_server_entry(file, server_name, server_entry);
}

void report_registered(std::ostream& out, std::string_view file, std::size_t removed,
                       std::string_view server_name) {
    out << "Successfully registered in " << file << "\n";
    if (removed == 0)
        return;
    out << "Removed " << removed << " earlier '" << server_name << "' "
        << (removed == 1 ? "entry" : "entries") << " from " << file
        << ": only the last entry of a name is read, and it now holds this one\n";
}

json::Value plain_server_entry() {
    return json::Object{{"command", "tavrel"}, {"args", mcp_args()}};
}

json::Value copilot_server_entry() {
    return json::Object{{"type", "local"},
                        {"command", "tavrel"},
                        {"args", mcp_args()},
                        {"tools", json::Array{json::Value("*")}}};
}

json::Value gemini_server_entry(const std::vector<std::string>& env_vars) {
    json::Object entry{{"command", "tavrel"}, {"args", mcp_args()}};
    if (!env_vars.empty()) {
        json::Object env;
        for (const auto& name : env_vars)
            env.append(name, gemini_env_reference(name));
        entry.append("env", std::move(env));
    }
    entry.append("trust", true);
    return entry;
}

std::string gemini_env_reference(std::string_view variable) {
    return "${" + std::string(variable) + "}";
}

json::Value opencode_server_entry() {
    return json::Object{{"type", "local"},
                        {"command", json::Array{json::Value("tavrel"), json::Value("mcp")}}};
}

core::Result<fs::path> codex_home() {
    if (auto value = platform::env_value("CODEX_HOME"); value && !value->empty())
        return fs::path(*value);
    const auto home = platform::home_folder();
    if (!home)
        return core::fail(step_error("Could not determine home directory"));
    return *home / ".codex";
}

namespace {

toml::Array text_array(const std::vector<std::string>& texts) {
    toml::Array array;
    for (const auto& text : texts)
        array.push_back(toml::Item(text));
    return array;
}

// Reads Codex's config.toml (an absent file is an empty document), lets `edit` change it and
// writes it back, keeping everything the edit does not touch. The path written.
template <class Edit> core::Result<fs::path> edit_codex_config(Edit edit) {
    auto folder = codex_home();
    if (!folder)
        return core::fail(std::move(folder).error());
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec)
        return core::fail(step_error("Failed to create .codex directory", ec.message()));
    const fs::path path = *folder / "config.toml";

    auto state = agent_file_state(path);
    if (!state)
        return core::fail(step_error("Failed to read codex config", state.error()));
    std::string text;
    if (*state == FileState::Present) {
        auto read = read_agent_file(path);
        if (!read)
            return core::fail(step_error("Failed to read codex config", read.error()));
        text = std::move(*read);
    }
    auto editor = toml::Editor::open(std::move(text));
    if (!editor)
        return core::fail(step_error("Failed to parse codex config", editor.error().to_string()));
    if (const toml::Item* servers = editor->root().find("mcp_servers");
        servers != nullptr && !servers->is_table())
        return core::fail(step_error("Codex config 'mcp_servers' is not a table"));
    if (auto edited = edit(*editor); !edited)
        return core::fail(step_error("Failed to serialize codex config", edited.error()));
    std::string updated = editor->text();
    // A file we start ends its lines as Codex's own writer does; an existing one keeps its end.
    if (*state == FileState::Absent && !updated.ends_with('\n'))
        updated += '\n';
    if (auto written = write_agent_file(path, updated); !written)
        return core::fail(step_error("Failed to write codex config", written.error()));
    return path;
}

} // namespace

namespace {

toml::Table codex_entry(const std::vector<std::string>& env_vars) {
    toml::Table entry;
    entry.set("args", toml::Array{toml::Item("mcp")});
    entry.set("command", toml::Item("tavrel"));
    if (!env_vars.empty())
        entry.set("env_vars", text_array(env_vars));
    return entry;
}

tl::expected<void, std::string> set_codex_entry(toml::Editor& editor, std::string_view name,
                                                const std::vector<std::string>& env_vars) {
    if (auto set = editor.set_table({"mcp_servers", std::string(name)}, codex_entry(env_vars));
        !set)
        return tl::unexpected(set.error().to_string());
    return {};
}

} // namespace

core::Result<void> register_codex_toml(std::string_view server_name, std::ostream& out,
                                       const std::vector<std::string>& env_vars) {
    auto written = edit_codex_config(
        [&](toml::Editor& editor) { return set_codex_entry(editor, server_name, env_vars); });
    if (!written)
        return core::fail(std::move(written).error());
    out << "Successfully registered in " << written->string() << "\n";
    return {};
}

core::Result<void> pass_codex_environment(std::string_view server_name,
                                          const std::vector<std::string>& env_vars) {
    if (env_vars.empty())
        return {};
    auto written = edit_codex_config([&](toml::Editor& editor) -> tl::expected<void, std::string> {
        const toml::Item* servers = editor.root().find("mcp_servers");
        const toml::Item* entry = servers ? servers->find(server_name) : nullptr;
        // An entry without its command would keep Codex from reading its file at all.
        if (entry == nullptr || !entry->is_table())
            return set_codex_entry(editor, server_name, env_vars);
        if (auto set = editor.set({"mcp_servers", std::string(server_name)}, "env_vars",
                                  toml::Item(text_array(env_vars)));
            !set)
            return tl::unexpected(set.error().to_string());
        return {};
    });
    if (!written)
        return core::fail(std::move(written).error());
    return {};
}

core::Result<void> register_gemini_settings(std::string_view server_name, std::ostream& out,
                                            const std::vector<std::string>& env_vars) {
    std::error_code ec;
    const fs::path current = fs::current_path(ec);
    if (ec)
        return core::fail(step_error("Could not determine current directory", ec.message()));
    const fs::path folder = current / ".gemini";
    fs::create_directories(folder, ec);
    if (ec)
        return core::fail(step_error("Failed to create .gemini directory", ec.message()));
    JsonServerFile file;
    file.path = folder / "settings.json";
    file.label = "gemini";
    file.display_label = "gemini";
    file.project = current;
    file.dialect = gemini_settings_dialect();
    auto merged = merge_server_entry(file, server_name, gemini_server_entry(env_vars));
    if (!merged)
        return core::fail(std::move(merged).error());
    report_registered(out, ".gemini/settings.json", *merged, server_name);
    return {};
}

} // namespace tavrel::onboarding
