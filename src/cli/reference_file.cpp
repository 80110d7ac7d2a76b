// Printing, checking and writing a generated reference document.
#include "cli/reference_file.hpp"

#include <system_error>

#include "platform/file_ops.hpp"
#include "platform/unicode.hpp"

namespace tavrel::cli {
namespace {

// A path as given on the command line; bytes that are no UTF-8 are shown replaced.
std::string display(const std::filesystem::path& path) {
    const std::string text = path.string();
    if (platform::is_valid_utf8(text))
        return text;
    return platform::utf16_to_utf8(platform::utf8_to_utf16(text)).value_or("");
}

// A file failure's cause is the system's own text, listed once: an I/O error's display text
// ("IO error: ...") would repeat it above itself.
core::CoreError failure(std::string message, core::CoreError cause) {
    if (const core::IoError* io = cause.io_error())
        return core::CoreError::other(core::GeneralError(std::move(message), {io->message}));
    return core::CoreError::other(core::GeneralError::wrap(std::move(message), cause));
}

core::CoreError failure(std::string message, std::error_code cause) {
    return failure(std::move(message), core::CoreError::io(core::IoError::from(cause)));
}

// The whole file as text; bytes that are no UTF-8 count as a read failure.
core::Result<std::string> read_text_file(const std::filesystem::path& path) {
    auto text = platform::read_file_bytes(path);
    if (!text)
        return core::fail(core::CoreError::io(text.error()));
    if (!platform::is_valid_utf8(*text))
        return core::fail(
            core::CoreError::io(core::IoError::custom("stream did not contain valid UTF-8")));
    return std::move(*text);
}

// A checkout on Windows may hold the file with CR LF line ends; that is no change.
std::string without_cr_lf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

} // namespace

core::Result<void> emit_reference(std::string_view document,
                                  const std::optional<std::filesystem::path>& output, bool check,
                                  std::string_view command, std::string& out) {
    if (!output) {
        out += document;
        if (document.empty() || document.back() != '\n')
            out += '\n';
        return {};
    }
    const std::string shown = display(*output);
    if (check) {
        auto stored = read_text_file(*output);
        if (!stored)
            return core::fail(failure("--check: reference file `" + shown +
                                          "` is missing — run without --check to generate it",
                                      std::move(stored).error()));
        if (without_cr_lf(*stored) != without_cr_lf(document))
            return core::fail(core::CoreError::other(
                core::GeneralError(shown + " is out of date — re-run `" + std::string(command) +
                                   " --output " + shown + "`")));
        out += shown + " is up to date\n";
        return {};
    }
    const std::filesystem::path parent = output->parent_path();
    if (!parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error)
            return core::fail(
                failure("failed to create parent directory `" + display(parent) + "`", error));
    }
    // Written as it is, LF line ends and all, on every platform.
    if (const std::error_code written = platform::write_file_bytes(*output, document))
        return core::fail(failure("failed to write `" + shown + "`", written));
    out += "Wrote " + shown + "\n";
    return {};
}

} // namespace tavrel::cli
