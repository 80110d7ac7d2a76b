// Project files reached and written without leaving the project.
#include "onboarding/project_files.hpp"

#include <utility>

namespace tavrel::onboarding {

namespace fs = std::filesystem;

tl::expected<platform::FileInside, std::string> open_project_file(const fs::path& project,
                                                                  const fs::path& file) {
    auto opened = platform::FileInside::open(project, file);
    if (!opened)
        return tl::unexpected(opened.error().write_refusal(file, "project"));
    return std::move(*opened);
}

} // namespace tavrel::onboarding
