// `tavrel doctor`: the command's record handed to the doctor with the program's own sources.
#include "cli/cmd_doctor.hpp"

#include <iostream>

#include "doctor/doctor.hpp"
#include "maintenance/update_check.hpp"

namespace tavrel::cli {

boost::asio::awaitable<core::Result<int>> run_doctor_command(Commands::Doctor doctor,
                                                             bool verbose) {
    doctor::DoctorOptions options;
    options.checks = std::move(doctor.checks);
    options.list_checks = doctor.list_checks;
    options.format = doctor.format == DoctorFormat::Json ? doctor::OutputFormat::Json
                                                         : doctor::OutputFormat::Console;
    options.verbose = verbose;
    options.make_context = [](bool verbose_details) {
        return doctor::build_doctor_context(doctor::default_context_sources(), verbose_details);
    };
    // Awaited in the foreground whatever CI or TAVREL_NO_UPDATE_CHECK say: the report shows it.
    options.check_for_update = [] {
        return maintenance::check_for_update(maintenance::default_update_check_settings());
    };
    co_return co_await doctor::run_doctor(std::move(options), std::cout);
}

} // namespace tavrel::cli
