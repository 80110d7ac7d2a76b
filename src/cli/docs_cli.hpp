// `docs cli`: the command-line reference document rendered from the command tree, and its run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli/grammar.hpp"
#include "core/result.hpp"

namespace tavrel::cli {

// The markdown reference of the tree rooted at `root`, banner included; lines end with LF.
[[nodiscard]] std::string render_cli_reference(const Command& root);

// The run of `docs cli`: without `output` prints the reference; with it writes the file, or with
// `check` compares the file (CR LF read as LF) and fails when it differs or cannot be read. The
// one-line messages and the document go to `out`.
[[nodiscard]] core::Result<void> render_cli_docs(const std::optional<std::filesystem::path>& output,
                                                 bool check, std::string& out);
// The same, printing to standard output.
[[nodiscard]] core::Result<void> render_cli_docs(const std::optional<std::filesystem::path>& output,
                                                 bool check);

} // namespace tavrel::cli
