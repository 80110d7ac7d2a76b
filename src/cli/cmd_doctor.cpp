// `tavrel doctor`: the command's record handed to the doctor with the program's own sources.
#include "cli/cmd_doctor.hpp"

#include <iostream>

#include "doctor/doctor.hpp"
#include "maintenance/update_check.hpp"
#include "providers/slack/client.hpp"

namespace tavrel::cli {

// Turns the parsed `doctor` command into DoctorOptions and awaits doctor::run_doctor, passing its
// exit status or error back unchanged. The options carry two callbacks: one builds the checks'
// context and puts slack_auth_test into its services, the other starts the update check.
// slack_auth_test makes a single Slack call and reshapes the answer into the doctor's own type.
core::AsyncResult<doctor::SlackAuthInfo> slack_auth_test(doctor::SlackAuthRequest request) {
    providers::slack::SlackClient client(std::move(request.token));
    client.with_required_scopes(std::move(request.required_scopes));
    // The url_key goes to the client only together with an address; without base_url it is
    // ignored.
    if (request.base_url)
        client.with_base_url(*request.base_url, std::move(request.url_key));
    auto answer = co_await client.auth_test();
    if (!answer)
        co_return core::fail(std::move(answer).error());
    doctor::SlackAuthInfo info;
    info.user = answer->user.value_or("");
    info.team_id = std::move(answer->team_id);
    info.team = std::move(answer->team);
    info.scopes = std::move(answer->scopes);
    info.missing_scopes = std::move(answer->missing_scopes);
    // An empty id leaves info.user_id as default-constructed, while a missing user name above
    // becomes "".
    if (!answer->user_id.empty())
        info.user_id = std::move(answer->user_id);
    info.bot_id = std::move(answer->bot_id);
    info.url = std::move(answer->url);
    co_return info;
}

// Taken by value: the coroutine's frame then owns the record across suspension.
boost::asio::awaitable<core::Result<int>> run_doctor_command(Commands::Doctor doctor,
                                                             bool verbose) {
    doctor::DoctorOptions options;
    options.checks = std::move(doctor.checks);
    options.list_checks = doctor.list_checks;
    options.format = doctor.format == DoctorFormat::Json ? doctor::OutputFormat::Json
                                                         : doctor::OutputFormat::Console;
    options.verbose = verbose;
    options.make_context = [](bool verbose_details) {
        auto context =
            doctor::build_doctor_context(doctor::default_context_sources(), verbose_details);
        // Set after the build, so it replaces whatever the built context held here.
        context.services.slack_auth_test = &slack_auth_test;
        return context;
    };
    // Awaited in the foreground whatever CI or TAVREL_NO_UPDATE_CHECK say: the report shows it.
    options.check_for_update = [] {
        return maintenance::check_for_update(maintenance::default_update_check_settings());
    };
    co_return co_await doctor::run_doctor(std::move(options), std::cout);
}

} // namespace tavrel::cli
