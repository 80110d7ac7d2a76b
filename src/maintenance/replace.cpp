// The executable-header check and the checked replacement of the running program file.
#include "maintenance/replace.hpp"

#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "platform/process.hpp"
#include "platform/program_file.hpp"

namespace tavrel::maintenance {
namespace {

// Puts the bytes together from the highest offset down, so the byte at `at` ends up lowest: 3E 00
// read with width 2 gives 0x3E, which is 62. There is no bounds check here, so callers must have
// made sure that `at + width` lies inside `bytes`; a width above 4 would not fit the result.
std::uint32_t little_endian_at(std::string_view bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// The size test comes first because it keeps the reads below, up to offset 19, inside the bytes.
[[maybe_unused]] bool is_elf_for_this_machine(std::string_view bytes) {
    // e_ident: magic, class 2 (64-bit), data 1 (little-endian); e_type at 16, e_machine at 18.
    if (bytes.size() < 64 ||
        bytes.substr(0, 4) != "\x7f"
                              "ELF" ||
        bytes[4] != 2 || bytes[5] != 1)
        return false;
    const std::uint32_t type = little_endian_at(bytes, 16, 2);
    const std::uint32_t machine = little_endian_at(bytes, 18, 2);
#if defined(__aarch64__)
    constexpr std::uint32_t k_machine = 183;
#else
    constexpr std::uint32_t k_machine = 62;
#endif
    // 2: an executable, 3: a position-independent one.
    return (type == 2 || type == 3) && machine == k_machine;
}

[[maybe_unused]] bool is_pe_for_this_machine(std::string_view bytes) {
    if (bytes.size() < 64 || bytes.substr(0, 2) != "MZ")
        return false;
    // The four bytes at 0x3C hold the file offset of the PE signature. The value comes from the
    // file itself and may point anywhere, so it is checked before use.
    const std::size_t header = little_endian_at(bytes, 0x3C, 4);
    // Comparing `header` with the size first keeps the unsigned subtraction from wrapping. Six
    // bytes are needed: four of signature and two of machine type, so an offset of 0x80 in a file
    // of 0x85 bytes is refused. The explicit length 4 keeps the two zero bytes in the comparison.
    if (header > bytes.size() || bytes.size() - header < 6 ||
        bytes.substr(header, 4) != std::string_view("PE\0\0", 4))
        return false;
#if defined(_M_ARM64) || defined(__aarch64__)
    constexpr std::uint32_t k_machine = 0xAA64;
#else
    constexpr std::uint32_t k_machine = 0x8664;
#endif
    return little_endian_at(bytes, header + 4, 2) == k_machine;
}

// Only the magic number decides; unlike the ELF and PE checks, no machine type is compared.
[[maybe_unused]] bool is_mach_o(std::string_view bytes) {
    if (bytes.size() < 4)
        return false;
    const std::uint32_t magic = little_endian_at(bytes, 0, 4);
    // 64-bit Mach-O, and the universal (fat) form in its big-endian magic as read here.
    return magic == 0xFEEDFACF || magic == 0xBEBAFECA;
}

core::CoreError failed_with(std::string message, const core::IoError& cause) {
    return core::CoreError::other(core::GeneralError(std::move(message), {cause.to_string()}));
}

} // namespace

// Works on a copy because `replace_extension` changes the path in place. Only the last extension
// goes.
std::filesystem::path new_program_path(const std::filesystem::path& running) {
    std::filesystem::path path = running;
    return path.replace_extension("new.exe");
}

std::filesystem::path old_program_path(const std::filesystem::path& running) {
    std::filesystem::path path = running;
    return path.replace_extension("old.exe");
}

bool is_platform_executable(std::string_view bytes) {
#if defined(_WIN32)
    return is_pe_for_this_machine(bytes);
#elif defined(__APPLE__)
    return is_mach_o(bytes);
#else
    return is_elf_for_this_machine(bytes);
#endif
}

core::Result<std::filesystem::path> replace_binary(std::string_view bytes,
                                                   const RunningProgram& running) {
    auto reported = running();
    if (!reported)
        return core::fail(core::CoreError::other(
            core::GeneralError::wrap("Failed to get current executable path", reported.error())));
    std::filesystem::path target = *reported;
    // The `error_code` form does not throw; when resolving fails, the reported path stays the
    // target. When it succeeds, a symbolic link stays as it is and the file it leads to is
    // replaced.
    std::error_code unresolved;
    if (auto resolved = std::filesystem::canonical(target, unresolved); !unresolved)
        target = std::move(resolved);
    // Whatever the archive held, only a program of this platform may take the program's place.
    if (!is_platform_executable(bytes))
        return core::fail(core::CoreError::other("Downloaded file is not a program for this "
                                                 "platform"));
    // Both side paths derive from the resolved target, so they lie in its own directory, not
    // beside a link to it.
    const platform::ProgramFiles files{target, new_program_path(target), old_program_path(target)};
    auto replaced = platform::replace_program_file(files, bytes);
    if (!replaced) {
        const auto& failure = replaced.error();
        switch (failure.step) {
        case platform::ReplaceStep::Write:
            return core::fail(failed_with("Failed to write new binary", failure.error));
        case platform::ReplaceStep::Check:
            return core::fail(failed_with("Failed to check new binary", failure.error));
        case platform::ReplaceStep::MoveAside:
            return core::fail(
                failed_with("Failed to move the running binary aside", failure.error));
        // Shares the return after the switch, which gives a failure of any step not named above a
        // message too.
        case platform::ReplaceStep::Rename:
            break;
        }
        return core::fail(failed_with("Failed to replace binary", failure.error));
    }
    return target;
}

core::Result<std::filesystem::path> replace_binary(std::string_view bytes) {
    return replace_binary(bytes, [] { return platform::current_executable(); });
}

} // namespace tavrel::maintenance
