// What the maintenance tests share: the release archives of make_archives.py (made once per test
// program in a folder of its own) and the causes of an error as the entry prints them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/error.hpp"
#include "support/files.hpp"
#include "support/paths.hpp"

namespace tavrel::testing {

// The folder holding the archives; empty when they could not be made (the script says why on
// standard error).
inline const std::filesystem::path& release_archives() {
    static const std::filesystem::path folder = [] {
        const auto made = std::filesystem::temp_directory_path() /
                          ("tavrel-archives-" + std::to_string(::getpid()));
        const auto script = source_dir() / "tests" / "maintenance" / "make_archives.py";
        const std::string command = "python3 '" + script.string() + "' '" + made.string() + "'";
        if (std::system(command.c_str()) != 0)
            return std::filesystem::path();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                            ("tavrel-archives-" + std::to_string(::getpid())),
                                        ignored);
        });
        return made;
    }();
    return folder;
}

inline std::string release_archive(const std::string& name) {
    return read_file(release_archives() / name);
}

// Runs a coroutine that gives nothing back to its end on a fresh runtime.
inline void run_to_end(boost::asio::awaitable<void> task) {
    boost::asio::io_context io;
    boost::asio::co_spawn(io, std::move(task), boost::asio::detached);
    io.run();
}

// The causes below the error's own message, as "Caused by:" lists them.
inline std::vector<std::string> causes_of(const core::CoreError& error) {
    if (const auto* general = error.general_error())
        return general->causes;
    return error.causes();
}

// The message and its causes on one line, for failure messages.
inline std::string error_report(const core::CoreError& error) {
    std::string text = error.to_string();
    for (const auto& cause : causes_of(error))
        text += " | " + cause;
    return text;
}

} // namespace tavrel::testing
