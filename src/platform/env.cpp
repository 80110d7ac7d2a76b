// Reading and changing the process environment: getenv and environ on POSIX systems, the wide
// environment functions on Windows (whose values are UTF-16 and must be converted).
#include "platform/env.hpp"

#include "platform/unicode.hpp"

#ifdef _WIN32
#include <windows.h>

#include <cwchar>
#else
#include <cstdlib>

#include <unistd.h>
// Reads, lists and changes environment variables, with a Windows and a POSIX version of each
// function that touches the system. Every read ends as an EnvRead, which keeps unset, valid and
// not Unicode apart; env_value and env_values build on it and drop all but the valid ones. Names
// are checked before each read or change. Nothing is cached or locked here, so each call sees the
// environment as it is at that moment.
extern "C" char** environ; // as <unistd.h> declares it
#endif

namespace tavrel::platform {

// Upper-casing comes first, then single bytes are replaced; that cannot damage a longer UTF-8
// sequence, whose bytes are never ASCII. "work-x.y" becomes "WORK_X_Y".
std::string env_var_key(std::string_view key) {
    std::string name = to_upper(key);
    for (char& c : name) {
        if (c == '-' || c == '.' || c == '/')
            c = '_';
    }
    return name;
}

namespace {

// An "=" would end the name early in the environment's own "name=value" form, and a NUL would cut
// it short once it is passed as a C string.
bool is_variable_name(std::string_view name) {
    return !name.empty() && name.find('=') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

} // namespace

#ifdef _WIN32

EnvRead read_env(std::string_view name) {
    if (!is_variable_name(name))
        return {};
    const std::u16string wide_name = utf8_to_utf16(name);
    const auto* wname = reinterpret_cast<const wchar_t*>(wide_name.c_str());
    // The first call asks for the size (terminator included, so an empty value answers 1).
    DWORD size = GetEnvironmentVariableW(wname, nullptr, 0);
    if (size == 0)
        return {};
    std::u16string buffer;
    // For the value "abc" the size is 4 and the call then writes 3, the count without the
    // terminator, so 3 < 4 ends the loop. Had the value grown to 10 units, the call would answer
    // 11, the size it needs, and the loop would go round with that.
    for (;;) {
        buffer.assign(size, u'\0');
        // An empty value also writes 0 units. Clearing the last error first lets the check below
        // tell it from a variable removed since the size was asked for.
        SetLastError(ERROR_SUCCESS);
        DWORD written =
            GetEnvironmentVariableW(wname, reinterpret_cast<wchar_t*>(buffer.data()), size);
        if (written == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            return {};
        if (written < size) {
            buffer.resize(written);
            break;
        }
        // Another thread made the value longer in between.
        size = written;
    }
    std::optional<std::string> value = utf16_to_utf8(buffer);
    if (!value)
        return {EnvState::NotUnicode, {}};
    return {EnvState::Value, std::move(*value)};
}

std::vector<std::pair<std::string, EnvRead>> env_entries() {
    std::vector<std::pair<std::string, EnvRead>> out;
    wchar_t* block = GetEnvironmentStringsW();
    if (block == nullptr)
        return out;
    for (const wchar_t* entry = block; *entry != L'\0';) {
        std::u16string_view text(reinterpret_cast<const char16_t*>(entry));
        // Steps past the entry and its terminator before any `continue`, so a skipped entry cannot
        // stall the loop.
        entry += text.size() + 1;
        // Entries such as "=C:=C:\\work" keep per-drive folders; they are not variables.
        std::size_t eq = text.find(u'=', 1);
        if (text.empty() || text.front() == u'=' || eq == std::u16string_view::npos)
            continue;
        std::optional<std::string> name = utf16_to_utf8(text.substr(0, eq));
        if (!name)
            continue;
        std::optional<std::string> value = utf16_to_utf8(text.substr(eq + 1));
        if (value)
            out.emplace_back(std::move(*name), EnvRead{EnvState::Value, std::move(*value)});
        else
            out.emplace_back(std::move(*name), EnvRead{EnvState::NotUnicode, {}});
    }
    // `text` views point into this block, so it is freed only after every name and value has been
    // converted into strings of their own.
    FreeEnvironmentStringsW(block);
    return out;
}

bool set_env(std::string_view name, std::string_view value) {
    // A NUL inside the value would end it early, and a shortened value would be stored as if all
    // were well.
    if (!is_variable_name(name) || value.find('\0') != std::string_view::npos)
        return false;
    const std::u16string wide_name = utf8_to_utf16(name);
    const std::u16string wide_value = utf8_to_utf16(value);
    return SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(wide_name.c_str()),
                                   reinterpret_cast<const wchar_t*>(wide_value.c_str())) != 0;
}

bool unset_env(std::string_view name) {
    if (!is_variable_name(name))
        return false;
    const std::u16string wide_name = utf8_to_utf16(name);
    // A null value removes the variable, whereas an empty string would be passed as a value.
    return SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(wide_name.c_str()), nullptr) !=
           0;
}

#else

namespace {

EnvRead from_bytes(std::string_view value) {
    if (!is_valid_utf8(value))
        return {EnvState::NotUnicode, {}};
    return {EnvState::Value, std::string(value)};
}

} // namespace

EnvRead read_env(std::string_view name) {
    // getenv would match "A=B" against the variable A whose value starts with "B=", and hand
    // out the rest of that value.
    if (!is_variable_name(name))
        return {};
    // The copy supplies the terminating NUL that a string_view does not promise.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr)
        return {};
    return from_bytes(value);
}

std::vector<std::pair<std::string, EnvRead>> env_entries() {
    std::vector<std::pair<std::string, EnvRead>> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        // The first "=" splits the entry: "A=b=c" is the variable A with the value "b=c".
        std::size_t eq = text.find('=');
        if (eq == std::string_view::npos || eq == 0)
            continue;
        std::string_view name = text.substr(0, eq);
        if (!is_valid_utf8(name))
            continue;
        out.emplace_back(std::string(name), from_bytes(text.substr(eq + 1)));
    }
    return out;
}

bool set_env(std::string_view name, std::string_view value) {
    if (!is_variable_name(name) || value.find('\0') != std::string_view::npos)
        return false;
    // The last argument makes setenv replace a value that is already there.
    return ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) == 0;
}

bool unset_env(std::string_view name) {
    if (!is_variable_name(name))
        return false;
    return ::unsetenv(std::string(name).c_str()) == 0;
}

#endif

// Unset and not Unicode both become nullopt here; a variable set to nothing still gives an empty
// string.
std::optional<std::string> env_value(std::string_view name) {
    EnvRead read = read_env(name);
    if (!read.has_value())
        return std::nullopt;
    return std::move(read.value);
}

std::vector<std::pair<std::string, std::string>> env_values() {
    std::vector<std::pair<std::string, std::string>> values;
    for (auto& [name, read] : env_entries())
        if (read.has_value())
            values.emplace_back(std::move(name), std::move(read.value));
    return values;
}

std::optional<std::string> raw_command_line() {
#ifdef _WIN32
    const wchar_t* raw = GetCommandLineW();
    std::u16string_view wide(reinterpret_cast<const char16_t*>(raw), std::wcslen(raw));
    return utf16_to_utf8(wide);
#else
    return std::nullopt;
#endif
}

std::uint64_t process_id() {
#ifdef _WIN32
    return static_cast<std::uint64_t>(GetCurrentProcessId());
#else
    return static_cast<std::uint64_t>(::getpid());
#endif
}

} // namespace tavrel::platform
