// The temporary files the cache writes before renaming them into place: ".tmp" and six random
// ASCII letters or digits, created exclusively in the target's folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <tl/expected.hpp>

#include "assets/error.hpp"
#include "platform/file_ops.hpp"

namespace tavrel::assets {

struct TempFile {
    std::filesystem::path path;
    platform::NewFile file;
};

// A new temporary file in `folder`; a taken name is retried, up to 65,536 names in all. The error
// is the failure's text ("too many temporary files exist" when every name tried was taken).
[[nodiscard]] tl::expected<TempFile, std::string>
create_temp_file(const std::filesystem::path& folder);

// Writes `bytes` to a new temporary file in the folder of `target` and renames it over `target`.
// The errors say which step failed; the temporary file never outlives a failure.
enum class ReplaceStep : std::uint8_t { Create, Write, Rename };
struct ReplaceFailure {
    ReplaceStep step;
    std::error_code code;
    // The text of a Create failure.
    std::string text;
};
[[nodiscard]] tl::expected<void, ReplaceFailure>
write_and_rename(const std::filesystem::path& target, std::string_view bytes);
// The cache's error for a failed replacement; `what` names the file in a rename failure's text
// ("index", "file").
[[nodiscard]] AssetError replace_error(const ReplaceFailure& failure, std::string_view what);

} // namespace tavrel::assets
