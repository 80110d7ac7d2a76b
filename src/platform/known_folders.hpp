// The per-user folders the program keeps its files in, as the operating system names them.
#pragma once

#include <filesystem>
#include <optional>

namespace tavrel::platform {

// The folder of this program's configuration: "tavrel-tools" in the user's configuration folder
// ($XDG_CONFIG_HOME, else $HOME/.config; the roaming application data folder on Windows).
[[nodiscard]] std::optional<std::filesystem::path> config_folder();
// The user's local data folder ($XDG_DATA_HOME, else $HOME/.local/share; local application data
// on Windows).
[[nodiscard]] std::optional<std::filesystem::path> data_local_folder();
// The user's cache folder ($XDG_CACHE_HOME, else $HOME/.cache; local application data on
// Windows).
[[nodiscard]] std::optional<std::filesystem::path> cache_folder();
// The user's home folder ($HOME, else the user database; the profile folder on Windows).
[[nodiscard]] std::optional<std::filesystem::path> home_folder();

} // namespace tavrel::platform
