// Release archives through libarchive, with the ZIP central directory read here for its order.
#include "maintenance/archive.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "platform/dynamic_library.hpp"

namespace tavrel::maintenance {
namespace {

// libarchive is opened by the first extraction: only `upgrade` unpacks archives, and the library
// with its compression and XML dependencies would otherwise be mapped at every start.
#define TAVREL_ARCHIVE_FUNCTIONS(X)                                                                \
    X(read_new)                                                                                    \
    X(read_free)                                                                                   \
    X(read_support_format_zip_seekable)                                                            \
    X(read_support_format_tar)                                                                     \
    X(read_support_filter_gzip)                                                                    \
    X(read_open_memory)                                                                            \
    X(read_next_header)                                                                            \
    X(read_data)                                                                                   \
    X(filter_code)                                                                                 \
    X(error_string)                                                                                \
    X(entry_pathname)                                                                              \
    X(entry_size)                                                                                  \
    X(entry_size_is_set)                                                                           \
    X(entry_is_encrypted)                                                                          \
    X(entry_filetype)

// Takes the tavrel program out of a release archive held in memory and returns its bytes, writing
// nothing to disk. Both extractions first call load_archive(), which opens libarchive once and
// fills this table of function pointers; la() may be used only after that has succeeded. A ZIP's
// entry is chosen from the central directory parsed here, then found by name through libarchive,
// which decompresses it. A tar has no such directory, so its entries are judged one by one as
// libarchive gives them. Both paths end in read_entry_data(), which enforces the size limit.
struct ArchiveApi {
// decltype takes each pointer's type from libarchive's header without calling or linking the
// function, so the table follows the header's signatures.
#define TAVREL_ARCHIVE_MEMBER(name) decltype(&::archive_##name) name = nullptr;
    TAVREL_ARCHIVE_FUNCTIONS(TAVREL_ARCHIVE_MEMBER)
#undef TAVREL_ARCHIVE_MEMBER
};

// Runs once, as the initialiser of the static in load_archive(). The library and the table are
// statics too, which keeps the returned pointer valid after the call.
core::Result<const ArchiveApi*> bind_archive() {
    auto library = platform::DynamicLibrary::open({"libarchive.so.13", "archive.dll"});
    if (!library)
        return core::fail(core::CoreError::other("the archive library cannot be used: " +
                                                 library.error().message()));
    // Kept for the rest of the process: the functions below point into it.
    static const platform::DynamicLibrary kept = std::move(*library);
    static ArchiveApi api;
    core::Result<void> bound;
// Expands to one guarded bind per listed function, read_new being looked up as "archive_read_new".
// After the first failure the rest are skipped, so `bound` keeps the first error.
#define TAVREL_ARCHIVE_BIND(name)                                                                  \
    if (bound)                                                                                     \
        bound = kept.bind(api.name, "archive_" #name);
    TAVREL_ARCHIVE_FUNCTIONS(TAVREL_ARCHIVE_BIND)
#undef TAVREL_ARCHIVE_BIND
    if (!bound)
        return core::fail(core::CoreError::other("the archive library cannot be used: " +
                                                 bound.error().message()));
    return &api;
}

// Loads once; later calls share the outcome.
const core::Result<const ArchiveApi*>& load_archive() {
    // A static's initialisation is thread-safe and happens once, so a failure is remembered as
    // well and the library is not tried again.
    static const core::Result<const ArchiveApi*> loaded = bind_archive();
    return loaded;
}

// The functions once load_archive() has succeeded (both extractions start with it).
const ArchiveApi& la() {
    return **load_archive();
}

// Frees the reader on every return path. It may use la() because a reader is created only after
// load_archive() has succeeded.
struct ArchiveReaderDeleter {
    void operator()(archive* reader) const { la().read_free(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReaderDeleter>;

core::CoreError failed_with_cause(std::string message, std::string cause) {
    return core::CoreError::other(core::GeneralError(std::move(message), {std::move(cause)}));
}

// Copies the text into a string, since libarchive's message belongs to the reader and goes away
// with it.
std::string reader_error_text(archive* reader) {
    const char* text = la().error_string(reader);
    return text != nullptr ? text : "unknown archive error";
}

core::CoreError too_large(std::string_view name, std::size_t limit) {
    return core::CoreError::other("Archive entry '" + std::string(name) + "' is larger than " +
                                  std::to_string(limit) + " bytes");
}

core::CoreError leaves_folder(std::string_view name) {
    return core::CoreError::other("Archive entry '" + std::string(name) +
                                  "' would leave the folder it is unpacked into");
}

// The current entry's data, whole, or the reader's own error.
core::Result<std::string> read_entry_data(archive* reader, archive_entry* entry,
                                          std::string_view name, std::size_t limit) {
    // A declared size over the limit is refused before anything is decompressed. The size may be
    // unset, in which case only the running count in the loop applies.
    if (la().entry_size_is_set(entry) && la().entry_size(entry) >= 0 &&
        static_cast<std::uint64_t>(la().entry_size(entry)) > limit)
        return core::fail(too_large(name, limit));
    // Grows by at most 64 KiB per round and is checked before each append, so it stays within the
    // limit. With a limit of 100, 60 bytes held and 40 more pass; 41 more fail.
    std::string data;
    char buffer[65536];
    for (;;) {
        const la_ssize_t got = la().read_data(reader, buffer, sizeof buffer);
        if (got < 0)
            return core::fail(core::CoreError::other(reader_error_text(reader)));
        if (got == 0)
            return data;
        // Declared sizes can lie: what counts is what decompresses.
        if (data.size() + static_cast<std::size_t>(got) > limit)
            return core::fail(too_large(name, limit));
        data.append(buffer, static_cast<std::size_t>(got));
    }
}

// ---------------------------------------------------------------------------------------------
// The ZIP central directory, read for the order of the entries and their flags: libarchive
// visits entries in the order of their data in the file, which need not be the directory's.

struct ZipDirectoryEntry {
    std::string name;
    bool encrypted = false;
    // The uncompressed size the directory declares, used for an early refusal; read_entry_data()
    // counts the real bytes.
    std::uint64_t size = 0;
};

// Bounds checks and little-endian reads over the archive's bytes. It holds a view, so the bytes
// must outlive it and what text() returns.
class ZipBytes {
  public:
    explicit ZipBytes(std::string_view bytes) : m_bytes(bytes) {}
    [[nodiscard]] bool has(std::uint64_t at, std::uint64_t count) const {
        // Subtracts instead of adding at + count, which could wrap for 64-bit values taken from
        // the file. With 100 bytes, at 90 and count 10 fit, count 11 does not; the first test
        // keeps the subtraction from going below zero.
        return at <= m_bytes.size() && count <= m_bytes.size() - at;
    }
    // Reads `width` bytes, at most 8, from the last to the first: 50 4b 01 02 gives 0x02014b50.
    // Nothing is checked here, so the caller must already know that the range lies within the
    // bytes.
    [[nodiscard]] std::uint64_t le(std::uint64_t at, int width) const {
        std::uint64_t value = 0;
        for (int i = width - 1; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(m_bytes[at + i]);
        return value;
    }
    [[nodiscard]] std::string_view text(std::uint64_t at, std::uint64_t count) const {
        return m_bytes.substr(at, count);
    }
    [[nodiscard]] std::uint64_t size() const { return m_bytes.size(); }

  private:
    std::string_view m_bytes;
};

// Record signatures as le() returns them for four bytes; in the file this one stands as 50 4b 05
// 06.
constexpr std::uint64_t k_end_record = 0x06054b50;
constexpr std::uint64_t k_zip64_locator = 0x07064b50;
constexpr std::uint64_t k_zip64_end_record = 0x06064b50;
constexpr std::uint64_t k_directory_record = 0x02014b50;

// Where the first directory record starts, counted from the start of the archive, and how many
// records follow.
struct DirectoryPlace {
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
};

// Searches backwards for the end record, because a comment of variable length may follow its 22
// fixed bytes.
tl::expected<DirectoryPlace, std::string> find_central_directory(const ZipBytes& zip) {
    if (zip.size() < 22)
        return tl::unexpected(std::string("no end of central directory record"));
    const std::uint64_t last = zip.size() - 22;
    // The comment's length is a 16-bit field, so the record can start at most 65535 bytes before
    // the last possible place. The search is bounded by that however large the archive is.
    const std::uint64_t first = last > 0xFFFF ? last - 0xFFFF : 0;
    // The decrement inside the test visits `last` down to `first` inclusive and ends properly when
    // `first` is 0, where a plain at >= first would hold forever for an unsigned value.
    for (std::uint64_t at = last + 1; at-- > first;) {
        // A signature counts only if its comment fits in the file. In 100 bytes, a record at 78
        // with comment length 0 ends at 100 and is taken; with length 1 it would end at 101 and is
        // passed over.
        if (zip.le(at, 4) != k_end_record || at + 22 + zip.le(at + 20, 2) > zip.size())
            continue;
        DirectoryPlace place{zip.le(at + 16, 4), zip.le(at + 10, 2)};
        // ZIP64: the locator sits just before the end record and points at the larger record.
        if (at >= 20 && zip.le(at - 20, 4) == k_zip64_locator) {
            // The locator is 20 bytes long and holds the record's offset at its byte 8, hence at -
            // 20 + 8. That offset is any 64-bit value, so has() must come before the reads.
            const std::uint64_t record = zip.le(at - 12, 8);
            if (!zip.has(record, 56) || zip.le(record, 4) != k_zip64_end_record)
                return tl::unexpected(std::string("damaged ZIP64 end of central directory"));
            // Both values are replaced together, as the ordinary end record has only 32 bits for
            // the offset and 16 for the count.
            place = DirectoryPlace{zip.le(record + 48, 8), zip.le(record + 32, 8)};
        }
        return place;
    }
    return tl::unexpected(std::string("no end of central directory record"));
}

// Returns the entries in directory order, or an error at the first damaged record; no partial list
// is given.
tl::expected<std::vector<ZipDirectoryEntry>, std::string>
read_central_directory(std::string_view bytes) {
    const ZipBytes zip(bytes);
    auto place = find_central_directory(zip);
    if (!place)
        return tl::unexpected(std::move(place).error());
    std::vector<ZipDirectoryEntry> entries;
    std::uint64_t at = place->offset;
    // The count comes from the file, so nothing is reserved from it. Each record must have its 46
    // fixed bytes present, which ends a false count at the end of the data.
    for (std::uint64_t i = 0; i < place->count; ++i) {
        if (!zip.has(at, 46) || zip.le(at, 4) != k_directory_record)
            return tl::unexpected(std::string("damaged central directory"));
        // Three 16-bit lengths, so their sum cannot overflow. They are checked together below,
        // which covers the name, the extra area and the step to the next record.
        const std::uint64_t name_length = zip.le(at + 28, 2);
        const std::uint64_t extra_length = zip.le(at + 30, 2);
        const std::uint64_t comment_length = zip.le(at + 32, 2);
        if (!zip.has(at + 46, name_length + extra_length + comment_length))
            return tl::unexpected(std::string("damaged central directory"));
        ZipDirectoryEntry entry;
        // Bit 0 of the entry's flags marks encryption: 0x0809 is encrypted, 0x0808 is not.
        entry.encrypted = (zip.le(at + 8, 2) & 1) != 0;
        entry.name = std::string(zip.text(at + 46, name_length));
        entry.size = zip.le(at + 24, 4);
        // All ones in the 32-bit field says that the size is in the ZIP64 extra field. If no such
        // field is found, this value itself stays as the size.
        if (entry.size == 0xFFFFFFFF) {
            // The ZIP64 extra field holds the real size first.
            for (std::uint64_t x = at + 46 + name_length;
                 x + 4 <= at + 46 + name_length + extra_length;) {
                const std::uint64_t id = zip.le(x, 2);
                const std::uint64_t length = zip.le(x + 2, 2);
                // A field's own length may claim more than the extra area holds, so the eight
                // bytes are checked against the archive before they are read.
                if (id == 1 && length >= 8 && zip.has(x + 4, 8)) {
                    entry.size = zip.le(x + 4, 8);
                    break;
                }
                // Steps over the four-byte header and the data: a field at 100 with length 9 leads
                // to 113. The header alone moves x on, so a zero length cannot stall the loop.
                x += 4 + length;
            }
        }
        entries.push_back(std::move(entry));
        at += 46 + name_length + extra_length + comment_length;
    }
    return entries;
}

bool is_program_entry_name(std::string_view name) {
    return name == "tavrel" || name == "tavrel.exe";
}

// "dist/tavrel/" and "./dist/tavrel" end in "tavrel"; "." parts and empty parts do not count.
std::string_view last_path_part(std::string_view path) {
    std::string_view last;
    std::size_t start = 0;
    // The bound includes path.size() so that the part after a final slash is looked at too; it is
    // empty and skipped. The next start is then past the end, which stops the loop.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".")
            last = part;
        start = end + 1;
    }
    return last;
}

} // namespace

// Judges the text of the name alone, without resolving it: "a/../b" is refused although it would
// stay inside, while "a..b" passes because only a whole ".." part counts. Both slashes separate
// parts on every platform. An empty name gives false.
bool entry_name_leaves_folder(std::string_view name) {
    if (name.empty())
        return false;
    if (name.front() == '/' || name.front() == '\\')
        return true;
    // Catches a drive prefix, with or without a slash after it: "C:\x" and "C:x" both name a place
    // outside the folder.
    if (name.size() >= 2 && name[1] == ':')
        return true;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

// Every choice and refusal that the directory allows is made before libarchive reads anything.
// `bytes` must stay valid throughout the call, as neither the directory parser nor the reader
// takes over its ownership.
core::Result<std::string> extract_from_zip(std::string_view bytes, std::size_t max_entry_bytes) {
    if (const auto& loaded = load_archive(); !loaded)
        return core::fail(loaded.error().clone());
    auto directory = read_central_directory(bytes);
    if (!directory)
        return core::fail(failed_with_cause("Failed to read zip archive", directory.error()));
    // A pass of its own over all entries, so that a bad name after the program's also refuses the
    // archive.
    for (const auto& entry : *directory) {
        if (entry_name_leaves_folder(entry.name))
            return core::fail(leaves_folder(entry.name));
    }
    // Points into `directory`, which must not change from here on.
    const ZipDirectoryEntry* program = nullptr;
    // Takes the first matching name in directory order. An encrypted entry at or before it fails
    // the extraction, while one after it is not looked at. The whole name must match, so
    // "dist/tavrel" is not taken here, unlike in a tar.
    for (const auto& entry : *directory) {
        // No password is ever given, so an encrypted entry cannot be opened.
        if (entry.encrypted)
            return core::fail(failed_with_cause("Failed to read zip entry",
                                                "the entry '" + entry.name + "' is encrypted"));
        if (is_program_entry_name(entry.name)) {
            program = &entry;
            break;
        }
    }
    if (program == nullptr)
        return core::fail(core::CoreError::other("Binary not found in zip archive"));
    // The chosen entry counts itself, so 1 means unique. "tavrel" beside "tavrel.exe" is no
    // duplicate; the one listed first was chosen.
    std::size_t same_name = 0;
    for (const auto& entry : *directory)
        same_name += entry.name == program->name ? 1 : 0;
    // The reader below finds entries by name; two of them would leave it to choose.
    if (same_name > 1)
        return core::fail(failed_with_cause(
            "Failed to read zip archive", "more than one entry is named '" + program->name + "'"));
    if (program->size > max_entry_bytes)
        return core::fail(too_large(program->name, max_entry_bytes));

    ArchiveReader reader(la().read_new());
    // The format has to be enabled before the open, which picks among the enabled ones.
    la().read_support_format_zip_seekable(reader.get());
    if (la().read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return core::fail(
            failed_with_cause("Failed to read zip archive", reader_error_text(reader.get())));
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = la().read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // libarchive's failures lie below ARCHIVE_WARN, so an entry that only raised a warning is
        // still used.
        if (status < ARCHIVE_WARN)
            return core::fail(
                failed_with_cause("Failed to read zip entry", reader_error_text(reader.get())));
        const char* name = la().entry_pathname(entry);
        if (name == nullptr || program->name != name)
            continue;
        // Asks again from libarchive's view of the entry, which need not rest on the directory
        // flag tested above.
        if (la().entry_is_encrypted(entry))
            return core::fail(failed_with_cause("Failed to read zip entry",
                                                "the entry '" + program->name + "' is encrypted"));
        return read_entry_data(reader.get(), entry, program->name, max_entry_bytes);
    }
    // Reached when the directory lists the program but libarchive gives no entry of that name.
    return core::fail(core::CoreError::other("Binary not found in zip archive"));
}

// Reads the stream once, in order, and returns the first regular file whose last path part is
// "tavrel". Entries after it are not reached, so their names are not checked.
core::Result<std::string> extract_from_tar_gz(std::string_view bytes, std::size_t max_entry_bytes) {
    if (const auto& loaded = load_archive(); !loaded)
        return core::fail(loaded.error().clone());
    ArchiveReader reader(la().read_new());
    // Only gzip and tar are enabled, so data in another compression or archive format is not
    // unpacked.
    la().read_support_filter_gzip(reader.get());
    la().read_support_format_tar(reader.get());
    if (la().read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return core::fail(
            failed_with_cause("Failed to read tar entry", reader_error_text(reader.get())));
    // libarchive also reads a tar that was never compressed; the release is gzip or nothing.
    if (la().filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP)
        return core::fail(
            failed_with_cause("Failed to read tar entry", "not gzip-compressed data"));
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = la().read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return core::fail(
                failed_with_cause("Failed to read tar entry", reader_error_text(reader.get())));
        const char* name = la().entry_pathname(entry);
        if (name == nullptr)
            return core::fail(
                failed_with_cause("Failed to read entry path", reader_error_text(reader.get())));
        // Comes before the test for the program, so a bad name on any entry met on the way, a
        // folder or link included, ends the extraction.
        if (entry_name_leaves_folder(name))
            return core::fail(leaves_folder(name));
        // A link or a folder named tavrel holds no program.
        if (last_path_part(name) != "tavrel" || la().entry_filetype(entry) != AE_IFREG)
            continue;
        return read_entry_data(reader.get(), entry, name, max_entry_bytes);
    }
    return core::fail(core::CoreError::other("Binary 'tavrel' not found in archive"));
}

} // namespace tavrel::maintenance
