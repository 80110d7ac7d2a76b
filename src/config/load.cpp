// Loading, validating and saving the configuration file, and the choice between a project's own
// file and the per-user one.
#include "config/load.hpp"

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <tl/expected.hpp>

#include "codec/toml.hpp"
#include "config/values.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "platform/unicode.hpp"

namespace tavrel::config {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_project_file = ".tavrel.toml";
constexpr std::string_view k_file_name = "config.toml";

std::string path_text(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

log::Field path_field(const fs::path& path) {
    return {"path", log::debug_quoted(path_text(path))};
}

// An existence test that cannot fail: a path that cannot be inspected counts as missing.
bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

core::CoreError config_error(std::string_view what, std::string_view why) {
    std::string message(what);
    message += why;
    return core::CoreError::config(std::move(message));
}

} // namespace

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

core::Result<Config> load_config_from(const fs::path& path) {
    if (!path_exists(path)) {
        log::debug(log::targets::config, "Config file does not exist, using defaults",
                   {path_field(path)});
        return Config{};
    }
    log::debug(log::targets::config, "Loading config", {path_field(path)});
    auto text = platform::read_text_file(path);
    if (!text)
        return core::fail(config_error("Failed to read config file: ", text.error()));
    auto parsed = read_config_document(*text);
    if (!parsed)
        return core::fail(
            config_error("Failed to parse config file: ", parsed.error().to_string()));
    Config config = std::move(*parsed);

    // An empty endpoint is how a file says "no endpoint"; anything else must be a usable URL.
    std::optional<std::string>& endpoint = config.proxy.telemetry.endpoint;
    if (endpoint) {
        if (endpoint->empty()) {
            endpoint.reset();
        } else if (core::Result<void> valid = validate_url(*endpoint); !valid) {
            return core::fail(std::move(valid).error());
        }
    }
    log::info(log::targets::config, "Config loaded successfully", {path_field(path)});
    return config;
}

core::Result<Config> load_default_config() {
    core::Result<fs::path> path = config_path();
    if (!path)
        return core::fail(std::move(path).error());
    return load_config_from(*path);
}

core::Result<void> save_config(const Config& config, const fs::path& path) {
    if (const fs::path folder = path.parent_path(); !folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            return core::fail(config_error("Failed to create config directory: ", ec.message()));
    }
    log::debug(log::targets::config, "Saving config", {path_field(path)});
    auto text = write_config_document(config);
    if (!text)
        return core::fail(config_error("Failed to serialize config: ", text.error().to_string()));
    if (auto written = platform::replace_file(path, *text); !written)
        return core::fail(config_error("Failed to write config file: ", written.error()));
    log::info(log::targets::config, "Config saved successfully", {path_field(path)});
    return {};
}

core::Result<LoadedConfig> load_config() {
    const fs::path project(k_project_file);
    if (path_exists(project)) {
        core::Result<Config> loaded = load_config_from(project);
        if (!loaded) {
            return core::fail(core::CoreError::other(
                core::GeneralError::wrap("Failed to load .tavrel.toml", loaded.error())));
        }
        return LoadedConfig{std::move(*loaded), project};
    }
    core::Result<fs::path> path = config_path();
    if (!path) {
        return core::fail(core::CoreError::other(
            core::GeneralError::wrap("Failed to determine config path", path.error())));
    }
    core::Result<Config> loaded = load_config_from(*path);
    if (!loaded) {
        return core::fail(core::CoreError::other(
            core::GeneralError::wrap("Failed to load config", loaded.error())));
    }
    return LoadedConfig{std::move(*loaded), std::move(*path)};
}

} // namespace tavrel::config
