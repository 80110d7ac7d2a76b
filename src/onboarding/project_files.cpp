// Where a project file really is, following every link on the way.
#include "onboarding/project_files.hpp"

#include <algorithm>
#include <system_error>

namespace tavrel::onboarding {

namespace fs = std::filesystem;

namespace {

// The file a write of `path` reaches: its own links followed (a dangling one to where it would
// create the file), then every link among its folders.
fs::path written_path(fs::path path) {
    std::error_code ec;
    for (int depth = 0; depth < 40; ++depth) {
        if (fs::symlink_status(path, ec).type() != fs::file_type::symlink)
            break;
        const fs::path link = fs::read_symlink(path, ec);
        if (ec)
            break;
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    const fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : resolved;
}

bool is_below(const fs::path& root, const fs::path& path) {
    const auto [root_end, path_at] =
        std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end() && path_at != path.end();
}

} // namespace

tl::expected<void, std::string> refuse_link_out_of(const fs::path& project, const fs::path& file) {
    std::error_code ec;
    fs::path root = fs::weakly_canonical(fs::absolute(project, ec), ec);
    if (ec)
        root = fs::absolute(project, ec).lexically_normal();
    const fs::path target = written_path(fs::absolute(project / file, ec));
    if (is_below(root, target))
        return {};
    return tl::unexpected("refusing to write through a symbolic link that leads out of the "
                          "project: " +
                          file.string() + " -> " + target.string());
}

} // namespace tavrel::onboarding
