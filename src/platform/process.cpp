// The running executable's path and detached command-interpreter starts.
#include "platform/process.hpp"

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/unicode.hpp"
#else
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;
#endif

namespace tavrel::platform {

#ifdef _WIN32

core::Result<std::filesystem::path> current_executable() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD got =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (got == 0)
            return core::fail(core::CoreError::io(
                std::error_code(static_cast<int>(GetLastError()), std::system_category())));
        if (got < buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), got));
        buffer.resize(buffer.size() * 2);
    }
}

core::Result<void> spawn_detached_shell(const std::string& command_line) {
    // cmd reads everything after "/C" as the command; quoting the whole line as one argument
    // would make it strip the quotes the command itself holds.
    const std::u16string units = utf8_to_utf16(command_line);
    std::wstring line = L"cmd.exe /C " + std::wstring(units.begin(), units.end());
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
    HANDLE null_out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, 0, nullptr);
    if (null_in == INVALID_HANDLE_VALUE || null_out == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (null_in != INVALID_HANDLE_VALUE)
            CloseHandle(null_in);
        if (null_out != INVALID_HANDLE_VALUE)
            CloseHandle(null_out);
        return core::fail(
            core::CoreError::io(std::error_code(static_cast<int>(code), std::system_category())));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_in;
    startup.hStdOutput = null_out;
    startup.hStdError = null_out;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    const DWORD code = GetLastError();
    CloseHandle(null_in);
    CloseHandle(null_out);
    if (!started)
        return core::fail(
            core::CoreError::io(std::error_code(static_cast<int>(code), std::system_category())));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

#else

core::Result<std::filesystem::path> current_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return core::fail(core::CoreError::io(error));
    return path;
}

core::Result<void> spawn_detached_shell(const std::string& command_line) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                         fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: the terminal's hang-up and Ctrl-C at the prompt do not reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string shell = "/bin/sh";
    std::string flag = "-c";
    std::string command = command_line;
    char* argv[] = {shell.data(), flag.data(), command.data(), nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, shell.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return core::fail(core::CoreError::io_errno(error));
    return {};
}

#endif

} // namespace tavrel::platform
