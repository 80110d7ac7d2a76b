// The two path rules every part of the attachment cache builds on: any text made into one safe
// path component, and a stored relative path joined under the cache root without leaving it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::assets {

// Never empty, only ASCII letters, digits, '-', '.' and '_', never dots alone: surrounding white
// space is trimmed, every other character (whatever its UTF-8 length) becomes one '_', an empty
// result is "unnamed" and a result of dots only has each dot turned into '_'.
[[nodiscard]] std::string sanitize_path_component(std::string_view text);

// `relative` joined under `root` (an absolute folder), or nothing when the path is absolute, holds
// a drive or share prefix, a root or a ".." component, or, when the joined path exists, leads
// outside the root once links are resolved. The result is the plain joined path.
[[nodiscard]] std::optional<std::filesystem::path> safe_join(const std::filesystem::path& root,
                                                             const std::filesystem::path& relative);

// Whether `path` begins with every component of `prefix`, compared one by one.
[[nodiscard]] bool starts_with_components(const std::filesystem::path& path,
                                          const std::filesystem::path& prefix);

} // namespace tavrel::assets
