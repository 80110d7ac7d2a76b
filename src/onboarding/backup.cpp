// Backups made with an exclusive create, so two in the same second (or in the hour a clock
// change repeats) both survive.
#include "onboarding/backup.hpp"

#include <system_error>

#include "onboarding/errors.hpp"
#include "platform/local_time.hpp"

namespace tavrel::onboarding {

namespace fs = std::filesystem;

// Names a backup after the local time and copies the configuration to the first free name in its
// folder. The time stamp is made once, before the loop, so retries differ only in their numeric
// suffix.
std::string backup_file_name(const std::tm& local_time) {
    char stamp[32];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local_time);
    return ".tavrel.toml.backup." + std::string(stamp, n);
}

core::Result<fs::path> backup_config(const platform::FileInside& file, const fs::path& path,
                                     std::chrono::system_clock::time_point now) {
    const std::string base = backup_file_name(platform::local_calendar(now));
    // A path ending in a separator has no file name and is taken as the folder itself.
    const fs::path folder = path.has_filename() ? path.parent_path() : path;
    for (unsigned attempt = 0;; ++attempt) {
        std::string name = base;
        if (attempt > 0)
            name += "." + std::to_string(attempt);
        const fs::path target = folder / name;
        const std::error_code ec = file.copy_to_new(target);
        if (!ec)
            return target;
        // Only a taken name leads to another try; any other error ends the loop at once. Attempts
        // run from 0 to 999, so at most 1000 names are tried.
        if (ec != std::errc::file_exists || attempt >= 999)
            return core::fail(step_error("Failed to create backup", ec.message()));
    }
}

} // namespace tavrel::onboarding
