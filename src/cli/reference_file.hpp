// A generated reference document (the command-line reference, the tools reference): printed,
// checked against the committed file, or written to it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tavrel::cli {

// Without `output` the document goes to `out` (with a final line feed). With `check` the file
// must hold the document, line ends aside: a stale one names `command` ("tavrel docs cli") to
// regenerate it. Otherwise the file is written, its folder made first. What is reported goes to
// `out`.
[[nodiscard]] core::Result<void> emit_reference(std::string_view document,
                                                const std::optional<std::filesystem::path>& output,
                                                bool check, std::string_view command,
                                                std::string& out);

} // namespace tavrel::cli
