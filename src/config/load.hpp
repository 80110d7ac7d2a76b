// Where the configuration file lives, and loading, validating and saving it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/result.hpp"
#include "http/credential_gate.hpp"
#include "platform/file_ops.hpp"

namespace tavrel::config {

// The per-user folder: "tavrel-tools" in the user's configuration folder, or
// Config "Could not determine config directory".
[[nodiscard]] core::Result<std::filesystem::path> config_dir();
// config_dir() / "config.toml".
[[nodiscard]] core::Result<std::filesystem::path> config_path();

// How a file is read: its values checked for use (every command that acts on them), or taken as
// written (the commands that show and repair them: `config set`, `get`, `path`, `trust-host`), so
// that a value the program cannot use never locks its own repair.
enum class Reading { ForUse, AsWritten };

// A value of the file the program cannot use, and how to repair it.
struct UnusableValue {
    // The setting as `config set` takes it ("github.base_url", "contexts.work.gitlab.url").
    std::string key;
    // What is wrong: "Invalid URL for github.base_url: 'ghe.example.com'. Must start with http://
    // or https://".
    std::string reason;
    // "tavrel config set github.base_url <url>"; empty when no key of `config set` reaches the
    // setting (a top-level section while a named context is the active one).
    std::string repair;

    // Config: the reason, then ". Run: {repair}", or ". Correct it in the file" without one.
    [[nodiscard]] core::CoreError error() const;
};

// The first value of `config` that the program cannot use, in the file's order of sections: a
// provider's address or the telemetry endpoint that is not a URL it can send to (an empty provider
// address is a section not filled in yet, as `config set` makes them). Nothing when all are fine.
[[nodiscard]] std::optional<UnusableValue> find_unusable_value(const Config& config);

// `why`, the error of reading the configuration file's `text` for use, ended with the repair of
// the required fields it lacks ("missing field `owner`. Run: tavrel config set github.owner
// <owner>") when those are all that keeps it from reading; else `why` as it is.
[[nodiscard]] std::string with_repair_of_missing_fields(std::string why, std::string_view text);

// The file at `path`, read and, for use, its values checked (find_unusable_value); the defaults
// when there is no file there.
[[nodiscard]] core::Result<Config> load_config_from(const std::filesystem::path& path,
                                                    Reading reading = Reading::ForUse);
// Replaces the file at `path` with the configuration's text, creating missing folders. The old
// file stays as it was unless the new text is written in full.
[[nodiscard]] core::Result<void> save_config(const Config& config,
                                             const std::filesystem::path& path);

struct LoadedConfig {
    Config config;
    // Where it came from and where it is saved back: ".tavrel.toml" (relative) or the per-user
    // file.
    std::filesystem::path path;
    // Whether that is the project's file.
    bool project = false;
    // Where its credentials may go (config/trust.hpp), for the commands that send them to give
    // to http::process_credential_gate(): loading changes no gate.
    http::CredentialTrust trust = {};
    // With the project's file in effect, the per-user file's configuration when it could be
    // read: the contexts the user has, whose tokens a section of the project's named like one of
    // them may not take elsewhere.
    std::optional<Config> user = {};
};

// A ".tavrel.toml" in the current folder when there is one (it replaces the per-user file
// entirely), else the per-user file. Failures carry a context text with the Config error below.
// The per-user file is read once either way: with the project's file in effect, for the hosts
// the user chose (project_file_trust).
[[nodiscard]] core::Result<LoadedConfig> load_config(Reading reading = Reading::ForUse);

// The trust of the project's file `project` (shown as `shown`): what the per-user file, read
// here without a log line, and the environment chose, and the project's own hosts named as its;
// with the per-user file's configuration when it could be read. A per-user file that cannot be
// read trusts nothing, and every refusal says where and why.
struct ProjectFileTrust {
    http::CredentialTrust trust;
    std::optional<Config> user;
};
[[nodiscard]] ProjectFileTrust project_file_trust(const Config& project,
                                                  const std::filesystem::path& shown);

// The trust of the per-user file's configuration `user` and the environment.
[[nodiscard]] http::CredentialTrust user_file_trust(const Config& user);

// What the environment's URL variables chose (environment_trust of the process's variables).
[[nodiscard]] http::CredentialTrust process_environment_trust();

// The lock every change of a configuration file is made under, from reading the file to saving
// it: two commands changing different settings at once then both keep theirs. One lock file in
// the per-user folder ("config.lock", created with the folder) serves the per-user file and
// project files alike, so no lock file is left in a project. Config "Failed to lock config file:
// {}" when it cannot be taken. A holder that does not let go (a process stopped at a terminal)
// is waited for only so long: after `notice_after` a warning says that the command waits for
// another tavrel process (naming its id when the lock file does), and after `give_up_after` the
// command fails, saying who holds the lock for how long.
[[nodiscard]] core::Result<platform::FileLock>
lock_config(std::chrono::milliseconds notice_after = std::chrono::seconds(1),
            std::chrono::milliseconds give_up_after = std::chrono::seconds(30));

struct ConfigForUpdate : LoadedConfig {
    // Held until the change is saved (or given up).
    platform::FileLock lock;
};

// lock_config(), then load_config(): the file in effect, to be changed and saved back to `path`.
[[nodiscard]] core::Result<ConfigForUpdate>
load_config_for_update(Reading reading = Reading::ForUse);

} // namespace tavrel::config
