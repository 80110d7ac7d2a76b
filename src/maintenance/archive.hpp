// Taking the program file out of a release archive held in memory: a ZIP archive or a
// gzip-compressed tar archive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tavrel::maintenance {

// The content of the first entry, in central-directory order, whose whole name is "tavrel" or
// "tavrel.exe". Refused: an archive with an entry name that would leave the folder it is
// unpacked into (absolute, a drive, a ".." part), an encrypted entry before or at the program
// entry, two entries with the program entry's name, and a program entry of more than
// `max_entry_bytes` decompressed. Errors: "Failed to read zip archive", "Failed to read zip
// entry", "Binary not found in zip archive", the reader's own (a CRC-32 mismatch).
[[nodiscard]] core::Result<std::string> extract_from_zip(std::string_view archive,
                                                         std::size_t max_entry_bytes);

// The content of the first regular-file entry whose last path component is "tavrel"
// ("dist/tavrel"), read from gzip-compressed data only. Entries before it with a name that
// would leave the folder are refused; so is a program entry of more than `max_entry_bytes`.
// Errors: "Failed to read tar entry", "Failed to read entry path", "Binary 'tavrel' not found
// in archive", the reader's own.
[[nodiscard]] core::Result<std::string> extract_from_tar_gz(std::string_view archive,
                                                            std::size_t max_entry_bytes);

// True for a name that, unpacked into a folder, would land outside it: an absolute path, one
// with a drive or a "..", whichever of "/" and "\" separates its parts.
[[nodiscard]] bool entry_name_leaves_folder(std::string_view name);

} // namespace tavrel::maintenance
