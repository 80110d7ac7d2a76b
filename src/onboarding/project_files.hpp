// Files `init` writes inside the project: a symbolic link there may lead anywhere (a file of
// another repository, of the user's home), and a write must not replace what it points at.
#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace tavrel::onboarding {

// Nothing when writing `file` stays inside `project`: the file, the links it is reached through
// (its own, a dangling one included, and its folders') all resolve below the project's folder.
// Otherwise the text to refuse the write with, naming the file and where it leads.
[[nodiscard]] tl::expected<void, std::string>
refuse_link_out_of(const std::filesystem::path& project, const std::filesystem::path& file);

} // namespace tavrel::onboarding
