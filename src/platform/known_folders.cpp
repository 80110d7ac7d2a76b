// Known folders: the XDG base-directory variables on POSIX systems, SHGetKnownFolderPath on
// Windows. Each answers absent when the folder cannot be found.
#include "platform/known_folders.hpp"

#include <string>
#include <string_view>

#include "platform/env.hpp"

#ifdef _WIN32
// windows.h first: the others build on its definitions.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>
#else
#include <pwd.h>
#include <unistd.h>
#include <vector>
#endif

namespace tavrel::platform {
namespace {

// Only config_folder adds this name. data_local_folder and cache_folder return the bare base
// folder, so a caller that wants a folder of its own there has to append it.
constexpr std::string_view k_program_folder = "tavrel-tools";

#ifdef _WIN32

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
    std::optional<std::filesystem::path> out;
    if (SUCCEEDED(hr) && raw != nullptr && raw[0] != L'\0')
        out = std::filesystem::path(raw);
    // The buffer is the caller's to free even when the call failed.
    CoTaskMemFree(raw);
    return out;
}

#else

// The XDG rules: an unset, empty or relative value is ignored and the default is used.
std::optional<std::filesystem::path> absolute_from_env(std::string_view name) {
    std::optional<std::string> value = env_value(name);
    if (!value || value->empty())
        return std::nullopt;
    std::filesystem::path path(*value);
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

// The home folder when HOME gives no usable one: the password entry of the real user id, again
// accepted only when absolute.
std::optional<std::filesystem::path> home_from_user_database() {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system states no limit; 16384 bytes is the first try then.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the entry did not fit, so the buffer doubles and the lookup runs again. From
    // 16384 that is at most six doublings, the last try being made with 1 MiB; the bound keeps a
    // broken user database from growing it forever.
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1U << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    // A user id without an entry is not an error to getpwuid_r: it returns 0 and leaves found
    // null, so the pointer is tested and not the return value.
    if (found == nullptr || found->pw_dir == nullptr)
        return std::nullopt;
    // pw_dir points into buffer, so the path copies the text before the buffer goes away.
    std::filesystem::path path(found->pw_dir);
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> xdg_folder(std::string_view variable,
                                                std::string_view under_home) {
    if (auto path = absolute_from_env(variable))
        return path;
    // With XDG_CACHE_HOME set to the relative "cache" and HOME to /home/user, the variable is
    // passed over and the answer is /home/user/.cache.
    std::optional<std::filesystem::path> home = home_folder();
    if (!home)
        return std::nullopt;
    return *home / std::filesystem::path(under_home);
}

#endif

} // namespace

#ifdef _WIN32

std::optional<std::filesystem::path> config_folder() {
    auto base = known_folder(FOLDERID_RoamingAppData);
    if (!base)
        return std::nullopt;
    return *base / std::filesystem::path(k_program_folder);
}

std::optional<std::filesystem::path> data_local_folder() {
    return known_folder(FOLDERID_LocalAppData);
}

std::optional<std::filesystem::path> cache_folder() {
    // The same folder as data_local_folder on Windows, so names used under the two must not
    // collide.
    return known_folder(FOLDERID_LocalAppData);
}

std::optional<std::filesystem::path> home_folder() {
    return known_folder(FOLDERID_Profile);
}

#else

std::optional<std::filesystem::path> config_folder() {
    auto base = xdg_folder("XDG_CONFIG_HOME", ".config");
    if (!base)
        return std::nullopt;
    return *base / std::filesystem::path(k_program_folder);
}

std::optional<std::filesystem::path> data_local_folder() {
    return xdg_folder("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> cache_folder() {
    return xdg_folder("XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> home_folder() {
    // HOME wins over the user database, so a process started with another HOME follows it.
    if (auto home = absolute_from_env("HOME"))
        return home;
    return home_from_user_database();
}

#endif

} // namespace tavrel::platform
