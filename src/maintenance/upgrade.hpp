// `tavrel upgrade`: the latest release checked, downloaded, verified and put in the program's
// place, or the update handed to the package manager that installed the program.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "core/provider.hpp"
#include "maintenance/release_source.hpp"
#include "maintenance/replace.hpp"
#include "maintenance/version.hpp"

namespace tavrel::maintenance {

struct UpgradeSettings {
    ReleaseSource source = official_release_source();
    std::string current_version;
    std::function<InstallMethod()> install_method = &detect_install_method;
    // The release asset this build installs from.
    std::string asset_name = std::string(platform_asset_name());
    // Starts a command line that runs on after this process (the package managers' updates).
    std::function<core::Result<void>(const std::string&)> start_helper;
    // The program file that is replaced.
    RunningProgram running_program;
};

// The running program's settings: its version, its release source, the system's helpers.
[[nodiscard]] UpgradeSettings default_upgrade_settings();

// `command` after a pause of about two seconds, by which time this process has ended: "ping
// 127.0.0.1 -n 3 >nul & {command}" for cmd on Windows, "sleep 2; {command}" for sh elsewhere.
[[nodiscard]] std::string delayed_helper_command(std::string_view command);

// Bytes as mebibytes with one decimal, ties to even: 3355443 gives "3.2", 1048576 "1.0".
[[nodiscard]] std::string megabytes_text(std::size_t bytes);

// Prints its progress on `out` as it goes; a failure leaves the lines printed so far.
[[nodiscard]] core::AsyncResult<void> run_upgrade(UpgradeSettings settings, bool check,
                                                  std::ostream& out);

} // namespace tavrel::maintenance
