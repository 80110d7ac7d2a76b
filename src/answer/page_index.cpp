// The page index of a list cut into chunks: how the chunks are planned, what each entry says,
// and the refusal of a chunk past the last.
#include "answer/page_index.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "answer/answer_fit.hpp"

namespace tavrel::answer {

namespace {

enum class SinglePosition { AsRun, Alone };

// Runs of consecutive positions, each "a-b", shifted by `base`; a run of one position reads
// "a-a", or "a" alone.
std::string runs_text(const std::vector<std::uint64_t>& positions, std::uint64_t base,
                      SinglePosition single = SinglePosition::AsRun) {
    std::string out;
    std::size_t i = 0;
    while (i < positions.size()) {
        std::size_t j = i;
        while (j + 1 < positions.size() && positions[j + 1] == positions[j] + 1)
            ++j;
        if (!out.empty())
            out += ',';
        out += std::to_string(positions[i] + base);
        if (j != i || single == SinglePosition::AsRun) {
            out += '-';
            out += std::to_string(positions[j] + base);
        }
        i = j + 1;
    }
    return out;
}

bool is_one_run(const ChunkEntry& entry) {
    if (entry.positions.empty())
        return true;
    if (entry.positions.size() != entry.limit || entry.positions.front() != entry.offset)
        return false;
    for (std::size_t i = 1; i < entry.positions.size(); ++i)
        if (entry.positions[i] != entry.positions[i - 1] + 1)
            return false;
    return true;
}

} // namespace

std::vector<std::vector<std::uint64_t>> plan_chunks(std::uint64_t count,
                                                    const std::vector<std::uint64_t>& kept) {
    std::vector<std::uint64_t> first = kept;
    std::sort(first.begin(), first.end());
    first.erase(std::unique(first.begin(), first.end()), first.end());
    first.erase(std::lower_bound(first.begin(), first.end(), count), first.end());
    // Every run fits: the plan by count alone.
    const std::uint64_t size = later_chunk_items(first.size(), false);
    auto plan = plan_fitted_chunks(count, first, size, size, [](const std::vector<std::uint64_t>&) {
        return core::Result<bool>(true);
    });
    return std::move(*plan);
}

std::uint64_t later_chunk_items(std::uint64_t kept, bool cut) {
    return kept == 0 || cut ? k_default_chunk_size : kept;
}

core::CoreError chunk_past_last(std::uint64_t asked, std::uint64_t chunks) {
    const std::string count = std::to_string(chunks);
    std::string text = "No chunk " + std::to_string(asked) + ": this answer has " + count +
                       (chunks == 1 ? " chunk" : " chunks") + "; ask for `chunk: 1`";
    if (chunks > 1)
        text += " to `chunk: " + count + "`";
    return core::CoreError::invalid_arguments(text + ".");
}

std::optional<core::CoreError> refuse_past_last(const FormatOptions& options,
                                                std::uint64_t chunks) {
    if (!options.chunk || *options.chunk <= std::max<std::uint64_t>(chunks, 1))
        return std::nullopt;
    return chunk_past_last(*options.chunk, std::max<std::uint64_t>(chunks, 1));
}

ChunkEntry chunk_entry(std::uint64_t number, const std::vector<std::uint64_t>& positions,
                       std::string label) {
    ChunkEntry entry;
    entry.label = std::move(label);
    entry.number = number;
    entry.limit = positions.size();
    entry.offset = positions.empty() ? 0 : positions.front();
    entry.positions = positions;
    return entry;
}

std::string position_ranges(const std::vector<std::uint64_t>& positions) {
    return runs_text(positions, 1);
}

std::string write_page_index(const PageIndex& index) {
    // Every chunk's index says which chunk it came with, so that an agent reading a later one
    // knows where it is.
    const std::string where = index.entries.empty()
                                  ? std::string()
                                  : "Chunk " + std::to_string(index.returned) + "/" +
                                        std::to_string(index.chunk_count) + ": ";
    const std::string header = "[chunks] " + where + std::to_string(index.shown) + "/" +
                               std::to_string(index.total) + " " + index.label + " in " +
                               std::to_string(index.chunk_count) + " chunks:";
    const std::string closing = "[/chunks] Use `chunk: N` parameter to fetch a specific chunk. You "
                                "may not need all chunks.";
    std::vector<std::string> lines;
    lines.reserve(index.entries.size());
    std::uint64_t size = header.size() + 1 + closing.size();
    for (const ChunkEntry& entry : index.entries) {
        std::string line = "  chunk " + std::to_string(entry.number) +
                           " (offset=" + std::to_string(entry.offset) +
                           ", limit=" + std::to_string(entry.limit);
        // A chunk that is no single run names its positions, so that the offset and limit are
        // not read as a range; they count from 1, as the labels do.
        if (!is_one_run(entry))
            line += ", positions=" + runs_text(entry.positions, 1, SinglePosition::Alone);
        line += "): " + entry.label;
        if (entry.number == index.returned)
            line += " << returned in this response";
        size += line.size() + 1;
        lines.push_back(std::move(line));
    }
    // Past its room the index lists the chunks from the first that fit and sums up the rest:
    // each can still be asked for by its number.
    std::size_t listed = lines.size();
    std::string rest;
    // Lines: the header, the entries listed, the line that sums up the rest and the closing one.
    const auto lines_fit = [&index, &lines](std::size_t listed) {
        return index.max_lines == 0 ||
               listed + (listed < lines.size() ? 1 : 0) + 2 <= index.max_lines;
    };
    if (size > index.max_text || !lines_fit(lines.size())) {
        auto rest_line = [&index](std::size_t from) {
            const std::uint64_t first = index.entries[from].number;
            const std::uint64_t last = index.entries.back().number;
            std::string line =
                first == last ? "  chunk " + std::to_string(first)
                              : "  chunks " + std::to_string(first) + "-" + std::to_string(last);
            return line + ": not listed here; fetch each with `chunk: N`";
        };
        size = header.size() + 1 + closing.size();
        listed = 0;
        while (listed < lines.size()) {
            const std::uint64_t with = size + lines[listed].size() + 1;
            const std::uint64_t summed =
                listed + 1 < lines.size() ? rest_line(listed + 1).size() + 1 : 0;
            if (with + summed > index.max_text || !lines_fit(listed + 1))
                break;
            size = with;
            ++listed;
        }
        if (listed == 0)
            return {};
        if (listed < lines.size())
            rest = rest_line(listed);
    }
    std::string out = header;
    for (std::size_t i = 0; i < listed; ++i) {
        out += '\n';
        out += lines[i];
    }
    if (!rest.empty()) {
        out += '\n';
        out += rest;
    }
    out += '\n';
    out += closing;
    return out;
}

std::optional<std::uint64_t> chunk_count_of(std::string_view answer) {
    // The header write_page_index writes: "[chunks] ...{shown}/{total} {label} in {count} chunks:".
    constexpr std::string_view opening = "[chunks] ";
    constexpr std::string_view closing = " chunks:";
    if (!answer.starts_with(opening))
        return std::nullopt;
    std::string_view header = answer.substr(0, answer.find('\n'));
    if (!header.ends_with(closing))
        return std::nullopt;
    header.remove_suffix(closing.size());
    const std::size_t start = header.find_last_not_of("0123456789") + 1;
    std::uint64_t count = 0;
    const auto digits = header.substr(start);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return count;
}

} // namespace tavrel::answer
