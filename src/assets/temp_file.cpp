// Temporary files with random names, and the write-then-rename that puts one in place.
#include "assets/temp_file.hpp"

#include <array>
#include <system_error>

#include "platform/crypto.hpp"

namespace tavrel::assets {

namespace fs = std::filesystem;

namespace {

// Replaces a file by writing the new bytes to a randomly named neighbour and renaming that over
// the target. Until the rename the target is untouched, so a failed write leaves its old content
// in place, and sharing a folder normally keeps both names on one file system, as a rename needs.
// create_temp_file supplies the open file, write_and_rename fills, closes and moves it, and
// replace_error turns the step that failed into the cache's error.
constexpr std::size_t k_temp_name_letters = 6;
constexpr unsigned k_temp_name_attempts = 65536;

// An empty result means that the random generator failed; create_temp_file tells it from a name by
// that alone.
std::string random_temp_name() {
    static constexpr char k_alnum[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, k_temp_name_letters> bytes{};
    if (!platform::random_bytes(bytes))
        return {};
    std::string name = ".tmp";
    // The subtraction leaves out the literal's closing zero byte, so the index runs from 0 to 61:
    // a byte of 200 gives 200 mod 62 = 14, the letter 'O'.
    for (unsigned char b : bytes)
        name.push_back(k_alnum[b % (sizeof k_alnum - 1)]);
    return name;
}

} // namespace

tl::expected<TempFile, std::string> create_temp_file(const fs::path& folder) {
    for (unsigned attempt = 0; attempt < k_temp_name_attempts; ++attempt) {
        std::string name = random_temp_name();
        if (name.empty())
            return tl::unexpected(std::string("the secure random generator failed"));
        fs::path path = folder / name;
        auto file = platform::NewFile::create(path);
        if (file)
            return TempFile{std::move(path), std::move(*file)};
        // Only a taken name is worth another draw; other errors end the search at once.
        if (file.error() != std::errc::file_exists)
            return tl::unexpected(file.error().message());
    }
    return tl::unexpected(std::string("too many temporary files exist"));
}

tl::expected<void, ReplaceFailure> write_and_rename(const fs::path& target,
                                                    std::string_view bytes) {
    auto temp = create_temp_file(target.parent_path());
    if (!temp)
        return tl::unexpected(ReplaceFailure{ReplaceStep::Create, {}, std::move(temp.error())});
    // Closes before removing, since an open file may refuse deletion on Windows. Errors from this
    // cleanup are dropped so that the caller sees the failure that led here.
    auto discard = [&](ReplaceStep step, std::error_code code) {
        (void)temp->file.close();
        std::error_code ignored;
        fs::remove(temp->path, ignored);
        return tl::unexpected(ReplaceFailure{step, code, {}});
    };
    if (auto written = temp->file.write_all(bytes))
        return discard(ReplaceStep::Write, written);
    // Closed before the rename: Windows refuses to move a file that is still open.
    if (auto closed = temp->file.close())
        return discard(ReplaceStep::Write, closed);
    std::error_code renamed;
    fs::rename(temp->path, target, renamed);
    if (renamed)
        return discard(ReplaceStep::Rename, renamed);
    return {};
}

AssetError replace_error(const ReplaceFailure& failure, std::string_view what) {
    switch (failure.step) {
    case ReplaceStep::Create:
        return AssetError::cache_dir("temp file: " + failure.text);
    // Leaves the switch for the return below, which passes on the error code; a Create failure has
    // only its text.
    case ReplaceStep::Write:
        break;
    case ReplaceStep::Rename:
        return AssetError::cache_dir(
            "persist " + std::string(what) +
            ": failed to persist temporary file: " + failure.code.message());
    }
    return AssetError::io(failure.code);
}

} // namespace tavrel::assets
