// The process environment, read the one way the whole program reads it: a variable whose value is
// not valid Unicode counts as not set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrel::platform {

enum class EnvState : std::uint8_t {
    Unset,
    // Set to valid Unicode text, possibly empty.
    Value,
    // Set, but to bytes that are not UTF-8 (on Windows: UTF-16 with an unpaired surrogate).
    NotUnicode,
};

struct EnvRead {
    EnvState state = EnvState::Unset;
    // The value, only when `state` is Value.
    std::string value;

    [[nodiscard]] bool has_value() const { return state == EnvState::Value; }
    friend bool operator==(const EnvRead&, const EnvRead&) = default;
};

// A name that cannot name a variable (empty, or holding "=" or a NUL) is never set.
[[nodiscard]] EnvRead read_env(std::string_view name);
// The value when it is set to valid Unicode; absent otherwise.
[[nodiscard]] std::optional<std::string> env_value(std::string_view name);

// Every variable in the order the operating system keeps them. Names that are not valid Unicode
// are left out; values that are not are reported as NotUnicode.
[[nodiscard]] std::vector<std::pair<std::string, EnvRead>> env_entries();
// The variables of env_entries set to valid Unicode, with their values: what a variable that
// names a URL or a server can mean (one that is not Unicode is nothing anyone meant).
[[nodiscard]] std::vector<std::pair<std::string, std::string>> env_values();

// A name as the variable that holds what is stored under it: upper case (full Unicode mapping),
// "-", "." and "/" turned to "_". It is also the one identity of a name a credential is bound by:
// two context names with one key ("work-x", "WORK_X", "work.x") read one context's secrets, so
// they are one context.
[[nodiscard]] std::string env_var_key(std::string_view key);

// Changing the environment is for start-up code and tests: it is not safe while other threads
// read it. Both answer false for a name that cannot name a variable.
bool set_env(std::string_view name, std::string_view value);
bool unset_env(std::string_view name);

// The process's command line as the system holds it, in UTF-8, where that differs from argv:
// on Windows the UTF-16 command line (argv is in the ANSI code page and loses characters);
// elsewhere, and when it cannot be converted, nothing.
std::optional<std::string> raw_command_line();

// The operating system's id of this process.
[[nodiscard]] std::uint64_t process_id();

} // namespace tavrel::platform
