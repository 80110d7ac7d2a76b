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

tl::expected<void, std::string> refuse_link_out_of(const fs::path& project, const fs::path& file) {
    auto opened = open_project_file(project, file);
    if (!opened)
        return tl::unexpected(std::move(opened.error()));
    return {};
}

tl::expected<void, std::string> write_project_file(const fs::path& project, const fs::path& file,
                                                   std::string_view text) {
    auto opened = open_project_file(project, file);
    if (!opened)
        return tl::unexpected(std::move(opened.error()));
    return opened->replace(text);
}

} // namespace tavrel::onboarding
