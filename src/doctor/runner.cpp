// The run of `tavrel doctor`: the list of checks, the id check, the context, the checks side by
// side, the version status, the report and the exit status.
#include <algorithm>
#include <ostream>
#include <sstream>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "codec/similar.hpp"
#include "codec/toml.hpp"
#include "config/load.hpp"
#include "config/trust.hpp"
#include "config/values.hpp"
#include "contexts/assembly.hpp"
#include "doctor/checks.hpp"
#include "doctor/doctor.hpp"
#include "http/credential_gate.hpp"
#include "log/secrets.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "storage/credential_chain.hpp"
#include "storage/secret_route.hpp"

namespace tavrel::doctor {

namespace fs = std::filesystem;

ContextSources default_context_sources() {
    ContextSources sources;
    sources.config_path = &config::config_path;
    sources.secret_route = storage::current_secret_route();
    // The chain itself: the doctor reads through no cache. Where no keychain answers, asking it
    // for each key would only fail, with a warning in the log each time: the environment is
    // where secrets come from here, which the report says once.
    sources.credential_store = std::make_shared<storage::CredentialChain>(
        sources.secret_route.home == storage::SecretHome::NoKeychain
            ? storage::ci_credential_chain()
            : config::select_credential_chain());
    sources.services.config_dir = &config::config_dir;
    // Where `test clickup` and the server send ClickUp's requests, the doctor probes too.
    if (auto root = platform::env_value("TAVREL_CLICKUP_API_ROOT"); root && !root->empty()) {
        sources.services.clickup_api_root = std::move(*root);
        sources.services.clickup_api_root_variable = "TAVREL_CLICKUP_API_ROOT";
    }
    return sources;
}

DoctorContext build_doctor_context(ContextSources sources, bool verbose) {
    DoctorContext context;
    // With the project's file in effect, the per-user file's configuration, when it was read.
    std::optional<config::Config> project_user;
    const fs::path local = sources.working_folder.empty() ? fs::path(".tavrel.toml")
                                                          : sources.working_folder / ".tavrel.toml";
    std::error_code ec;
    // Any entry of that name is taken, a folder too: reading it then tells what is wrong.
    if (fs::symlink_status(local, ec).type() != fs::file_type::not_found && !ec) {
        context.config_file = local;
        context.config_source = "local";
    } else if (auto global = sources.config_path ? sources.config_path() : config::config_path()) {
        context.config_file = std::move(*global);
    } else {
        context.config_location_error = global.error().to_string();
    }
    if (context.config_file) {
        context.config_file_exists = fs::exists(*context.config_file, ec) && !ec;
        if (context.config_file_exists) {
            auto text = platform::read_text_file(*context.config_file);
            if (!text) {
                context.config_error = "Failed to read config file: " + text.error();
            } else if (auto parsed = config::read_config_document(*text, context.ignored_keys)) {
                context.config = std::move(*parsed);
                // The probes send tokens where the file says: a project's file only to hosts
                // the user chose, as for every other command.
                if (context.config_source == "local") {
                    fs::path shown = fs::absolute(local, ec);
                    auto project = config::project_file_trust(*context.config, ec ? local : shown);
                    context.credential_trust = std::move(project.trust);
                    project_user = std::move(project.user);
                } else {
                    context.credential_trust = config::user_file_trust(*context.config);
                }
            } else {
                context.config_error =
                    "Failed to parse config file: " +
                    config::with_repair_of_missing_fields(parsed.error().display, *text);
            }
        }
    }
    context.environment = platform::env_entries();
    context.env_only = config::env_flag("TAVREL_NO_CONFIG");
    // As the server would: with no file read, or in env-only mode, the environment alone chooses.
    if (context.env_only || !context.config)
        context.credential_trust = config::process_environment_trust();
    else if (context.config_source == "local")
        context.credential_trust.settings = contexts::own_context_bindings(
            contexts::plan_contexts(*context.config, false, context.environment),
            contexts::plan_contexts(project_user.value_or(config::Config{}), false,
                                    context.environment),
            context.credential_trust.user_file);
    http::process_credential_gate().trust(context.credential_trust);
    context.credential_store = std::move(sources.credential_store);
    context.secret_route = std::move(sources.secret_route);
    context.verbose = verbose;
    context.services = std::move(sources.services);
    return context;
}

std::vector<std::unique_ptr<DoctorCheck>> all_checks() {
    std::vector<std::unique_ptr<DoctorCheck>> checks;
    auto take = [&](std::vector<std::unique_ptr<DoctorCheck>> group) {
        for (auto& check : group)
            checks.push_back(std::move(check));
    };
    take(environment_checks());
    take(configuration_checks());
    take(credential_checks());
    take(provider_checks());
    checks.push_back(builtin_tools_check());
    checks.push_back(proxy_servers_check());
    return checks;
}

namespace {

bool is_selected(const std::vector<std::string>& requested, std::string_view id) {
    return requested.empty() ||
           std::find(requested.begin(), requested.end(), id) != requested.end();
}

boost::asio::awaitable<CheckResult> run_one(const DoctorCheck& check,
                                            const DoctorContext& context) {
    co_return co_await check.run(context);
}

} // namespace

boost::asio::awaitable<core::Result<int>> run_doctor(DoctorOptions options, std::ostream& out) {
    const auto checks = all_checks();
    if (options.list_checks) {
        std::vector<CheckListEntry> entries;
        for (const auto& check : checks)
            entries.push_back({std::string(check->id()), std::string(check->category()),
                               std::string(check->name())});
        print_check_list(out, entries, options.format);
        co_return 0;
    }

    std::string unknown;
    std::vector<std::string_view> unknown_ids;
    for (const auto& id : options.checks) {
        const bool known = std::any_of(checks.begin(), checks.end(),
                                       [&](const auto& check) { return check->id() == id; });
        if (!known) {
            unknown += (unknown.empty() ? "" : ", ") + id;
            if (std::find(unknown_ids.begin(), unknown_ids.end(), id) == unknown_ids.end())
                unknown_ids.push_back(id);
        }
    }
    if (!unknown.empty()) {
        // One mistyped id is told the one it was most likely meant for.
        std::string nearest;
        if (unknown_ids.size() == 1) {
            std::vector<std::string_view> ids;
            for (const auto& check : checks)
                ids.push_back(check->id());
            nearest = codec::did_you_mean(unknown_ids.front(), ids);
        }
        co_return core::fail(core::CoreError::other(
            "Unknown doctor check(s): " + unknown + nearest + (nearest.empty() ? ". Use" : " Use") +
            " `tavrel doctor --list-checks` to see available IDs."));
    }

    const auto started = std::chrono::steady_clock::now();
    DoctorContext made = options.make_context
                             ? options.make_context(options.verbose)
                             : build_doctor_context(default_context_sources(), options.verbose);
    made.services.deadline = started + made.services.network_time_limit;
    const DoctorContext context = std::move(made);

    // Every check only reads the context and bounds its own waits, so they run side by side:
    // the run takes as long as the slowest check, not the sum of them all.
    auto executor = co_await boost::asio::this_coro::executor;
    using Operation = decltype(boost::asio::co_spawn(executor, run_one(*checks.front(), context),
                                                     boost::asio::deferred));
    std::vector<Operation> operations;
    std::vector<const DoctorCheck*> selected;
    for (const auto& check : checks) {
        if (!is_selected(options.checks, check->id()))
            continue;
        selected.push_back(check.get());
        operations.push_back(
            boost::asio::co_spawn(executor, run_one(*check, context), boost::asio::deferred));
    }
    std::vector<CheckResult> results;
    if (!operations.empty()) {
        auto [order, exceptions, outcomes] =
            co_await boost::asio::experimental::make_parallel_group(std::move(operations))
                .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            // A check that stopped on a fault still gets its line in the report.
            if (exceptions[i])
                outcomes[i] = make_result(*selected[i], CheckStatus::Error,
                                          "The check stopped before it could finish");
            results.push_back(std::move(outcomes[i]));
        }
    }
    const auto summary = summarize(results);

    maintenance::UpdateCheckResult version;
    if (options.check_for_update)
        version = co_await options.check_for_update();

    // A service's answer in a check's message may echo the credential the probe sent it, and an
    // upstream server's address may hold a password.
    std::ostringstream report;
    if (options.format == OutputFormat::Json)
        report << codec::json::write_pretty(report_json(version, results, summary)) << '\n';
    else
        print_console_report(report, version, results, options.verbose);
    out << log::mask_shown_secrets(std::move(report).str());
    out.flush();
    co_return exit_status(summary);
}

} // namespace tavrel::doctor
