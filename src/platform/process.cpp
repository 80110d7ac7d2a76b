// Child processes: a search of PATH of our own (the system's would also look in the current
// folder on Windows), posix_spawn on POSIX systems and CreateProcessW on Windows; the running
// program's own file; the processor time of a thread or of the process.
#include "platform/process.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/env.hpp"
#include "platform/unicode.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern "C" char** environ; // as <unistd.h> declares it
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace tavrel::platform {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// A colon cannot separate entries here, because a drive path such as C:\Tools holds one.
constexpr char k_path_separator = ';';
#else
constexpr char k_path_separator = ':';
#endif

// Keeps empty pieces: "a::b" gives "a", "" and "b", and an empty text gives one empty piece.
// Callers skip the empty ones themselves.
std::vector<std::string> split_list(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return parts;
}

bool names_a_folder(std::string_view name) {
    if (name.find('/') != std::string_view::npos)
        return true;
#ifdef _WIN32
    // A colon counts too: joining "D:tool" to a folder on another drive would drop that folder and
    // leave the drive's path.
    return name.find('\\') != std::string_view::npos || name.find(':') != std::string_view::npos;
#else
    return false;
#endif
}

// The error_code overload turns a missing or unreadable path into false instead of an exception,
// so one bad PATH entry does not end the search. Symbolic links are followed.
bool is_program_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return false;
#ifdef _WIN32
    // Windows has no execute permission bit to ask for; the extensions tried by find_program do
    // the choosing.
    return true;
#else
    return ::access(path.c_str(), X_OK) == 0;
#endif
}

} // namespace

// Takes a bare name only and returns the first match in PATH order as an absolute path, ready for
// run_program, which does no search of its own. An empty name, a name with a folder in it or an
// unset PATH gives nothing.
std::optional<fs::path> find_program(std::string_view name) {
    if (name.empty() || names_a_folder(name))
        return std::nullopt;
    const std::optional<std::string> path_value = env_value("PATH");
    if (!path_value)
        return std::nullopt;
#ifdef _WIN32
    // The empty extension comes first, so "tool.exe" is found as written before "tool.exe.COM" is
    // tried.
    std::vector<std::string> extensions = {""};
    const std::string pathext = env_value("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD");
    for (auto& ext : split_list(pathext, ';'))
        if (!ext.empty())
            extensions.push_back(ext);
#else
    const std::vector<std::string> extensions = {""};
#endif
    for (const std::string& entry : split_list(*path_value, k_path_separator)) {
        // By POSIX convention an empty entry stands for the current folder, which must not be
        // searched.
        if (entry.empty())
            continue;
        const fs::path folder = fs::path(entry);
        // A relative entry would be resolved against the current folder, so it is skipped for the
        // same reason.
        if (!folder.is_absolute())
            continue;
        // All extensions are tried in one folder before the next: a tool.CMD in an earlier folder
        // wins over a tool.EXE in a later one.
        for (const std::string& ext : extensions) {
            fs::path candidate = folder / (std::string(name) + ext);
            if (is_program_file(candidate))
                return candidate;
        }
    }
    return std::nullopt;
}

#ifndef _WIN32

namespace {

// The actions and attributes of one spawn, released on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    // Set only when the init succeeded; the destructor must not destroy actions that were never
    // initialised.
    bool ready = false;
    SpawnSetup() { ready = posix_spawn_file_actions_init(&actions) == 0; }
    ~SpawnSetup() {
        if (ready)
            posix_spawn_file_actions_destroy(&actions);
    }
    // A copy would make two destructors release the same actions.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Reaps the child and reduces its wait status to one number: an exit with 3 gives 3, a death by
// signal gives -1, which no normal exit can produce because exit codes here run from 0 to 255.
core::Result<int> wait_for(pid_t pid) {
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) >= 0)
            break;
        // A signal handled by this process interrupts the wait without the child having ended, so
        // the wait starts again.
        if (errno != EINTR)
            return core::fail(core::CoreError::io_errno(errno));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Runs the child to its end and blocks meanwhile, with no time limit. The order is fixed: spawn,
// close our write end, read the output to its end, then wait. A child that exits with a nonzero
// status is still a successful result; errors are for failures to start it or to wait for it.
core::Result<ChildExit> run_program(const fs::path& program, const std::vector<std::string>& args,
                                    ChildInput input, ChildOutput output) {
    SpawnSetup setup;
    if (!setup.ready)
        return core::fail(core::CoreError::io_errno(ENOMEM));
    // -1 marks a pipe that was never made; the later steps test for it instead of looking at
    // output again.
    int pipe_fds[2] = {-1, -1};
    if (input == ChildInput::Null &&
        posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) !=
            0)
        return core::fail(core::CoreError::io_errno(errno));
    if (output == ChildOutput::Capture) {
        // Close-on-exec keeps both pipe ends out of the new program, and out of children other
        // threads spawn meanwhile. The duplicate made on standard output does not carry the flag
        // and stays open.
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
            return core::fail(core::CoreError::io_errno(errno));
        posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], STDOUT_FILENO);
        // Captured output is standard output alone; the child's error messages are dropped so they
        // do not reach the terminal.
        posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }

    // argv holds pointers into these strings, so the list must be complete before the first
    // pointer is taken: a later insertion could move them. The first element is the program's
    // path, as argv[0].
    std::vector<std::string> argv_text;
    argv_text.push_back(program.string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn returns the error number itself and does not promise to set errno, which is why
    // spawned is what gets reported below.
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &setup.actions, nullptr, argv.data(), environ);
    // The read loop ends only when no write end is open any more. Left open, ours would keep it
    // waiting after the child had exited.
    if (pipe_fds[1] >= 0)
        ::close(pipe_fds[1]);
    if (spawned != 0) {
        if (pipe_fds[0] >= 0)
            ::close(pipe_fds[0]);
        return core::fail(core::CoreError::io_errno(spawned));
    }

    ChildExit exit;
    if (pipe_fds[0] >= 0) {
        char buffer[4096];
        for (;;) {
            // Read before waiting: a child that writes more than the pipe holds blocks until
            // somebody reads, and would never exit if we waited first. A grandchild that inherited
            // the pipe keeps this loop going after the child itself has ended.
            const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            exit.output.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(pipe_fds[0]);
    }
    auto status = wait_for(pid);
    if (!status)
        return core::fail(std::move(status).error());
    exit.status = *status;
    return exit;
}

#else // _WIN32

namespace {

// Must be called right after the failed call, since a later system call may overwrite the thread's
// error code.
core::CoreError last_error() {
    return core::CoreError::io(
        std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

// One argument quoted the way the C runtime splits a command line again.
void append_quoted(std::u16string& line, std::u16string_view arg) {
    // An empty argument needs the quotes as well: written bare it would vanish from the command
    // line.
    if (!arg.empty() && arg.find_first_of(u" \t\n\v\"") == std::u16string_view::npos) {
        line += arg;
        return;
    }
    line += u'"';
    // Backslashes are held back until the next character is known, because they are special to the
    // C runtime only in front of a quote.
    std::size_t backslashes = 0;
    for (const char16_t c : arg) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        // Each held backslash is doubled and one more escapes the quote: a\"b has one, so three
        // are written before the quote. Before any other character they go out unchanged, as in
        // C:\My Docs.
        if (c == u'"')
            line.append(backslashes * 2 + 1, u'\\');
        else
            line.append(backslashes, u'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, u'\\');
    line += u'"';
}

// A batch file runs under cmd.exe, which reads its own meaning into these characters whatever
// the quoting; such an argument is refused rather than passed.
bool unsafe_for_batch(std::string_view arg) {
    return arg.find_first_of("\"&|<>^%!()\r\n") != std::string_view::npos;
}

// Lower case first, because Windows file names ignore case and TOOL.BAT is a batch file too.
bool is_batch_file(const fs::path& program) {
    const std::string ext = to_lower(program.extension().string());
    return ext == ".bat" || ext == ".cmd";
}

// Closes its handle at the end of the scope. Both empty values are passed over: CreateFileW
// reports failure with INVALID_HANDLE_VALUE, other calls leave null. Copying one would close the
// same handle twice.
struct Handle {
    HANDLE h = nullptr;
    ~Handle() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

} // namespace

core::Result<ChildExit> run_program(const fs::path& program, const std::vector<std::string>& args,
                                    ChildInput input, ChildOutput output) {
    // Checked before any handle or process exists, so a refusal leaves nothing behind.
    if (is_batch_file(program))
        for (const auto& arg : args)
            if (unsafe_for_batch(arg))
                return core::fail(core::CoreError::io(core::IoError::custom(
                    "an argument holds a character that a batch file would interpret")));
    std::u16string line;
    append_quoted(line, program.u16string());
    for (const auto& arg : args) {
        line += u' ';
        append_quoted(line, utf8_to_utf16(arg));
    }

    // Handles made with these attributes can be inherited, which the child needs in order to use
    // them as its standard streams.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // STARTF_USESTDHANDLES applies to all three streams at once, so each starts as our own and is
    // replaced below only where asked.
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    Handle null_in;
    Handle null_err;
    Handle read_end;
    Handle write_end;
    if (input == ChildInput::Null) {
        null_in.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inheritable, OPEN_EXISTING, 0, nullptr);
        startup.hStdInput = null_in.h;
    }
    if (output == ChildOutput::Capture) {
        if (!CreatePipe(&read_end.h, &write_end.h, &inheritable, 0))
            return core::fail(last_error());
        // CreatePipe made both ends inheritable; the read end is ours alone. If the child held it
        // too, it would not notice our end closing.
        SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);
        null_err.h = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr);
        startup.hStdOutput = write_end.h;
        startup.hStdError = null_err.h;
    }

    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line it is given, so it gets a buffer of its own.
    // The program is named separately and is not parsed out of the line.
    std::wstring mutable_line(line.begin(), line.end());
    const std::wstring application = program.wstring();
    if (!CreateProcessW(application.c_str(), mutable_line.data(), nullptr, nullptr, TRUE, 0,
                        nullptr, nullptr, &startup, &info))
        return core::fail(last_error());
    Handle process{info.hProcess};
    Handle thread{info.hThread};
    // As on POSIX, our write end has to go before reading or the end of the output never comes.
    // Clearing the member keeps the destructor from closing it again.
    if (write_end.h != nullptr) {
        CloseHandle(write_end.h);
        write_end.h = nullptr;
    }

    ChildExit exit;
    if (read_end.h != nullptr) {
        char buffer[4096];
        DWORD got = 0;
        // ReadFile fails with a broken pipe once the last write handle is closed; that is the
        // normal way out of this loop.
        while (ReadFile(read_end.h, buffer, sizeof buffer, &got, nullptr) && got > 0)
            exit.output.append(buffer, got);
    }
    WaitForSingleObject(process.h, INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.h, &code))
        return core::fail(last_error());
    // Windows exit codes are unsigned 32-bit values, so large ones turn negative: 0xC0000005
    // becomes -1073741819.
    exit.status = static_cast<int>(code);
    return exit;
}

#endif

// --- the running program and commands that outlive it ----------------------------------------

#ifdef _WIN32

core::Result<std::filesystem::path> current_executable() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD got =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (got == 0)
            return core::fail(core::CoreError::io(
                std::error_code(static_cast<int>(GetLastError()), std::system_category())));
        // A path that does not fit is cut and the returned length equals the buffer size, so only
        // a smaller length proves it whole. Otherwise the buffer doubles, from 260 to 520
        // characters and so on.
        if (got < buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), got));
        buffer.resize(buffer.size() * 2);
    }
}

// Success means that cmd.exe started. Nobody waits for the command, so its exit code is not
// reported.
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
        // Saved first, because the CloseHandle calls below may change it.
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
    // Taken before the handles are closed, for the same reason; it means something only when
    // started is false.
    const DWORD code = GetLastError();
    CloseHandle(null_in);
    CloseHandle(null_out);
    if (!started)
        return core::fail(
            core::CoreError::io(std::error_code(static_cast<int>(code), std::system_category())));
    // Closing these handles gives up our references and does not stop the process.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

#else

// The link names the running file itself, past any symbolic link it was started through. Once that
// file is deleted or replaced, Linux appends " (deleted)" to the text, and the path no longer
// opens.
core::Result<std::filesystem::path> current_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return core::fail(core::CoreError::io(error));
    return path;
}

// Returns as soon as the shell is started. The command is a single argument to sh -c, so the shell
// parses its quotes, pipes and variables.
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
    // argv wants writable char pointers, so the texts are local strings that live until the spawn
    // call returns.
    std::string shell = "/bin/sh";
    std::string flag = "-c";
    std::string command = command_line;
    char* argv[] = {shell.data(), flag.data(), command.data(), nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, shell.c_str(), &actions, &attributes, argv, environ);
    // Released before the error is looked at, so both ways out are covered.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return core::fail(core::CoreError::io_errno(error));
    return {};
}

#endif

// Clearing the flag also stops core files, which would put the process's memory on disk. The
// result is ignored, and on other systems the call does nothing.
void make_non_dumpable() {
#ifdef __linux__
    // Also refuses other processes of the same user the attaching and the reading of this one's
    // memory (/proc/<pid>/mem); undone by nothing but a new program, which a child is.
    (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

// _Exit runs no destructors and no atexit handlers and does not wait for other threads, so
// buffered output would be lost without the flushes. The C++ streams go first because they may
// pass their text on to the C ones. Any other open file has to be flushed by its owner beforehand.
void exit_process(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

// --- processor time ---------------------------------------------------------------------------

#ifdef _WIN32

namespace {

// The kernel and user times of GetThreadTimes or GetProcessTimes, in units of 100 ns.
std::chrono::nanoseconds summed(const FILETIME& kernel, const FILETIME& user) {
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 0 make 4294967296 ticks, about 429.5 seconds.
    const auto ticks = [](const FILETIME& t) {
        return std::uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime;
    };
    // 10,000 ticks become 1,000,000 ns, one millisecond.
    return std::chrono::nanoseconds(static_cast<std::int64_t>((ticks(kernel) + ticks(user)) * 100));
}

} // namespace

// GetCurrentThread returns a pseudo-handle that needs no closing. A failure reads as zero time.
std::chrono::nanoseconds thread_processor_time() {
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user))
        return {};
    return summed(kernel, user);
}

std::chrono::nanoseconds process_processor_time() {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user))
        return {};
    return summed(kernel, user);
}

#else

namespace {

// Zero on failure, which a caller cannot tell from a clock that has not advanced yet.
std::chrono::nanoseconds clock_time(clockid_t clock) {
    timespec now{};
    if (::clock_gettime(clock, &now) != 0)
        return {};
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

} // namespace

// Counts only while the calling thread runs on a processor, not while it sleeps or waits. Both
// readings of a difference must come from the same thread.
std::chrono::nanoseconds thread_processor_time() {
    return clock_time(CLOCK_THREAD_CPUTIME_ID);
}

// Adds up all threads of the process, so it can advance faster than the wall clock: two busy
// threads use about two seconds in one.
std::chrono::nanoseconds process_processor_time() {
    return clock_time(CLOCK_PROCESS_CPUTIME_ID);
}

#endif

} // namespace tavrel::platform
