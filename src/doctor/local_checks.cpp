// The checks that look only at this machine: the operating system, the configuration folder, the
// credential store, and the configuration file as the doctor loaded it.
#include <system_error>

#include "codec/utf8.hpp"
#include "config/load.hpp"
#include "doctor/active.hpp"
#include "doctor/checks.hpp"
#include "doctor/credentials.hpp"
#include "platform/os.hpp"
#include "storage/credential_store.hpp"

namespace tavrel::doctor {

namespace json = codec::json;

namespace {

// A check whose identity is three fixed texts and whose work is one plain function.
class LocalCheck final : public DoctorCheck {
  public:
    using Body = CheckResult (*)(const DoctorCheck&, const DoctorContext&);
    LocalCheck(std::string_view id, std::string_view name, std::string_view category, Body body)
        : m_id(id), m_name(name), m_category(category), m_body(body) {}
    std::string_view id() const override { return m_id; }
    std::string_view name() const override { return m_name; }
    std::string_view category() const override { return m_category; }
    boost::asio::awaitable<CheckResult> run(const DoctorContext& context) const override {
        co_return m_body(*this, context);
    }

  private:
    std::string_view m_id;
    std::string_view m_name;
    std::string_view m_category;
    Body m_body;
};

std::string shown_path(const std::filesystem::path& path) {
    return codec::utf8::lossy(path.string());
}

CheckResult check_os_support(const DoctorCheck& check, const DoctorContext& context) {
    const std::string os(platform::os_family());
    auto result = make_result(check, CheckStatus::Pass, "Operating system supported (" + os + ")");
    if (context.verbose)
        result.details = json::Object{{"os", os}};
    return result;
}

CheckResult check_config_dir(const DoctorCheck& check, const DoctorContext& context) {
    auto folder =
        context.services.config_dir ? context.services.config_dir() : config::config_dir();
    if (!folder) {
        const std::string error = folder.error().to_string();
        auto result = make_result(check, CheckStatus::Error,
                                  "Could not determine config directory: " + error);
        if (context.verbose)
            result.details = json::Object{{"error", error}};
        return result;
    }
    // Any entry at that path counts: the kind is not tested.
    std::error_code ec;
    const auto found = std::filesystem::status(*folder, ec);
    const bool exists = !ec && std::filesystem::exists(found);
    // While the project's own file is read the folder holds nothing this run needs, and `tavrel
    // init` would refuse to write over that file: nothing to mend.
    const bool project_file = context.config_source == "local";
    auto result = exists ? make_result(check, CheckStatus::Pass,
                                       "Config directory exists (" + shown_path(*folder) + ")")
                  : project_file
                      ? make_result(check, CheckStatus::Info,
                                    "Config directory missing (" + shown_path(*folder) +
                                        "): not needed while the project's own file is read")
                      : make_result(check, CheckStatus::Warning,
                                    "Config directory missing (" + shown_path(*folder) + ")");
    if (!exists && !project_file)
        result.fix_command = "tavrel init";
    if (context.verbose)
        result.details = json::Object{{"path", path_value(*folder)}, {"exists", exists}};
    return result;
}

// Where secrets cannot live in a keychain here (switched off, or none answering), nothing is
// probed: the environment is where they come from, which is no fault while it holds every secret
// the configuration needs, and worth a warning where one would have to be in a keychain.
CheckResult keychain_not_used(const DoctorCheck& check, const DoctorContext& context) {
    const auto& route = context.secret_route;
    const bool switched_off = route.home == storage::SecretHome::EnvironmentOnly;
    const std::string head = switched_off ? "Keychain switched off (TAVREL_SKIP_KEYCHAIN is set)"
                                          : "No keychain answers here (" + route.reason + ")";
    const std::vector<std::string> missing = secrets_without_a_source(context);
    std::string listed;
    for (const auto& key : missing)
        listed += (listed.empty() ? "" : ", ") + key;
    auto result = missing.empty()
                      ? make_result(check, CheckStatus::Info,
                                    head + ": secrets are read from environment variables only")
                      : make_result(check, CheckStatus::Warning,
                                    head + ", and no environment variable holds " + listed);
    if (context.verbose) {
        json::Array keys;
        for (const auto& key : missing)
            keys.emplace_back(key);
        result.details = json::Object{{"backend", "environment"},
                                      {"keychain", switched_off ? "switched off" : "unavailable"},
                                      {"missing", std::move(keys)}};
    }
    return result;
}

CheckResult check_credential_store(const DoctorCheck& check, const DoctorContext& context) {
    if (context.secret_route.home != storage::SecretHome::Keychain)
        return keychain_not_used(check, context);
    // Only read: the probe key is never written, so nothing is left behind in any store.
    auto probed = context.credential_store->get("__tavrel_doctor_probe__");
    if (!probed) {
        const std::string error = probed.error().to_string();
        auto result =
            make_result(check, CheckStatus::Error, "Credential store unavailable: " + error);
        if (context.verbose)
            result.details = json::Object{{"error", error}};
        return result;
    }
    auto result = make_result(check, CheckStatus::Pass, "Credential store available");
    if (context.verbose)
        result.details = json::Object{{"backend", "credential-chain"}};
    return result;
}

json::Value config_path_details(const DoctorContext& context) {
    return json::Object{{"path", path_value(*context.config_file)},
                        {"source", context.config_source}};
}

CheckResult check_config_exists(const DoctorCheck& check, const DoctorContext& context) {
    if (!context.config_file) {
        auto result =
            make_result(check, CheckStatus::Error, "Could not determine config file path");
        if (context.verbose)
            result.details =
                json::Object{{"error", context.config_location_error
                                           ? json::Value(*context.config_location_error)
                                           : json::Value(nullptr)}};
        return result;
    }
    const std::string path = shown_path(*context.config_file);
    auto result =
        context.config_file_exists
            ? make_result(check, CheckStatus::Pass, "Config file found (" + path + ")")
            : make_result(check, CheckStatus::Warning, "Config file missing (" + path + ")");
    if (!context.config_file_exists)
        result.fix_command = "tavrel init";
    if (context.verbose)
        result.details = config_path_details(context);
    return result;
}

CheckResult check_valid_toml(const DoctorCheck& check, const DoctorContext& context) {
    if (!context.config_file_exists)
        return skipped_result(check, "Skipped because no config file was found");
    // It parses, but every other command refuses it for a value it cannot use: the fix is the
    // `config set` that repairs that value.
    if (const auto unusable =
            context.config ? config::find_unusable_value(*context.config) : std::nullopt) {
        auto result =
            make_result(check, CheckStatus::Error,
                        "Config file holds a value tavrel cannot use: " + unusable->reason);
        if (!unusable->repair.empty())
            result.fix_command = unusable->repair;
        if (context.verbose) {
            json::Value details = config_path_details(context);
            details.as_object().append("key", unusable->key);
            result.details = std::move(details);
        }
        return result;
    }
    if (context.config && !context.ignored_keys.empty()) {
        // It loads, but what the user wrote there does not all take effect.
        std::string listed;
        json::Array keys;
        for (const auto& key : context.ignored_keys) {
            listed += (listed.empty() ? "" : "; ") + key.to_string();
            keys.emplace_back(key.to_string());
        }
        auto result = make_result(check, CheckStatus::Warning,
                                  "Config file parsed, but keys in it have no effect: " + listed);
        if (context.verbose) {
            json::Value details = config_path_details(context);
            details.as_object().append("ignored_keys", std::move(keys));
            result.details = std::move(details);
        }
        return result;
    }
    if (context.config) {
        auto result = make_result(check, CheckStatus::Pass, "Config file parsed successfully");
        if (context.verbose)
            result.details = config_path_details(context);
        return result;
    }
    const std::string error = context.config_error.value_or("");
    auto result = make_result(check, CheckStatus::Error, "Config file is invalid: " + error);
    if (context.verbose)
        result.details = json::Object{{"error", error}};
    return result;
}

CheckResult check_active_context(const DoctorCheck& check, const DoctorContext& context) {
    // Without a file only the environment's contexts can be reported; with none of those either
    // there is nothing to check.
    const auto assembly = context_assembly(context);
    if (!assembly || (!context.config && assembly->contexts.empty()))
        return skipped_result(check, "Skipped because config could not be loaded");
    const auto& config = assembly->config;
    json::Array names;
    for (auto& name : assembly->names())
        names.emplace_back(std::move(name));
    if (const auto& active = assembly->active) {
        auto result = make_result(check, CheckStatus::Pass, "Active context: " + *active);
        if (context.verbose)
            result.details =
                json::Object{{"active_context", *active}, {"contexts", std::move(names)}};
        return result;
    }
    auto result = make_result(check, CheckStatus::Warning, "No active context could be resolved");
    // With a file that names no context, a section makes one ("default"), as the file `tavrel
    // init` writes outside a repository says; `init` again would write the same empty file.
    result.fix_command =
        context.config_file_exists ? "tavrel config set github.owner <owner>" : "tavrel init";
    if (context.verbose)
        result.details = json::Object{{"active_context", config.active_context
                                                             ? json::Value(*config.active_context)
                                                             : json::Value(nullptr)},
                                      {"contexts", std::move(names)}};
    return result;
}

// A project's file sends credentials only to hosts the per-user file trusts: when that file cannot
// be read, every such host is refused, which a passing report would hide.
CheckResult check_trusted_hosts(const DoctorCheck& check, const DoctorContext& context) {
    if (!context.config)
        return skipped_result(check, "Skipped because config could not be loaded");
    const std::string& unknown = context.credential_trust.unknown;
    if (unknown.empty())
        return make_result(check, CheckStatus::Pass, "Trusted hosts readable");
    auto result = make_result(check, CheckStatus::Error,
                              "Trusted hosts unknown, so no host is trusted: " + unknown);
    if (context.verbose)
        result.details = json::Object{{"error", unknown}};
    return result;
}

} // namespace

std::vector<std::unique_ptr<DoctorCheck>> environment_checks() {
    std::vector<std::unique_ptr<DoctorCheck>> checks;
    checks.push_back(std::make_unique<LocalCheck>("environment.os_support",
                                                  "Operating system supported",
                                                  category::environment, &check_os_support));
    checks.push_back(std::make_unique<LocalCheck>("environment.config_dir",
                                                  "Config directory exists", category::environment,
                                                  &check_config_dir));
    checks.push_back(std::make_unique<LocalCheck>("environment.credential_store",
                                                  "Credential store available",
                                                  category::environment, &check_credential_store));
    return checks;
}

std::vector<std::unique_ptr<DoctorCheck>> configuration_checks() {
    std::vector<std::unique_ptr<DoctorCheck>> checks;
    checks.push_back(std::make_unique<LocalCheck>("config.exists", "Config file exists",
                                                  category::configuration, &check_config_exists));
    checks.push_back(std::make_unique<LocalCheck>("config.valid_toml", "Config file valid TOML",
                                                  category::configuration, &check_valid_toml));
    checks.push_back(std::make_unique<LocalCheck>("config.active_context", "Active context valid",
                                                  category::configuration, &check_active_context));
    checks.push_back(std::make_unique<LocalCheck>("config.trusted_hosts", "Trusted hosts readable",
                                                  category::configuration, &check_trusted_hosts));
    return checks;
}

} // namespace tavrel::doctor
