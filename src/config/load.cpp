// Loading, validating and saving the configuration file, and the choice between a project's own
// file and the per-user one.
#include "config/load.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "codec/toml.hpp"
#include "codec/toml_edit.hpp"
#include "config/active.hpp"
#include "config/trust.hpp"
#include "config/values.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "platform/unicode.hpp"

namespace tavrel::config {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_project_file = ".tavrel.toml";
constexpr std::string_view k_file_name = "config.toml";
constexpr std::string_view k_lock_file_name = "config.lock";

std::string path_text(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

log::Field path_field(const fs::path& path) {
    return {"path", log::debug_quoted(path_text(path))};
}

// Far above any configuration written by hand, and small enough that a link to an endless
// device (a cloned repository can carry one) never exhausts memory.
constexpr std::size_t k_max_config_bytes = std::size_t{1} << 20;

core::CoreError config_error(std::string_view what, std::string_view why) {
    std::string message(what);
    message += why;
    return core::CoreError::config(std::move(message));
}

using KeyPath = std::vector<std::string>;

bool reachable_by_config_set(const Config& config, std::string_view key);

} // namespace

std::string with_repair_of_missing_fields(std::string why, std::string_view text) {
    std::vector<IgnoredKey> ignored;
    std::vector<KeyPath> unset;
    auto written = read_config_as_written(text, ignored, unset);
    if (!written || unset.empty())
        return why;
    while (why.ends_with('\n'))
        why.pop_back();
    std::string_view joiner = ". Run: ";
    for (const KeyPath& path : unset) {
        const std::string key = codec::toml::join_keys(path);
        why += joiner;
        if (reachable_by_config_set(*written, key))
            why += "tavrel config set " + key + " <" + path.back() + ">";
        else
            why += "add " + key + " to the file";
        joiner = ", and ";
    }
    return why;
}

namespace {

// The file read, parsed and validated; nullopt when there is no file. Only a regular file is
// read: a FIFO would hang every command, a link to a device exhaust memory.
core::Result<std::optional<Config>> load_existing(const fs::path& path, Reading reading) {
    auto text = platform::read_regular_file(path, k_max_config_bytes);
    if (!text)
        return core::fail(config_error("Failed to read config file: ", text.error()));
    if (!*text)
        return std::optional<Config>();
    log::debug(log::targets::config, "Loading config", {path_field(path)});
    std::vector<IgnoredKey> ignored;
    std::vector<KeyPath> unset;
    auto parsed = reading == Reading::AsWritten ? read_config_as_written(**text, ignored, unset)
                                                : read_config_document(**text, ignored);
    if (!parsed) {
        return core::fail(
            config_error("Failed to parse config file: ",
                         with_repair_of_missing_fields(parsed.error().to_string(), **text)));
    }
    Config config = std::move(*parsed);

    // An empty endpoint is how a file says "no endpoint".
    std::optional<std::string>& endpoint = config.proxy.telemetry.endpoint;
    if (endpoint && endpoint->empty())
        endpoint.reset();
    if (reading == Reading::ForUse)
        if (std::optional<UnusableValue> unusable = find_unusable_value(config))
            return core::fail(unusable->error());
    // A key a person wrote that nothing reads is a guess that did not take: said, not refused.
    for (const IgnoredKey& key : ignored)
        log::warn(log::targets::config,
                  "Ignoring a key in " + path_text(path) + ", " + key.to_string(),
                  {path_field(path)});
    log::info(log::targets::config, "Config loaded successfully", {path_field(path)});
    return std::optional<Config>(std::move(config));
}

// Changes `editor`'s text from the tree `before` to `after` at `path`, key by key: a table both
// hold is changed inside, a value that differs is set, a key that went is removed. Whatever the
// trees do not hold (comments, keys and tables this program does not know) stays as written.
tl::expected<void, codec::toml::Error> edit_changes(codec::toml::Editor& editor,
                                                    const codec::toml::KeyPath& path,
                                                    const codec::toml::Table& before,
                                                    const codec::toml::Table& after) {
    for (const codec::toml::Entry& entry : before) {
        if (after.contains(entry.key))
            continue;
        codec::toml::KeyPath gone = path;
        gone.push_back(entry.key);
        if (auto removed = editor.remove(gone); !removed)
            return tl::unexpected(std::move(removed.error()));
    }
    for (const codec::toml::Entry& entry : after) {
        const codec::toml::Item* old = before.find(entry.key);
        if (old && *old == entry.value)
            continue;
        if (old && old->is_table() && entry.value.is_table()) {
            codec::toml::KeyPath inner = path;
            inner.push_back(entry.key);
            if (auto changed = edit_changes(editor, inner, old->as_table(), entry.value.as_table());
                !changed)
                return changed;
            continue;
        }
        if (auto set = editor.set(path, entry.key, entry.value); !set)
            return set;
    }
    return {};
}

// The existing file's text with only what differs between the configuration it holds and
// `config` changed.
core::Result<std::string> edited_config_text(std::string text, const Config& config) {
    auto after = config_to_toml(config);
    if (!after)
        return core::fail(config_error("Failed to serialize config: ", after.error().to_string()));
    // A required field the file lacks is written as it now is (the empty text, when the change
    // is elsewhere), so that the file reads again.
    std::vector<IgnoredKey> ignored;
    std::vector<KeyPath> unset;
    auto old = read_config_as_written(text, ignored, unset);
    if (!old)
        return core::fail(config_error("Failed to parse config file: ", old.error().to_string()));
    auto before = config_to_toml(*old);
    if (!before)
        return core::fail(config_error("Failed to serialize config: ", before.error().to_string()));
    for (const KeyPath& path : unset) {
        codec::toml::Table* table = &*before;
        for (std::size_t i = 0; table != nullptr && i + 1 < path.size(); ++i) {
            codec::toml::Item* inner = table->find(path[i]);
            table = inner != nullptr && inner->is_table() ? &inner->as_table() : nullptr;
        }
        if (table != nullptr)
            table->erase(path.back());
    }
    auto editor = codec::toml::Editor::open(std::move(text));
    if (!editor)
        return core::fail(
            config_error("Failed to parse config file: ", editor.error().to_string()));
    if (auto edited = edit_changes(*editor, {}, *before, *after); !edited)
        return core::fail(config_error("Failed to update config file: ", edited.error().message));
    return editor->text();
}

// The key `config set` takes for `key`, a setting of credential_urls: itself, unless it is of a
// top-level section that a short key cannot reach, since a named active context takes those.
bool reachable_by_config_set(const Config& config, std::string_view key) {
    if (key.starts_with("contexts.") || key.starts_with("proxy."))
        return true;
    const std::optional<std::string> active = active_context_name(config);
    return !active || !config.contexts.contains(*active);
}

} // namespace

core::CoreError UnusableValue::error() const {
    if (repair.empty())
        return core::CoreError::config(reason + ". Correct it in the file");
    return core::CoreError::config(reason + ". Run: " + repair);
}

std::optional<UnusableValue> find_unusable_value(const Config& config) {
    // An address must name its scheme: one without would be taken for plain http, and the
    // refusal to send a token that way would hide what is wrong.
    for (const CredentialUrl& url : credential_urls(config)) {
        const bool checked =
            (url.provider && !url.url.empty()) || url.key == "proxy.telemetry.endpoint";
        if (!checked)
            continue;
        core::Result<void> valid = validate_url(url.url, url.key);
        if (valid)
            continue;
        UnusableValue unusable{url.key, valid.error().message(), {}};
        if (reachable_by_config_set(config, url.key))
            unusable.repair = "tavrel config set " + url.key + " <url>";
        return unusable;
    }
    return std::nullopt;
}

core::Result<fs::path> config_dir() {
    std::optional<fs::path> folder = platform::config_folder();
    if (!folder)
        return core::fail(core::CoreError::config("Could not determine config directory"));
    return std::move(*folder);
}

core::Result<fs::path> config_path() {
    core::Result<fs::path> folder = config_dir();
    if (!folder)
        return core::fail(std::move(folder).error());
    return *folder / k_file_name;
}

core::Result<Config> load_config_from(const fs::path& path, Reading reading) {
    auto loaded = load_existing(path, reading);
    if (!loaded)
        return core::fail(std::move(loaded).error());
    if (!*loaded) {
        log::debug(log::targets::config, "Config file does not exist, using defaults",
                   {path_field(path)});
        return Config{};
    }
    return std::move(**loaded);
}

core::Result<void> save_config(const Config& config, const fs::path& path) {
    // A relative path is a file of the project in the current folder (".tavrel.toml"), which a
    // cloned repository shapes: it is reached without leaving the folder and written where it
    // was found, never through a link put at its name, nor in place when it has other names.
    std::optional<platform::FileInside> project_file;
    if (path.is_relative()) {
        auto opened = platform::FileInside::open(".", path);
        if (!opened)
            return core::fail(config_error("Failed to write config file: ",
                                           opened.error().write_refusal(path, "project")));
        project_file.emplace(std::move(*opened));
    } else if (const fs::path folder = path.parent_path(); !folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            return core::fail(config_error("Failed to create config directory: ", ec.message()));
    }
    log::debug(log::targets::config, "Saving config", {path_field(path)});
    // An existing file is changed only where the configuration changed; the full layout is
    // written for a new file alone. A file that cannot be read cannot be rewritten either.
    auto existing = project_file ? project_file->read(k_max_config_bytes)
                                 : platform::read_regular_file(path, k_max_config_bytes);
    if (!existing)
        return core::fail(config_error("Failed to write config file: ", existing.error()));
    std::string text;
    if (*existing) {
        auto edited = edited_config_text(std::move(**existing), config);
        if (!edited)
            return core::fail(std::move(edited).error());
        text = std::move(*edited);
    } else {
        auto written = write_config_document(config);
        if (!written)
            return core::fail(
                config_error("Failed to serialize config: ", written.error().to_string()));
        text = std::move(*written);
    }
    auto written = project_file ? project_file->replace(text) : platform::replace_file(path, text);
    if (!written)
        return core::fail(config_error("Failed to write config file: ", written.error()));
    log::info(log::targets::config, "Config saved successfully", {path_field(path)});
    return {};
}

core::Result<LoadedConfig> load_config(Reading reading) {
    const fs::path project(k_project_file);
    // A project file that is there but cannot be read (a folder, a FIFO, a link loop) is an
    // error, never a silent fall back to the user's file.
    core::Result<std::optional<Config>> in_project = load_existing(project, reading);
    if (!in_project) {
        return core::fail(core::CoreError::other(
            core::GeneralError::wrap("Failed to load .tavrel.toml", in_project.error())));
    }
    if (*in_project) {
        std::error_code ec;
        const fs::path shown = fs::absolute(project, ec);
        ProjectFileTrust trust = project_file_trust(**in_project, ec ? project : shown);
        return LoadedConfig{std::move(**in_project), project, true, std::move(trust.trust),
                            std::move(trust.user)};
    }
    core::Result<fs::path> path = config_path();
    if (!path) {
        return core::fail(core::CoreError::other(
            core::GeneralError::wrap("Failed to determine config path", path.error())));
    }
    core::Result<Config> loaded = load_config_from(*path, reading);
    if (!loaded) {
        return core::fail(core::CoreError::other(
            core::GeneralError::wrap("Failed to load config", loaded.error())));
    }
    http::CredentialTrust trust = user_file_trust(*loaded);
    return LoadedConfig{std::move(*loaded), std::move(*path), false, std::move(trust), {}};
}

http::CredentialTrust process_environment_trust() {
    return environment_trust(platform::env_values());
}

namespace {

// What the environment chose, beside what a file did.
void add_environment(http::CredentialTrust& trust) {
    http::CredentialTrust environment = process_environment_trust();
    const auto append = [](auto& to, auto& from) {
        to.insert(to.end(), std::make_move_iterator(from.begin()),
                  std::make_move_iterator(from.end()));
    };
    append(trust.trusted, environment.trusted);
    append(trust.secrets, environment.secrets);
    append(trust.sites, environment.sites);
}

} // namespace

http::CredentialTrust user_file_trust(const Config& user) {
    const auto path = config_path();
    const std::string shown = path ? path->string() : std::string();
    http::CredentialTrust trust = user_trust(user, {.shown = shown});
    trust.user_file = shown;
    add_environment(trust);
    return trust;
}

ProjectFileTrust project_file_trust(const Config& project, const fs::path& shown) {
    // Read quietly: the file is not the one in effect.
    const auto unreadable = [](const fs::path& where, std::string why) {
        return "the per-user file " + where.string() + " cannot be read (" + std::move(why) + ")";
    };
    ProjectFileTrust out;
    http::CredentialTrust& trust = out.trust;
    if (core::Result<fs::path> path = config_path(); !path) {
        trust.unknown = "the per-user file cannot be found (" + path.error().to_string() + ")";
    } else if (auto text = platform::read_regular_file(*path, k_max_config_bytes); !text) {
        trust.unknown = unreadable(*path, text.error());
        trust.user_file = path->string();
    } else {
        if (!*text) {
            // No file: the user chose nothing in one.
            out.user.emplace();
        } else if (auto parsed = read_config_document(**text); !parsed) {
            // One line: the place ("TOML parse error at line 2, column 1") and what is wrong.
            const std::string& display = parsed.error().display;
            trust.unknown = unreadable(*path, display.substr(0, display.find('\n')) + ": " +
                                                  parsed.error().message);
        } else {
            trust = user_trust(*parsed, {.shown = path->string()});
            out.user = std::move(*parsed);
        }
        trust.user_file = path->string();
    }
    add_environment(trust);
    trust.named = named_hosts(project, shown.string());
    return out;
}

core::Result<platform::FileLock> lock_config(std::chrono::milliseconds notice_after,
                                             std::chrono::milliseconds give_up_after) {
    core::Result<fs::path> folder = config_dir();
    if (!folder)
        return core::fail(std::move(folder).error());
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec)
        return core::fail(config_error("Failed to lock config file: ", ec.message()));
    const fs::path lock_file = *folder / k_lock_file_name;
    const platform::LockWait wait{
        .notice_after = notice_after,
        .give_up_after = give_up_after,
        .on_waiting =
            [&](std::optional<long> holder) {
                log::warn(log::targets::config,
                          "Waiting for " + platform::lock_holder_text(holder) +
                              " to release the config lock",
                          {path_field(lock_file)});
            },
    };
    auto lock = platform::FileLock::acquire(lock_file, wait);
    if (!lock && lock.error() == std::errc::timed_out) {
        return core::fail(config_error("Failed to lock config file: ",
                                       platform::lock_given_up_text(lock_file, give_up_after)));
    }
    if (!lock)
        return core::fail(config_error("Failed to lock config file: ", lock.error().message()));
    return std::move(*lock);
}

core::Result<ConfigForUpdate> load_config_for_update(Reading reading) {
    core::Result<platform::FileLock> lock = lock_config();
    if (!lock)
        return core::fail(std::move(lock).error());
    core::Result<LoadedConfig> loaded = load_config(reading);
    if (!loaded)
        return core::fail(std::move(loaded).error());
    return ConfigForUpdate{std::move(*loaded), std::move(*lock)};
}

} // namespace tavrel::config
