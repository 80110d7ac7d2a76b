// `tavrel doctor`: the diagnostic checks of the local set-up and their report.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "cli/commands.hpp"
#include "core/result.hpp"
#include "doctor/check.hpp"

namespace tavrel::cli {

// The report on standard output and the exit status by the worst outcome (2, 1 or 0); the
// error of unknown check ids.
[[nodiscard]] boost::asio::awaitable<core::Result<int>> run_doctor_command(Commands::Doctor doctor,
                                                                           bool verbose);

// The Slack check's auth.test, through the program's own Slack client.
[[nodiscard]] core::AsyncResult<doctor::SlackAuthInfo>
slack_auth_test(doctor::SlackAuthRequest request);

} // namespace tavrel::cli
