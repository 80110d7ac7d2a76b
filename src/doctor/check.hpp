// The doctor's check interface, the result every check gives, and the context every check reads.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "codec/json.hpp"
#include "config/config.hpp"
#include "core/async.hpp"
#include "core/result.hpp"
#include "http/credential_gate.hpp"
#include "platform/env.hpp"
#include "storage/secret_route.hpp"

namespace tavrel::storage {
class CredentialStore;
} // namespace tavrel::storage

namespace tavrel::doctor {

// Declaration order is the order of the codes 0 to 4. Info is a fact worth knowing that needs no
// action (the keychain switched off while the environment holds every token): it counts with
// the passed checks.
enum class CheckStatus : std::uint8_t { Pass, Warning, Error, Skipped, Info };

// "pass", "warning", "error", "skipped", "info".
[[nodiscard]] std::string_view status_name(CheckStatus status);

struct CheckResult {
    std::string id;
    std::string category;
    std::string name;
    CheckStatus status = CheckStatus::Skipped;
    std::string message;
    std::optional<codec::json::Value> details;
    std::optional<std::string> fix_command;
    std::optional<std::string> fix_url;
};

// The six category texts, compared byte for byte wherever results are grouped.
namespace category {
inline constexpr std::string_view environment = "Environment";
inline constexpr std::string_view configuration = "Configuration";
inline constexpr std::string_view credentials = "Credentials";
inline constexpr std::string_view provider_connectivity = "Provider Connectivity";
inline constexpr std::string_view mcp_server = "MCP Server";
inline constexpr std::string_view proxy = "Proxy";
} // namespace category

// What auth.test tells about a Slack token, as far as the doctor reads it.
struct SlackAuthInfo {
    std::string user;
    std::string team_id;
    std::string team;
    std::vector<std::string> scopes;
    // The required scopes that no granted scope equals, in the order they were required.
    std::vector<std::string> missing_scopes;
    std::optional<std::string> user_id;
    std::optional<std::string> bot_id;
    std::optional<std::string> url;
};

struct SlackAuthRequest {
    std::string token;
    std::vector<std::string> required_scopes;
    std::optional<std::string> base_url;
    // The setting that holds base_url, named when it cannot be read.
    std::string url_key = "slack.base_url";
};

// auth.test through the Slack client: its answer or the client's error. Empty when this build
// has no Slack client.
using SlackAuthTest = std::function<core::AsyncResult<SlackAuthInfo>(SlackAuthRequest)>;

// Where the network checks send their requests and how long each may take. The defaults are the
// public services; tests point them at loopback servers.
struct DoctorServices {
    std::string github_api_root = "https://api.github.com";
    // ClickUp's version root, as its API client takes it: the probe adds the list's path.
    std::string clickup_api_root = "https://api.clickup.com/api/v2";
    // The variable that moved it (TAVREL_CLICKUP_API_ROOT, as every other command reads it); empty
    // for ClickUp's own. It names the setting the probe's token goes by, as for the client.
    std::string clickup_api_root_variable;
    // Every network check (one provider probe, one upstream server) ends within this.
    std::chrono::milliseconds network_time_limit{10000};
    // Set when a run starts, the limit's end: a check that starts late (behind the local work of
    // the checks before it) has only what is left, so the whole run ends within the one limit.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    SlackAuthTest slack_auth_test;
    // The per-user configuration folder, as environment.config_dir asks for it.
    std::function<core::Result<std::filesystem::path>()> config_dir;

    // The API root above for the provider with that word, where a probe goes when the section
    // does not place the service; the empty text for a provider without one here.
    [[nodiscard]] std::string api_root(std::string_view provider) const {
        if (provider == "github")
            return github_api_root;
        if (provider == "clickup")
            return clickup_api_root;
        return {};
    }
    // The setting that placed api_root(provider) elsewhere than the service's own address; the
    // empty text when nothing did.
    [[nodiscard]] std::string api_root_setting(std::string_view provider) const {
        return provider == "clickup" ? clickup_api_root_variable : std::string();
    }
};

// How long a network wait that starts now may take: what is left until the run's deadline, or the
// whole limit outside a run.
[[nodiscard]] inline std::chrono::milliseconds time_left(const DoctorServices& services) {
    if (!services.deadline)
        return services.network_time_limit;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *services.deadline - std::chrono::steady_clock::now());
    // Never zero: a time-out of zero means none to the HTTP client.
    return std::clamp(left, std::chrono::milliseconds(1), services.network_time_limit);
}

// Built once per run, read by every check, changed by none.
struct DoctorContext {
    std::optional<std::filesystem::path> config_file;
    // "local" for the working folder's file, otherwise "global".
    std::string config_source = "global";
    bool config_file_exists = false;
    std::optional<config::Config> config;
    // The file's keys that no section reads.
    std::vector<config::IgnoredKey> ignored_keys;
    std::optional<std::string> config_error;
    std::optional<std::string> config_location_error;
    // Where the configuration's credentials may go; `unknown` says why the hosts the user trusts
    // could not be read.
    http::CredentialTrust credential_trust;
    std::shared_ptr<const storage::CredentialStore> credential_store;
    // Where secrets can be kept on this machine: the fixes that provide one follow it.
    storage::SecretRoute secret_route;
    bool verbose = false;
    DoctorServices services;
    // What the contexts are made of besides the file: the environment's TAVREL_CONTEXTS_
    // variables, and env-only mode, in which the server leaves the file's contexts out.
    std::vector<std::pair<std::string, platform::EnvRead>> environment;
    bool env_only = false;
};

// One diagnostic check. Implementations hold no state; `run` never fails: every problem it meets
// is its result. The operation borrows the check and the context until it completes.
class DoctorCheck {
  public:
    virtual ~DoctorCheck() = default;
    [[nodiscard]] virtual std::string_view id() const = 0;
    [[nodiscard]] virtual std::string_view name() const = 0;
    [[nodiscard]] virtual std::string_view category() const = 0;
    [[nodiscard]] virtual boost::asio::awaitable<CheckResult>
    run(const DoctorContext& context) const = 0;
};

// A result carrying the check's id, category and name, with no details and no fixes.
[[nodiscard]] CheckResult make_result(const DoctorCheck& check, CheckStatus status,
                                      std::string message);
// The skipped result of a check whose input is missing.
[[nodiscard]] CheckResult skipped_result(const DoctorCheck& check, std::string message);

// The fix that provides the secret of `key` the way this machine allows: stored with
// `config set-secret` read from standard input (so the token never sits on a command line or in a
// shell's history) where a keychain answers, else exported as its environment variable.
[[nodiscard]] std::string set_secret_command(const DoctorContext& context, std::string_view key);

// A path as a JSON string; one that is not valid UTF-8 is written with replacement characters,
// so a check can still report it.
[[nodiscard]] codec::json::Value path_value(const std::filesystem::path& path);

} // namespace tavrel::doctor
