// The "more exist" line of list answers, written once for every list kind.
#include "executor/more_line.hpp"

#include <string>
#include <string_view>
#include <type_traits>

#include "codec/json.hpp"
#include "codec/record.hpp"

namespace tavrel::executor {

namespace {

// The argument a kind's tools take to read on from where the list ended.
enum class ReadOn : std::uint8_t { None, Offset, Cursor };

struct ListKind {
    std::string_view noun;
    ReadOn read_on = ReadOn::None;
};

template <class T> constexpr std::optional<ListKind> list_kind() {
    using O = ToolOutput;
    if constexpr (std::is_same_v<T, O::Issues>)
        return ListKind{"issues", ReadOn::Offset};
    else if constexpr (std::is_same_v<T, O::MergeRequests>)
        return ListKind{"merge requests", ReadOn::None};
    else if constexpr (std::is_same_v<T, O::Discussions>)
        return ListKind{"discussions", ReadOn::Offset};
    else if constexpr (std::is_same_v<T, O::Diffs>)
        return ListKind{"file diffs", ReadOn::None};
    else if constexpr (std::is_same_v<T, O::Comments>)
        return ListKind{"comments", ReadOn::None};
    else if constexpr (std::is_same_v<T, O::Statuses>)
        return ListKind{"statuses", ReadOn::None};
    else if constexpr (std::is_same_v<T, O::Users>)
        return ListKind{"users", ReadOn::None};
    else if constexpr (std::is_same_v<T, O::MeetingNotes>)
        return ListKind{"meeting notes", ReadOn::Offset};
    else if constexpr (std::is_same_v<T, O::Chats>)
        return ListKind{"chats", ReadOn::Cursor};
    else if constexpr (std::is_same_v<T, O::Messages>)
        return ListKind{"messages", ReadOn::Cursor};
    else if constexpr (std::is_same_v<T, O::Structures>)
        return ListKind{"structures", ReadOn::None};
    else if constexpr (std::is_same_v<T, O::StructureViews>)
        return ListKind{"structure views", ReadOn::None};
    else if constexpr (std::is_same_v<T, O::Epics>)
        return ListKind{"epics", ReadOn::Offset};
    else
        return std::nullopt;
}

std::string reason_of(const core::Pagination& page) {
    switch (*page.stopped_early) {
    case core::PagingStop::RepeatedPage:
        return "the service named a page it had already given";
    case core::PagingStop::PageCap:
        return "the page limit of one call was reached";
    case core::PagingStop::TimeLimit:
        return "the time limit of one call was reached";
    case core::PagingStop::ByteTotal:
        return "the reply size limit of one call was reached";
    case core::PagingStop::Failed:
        return "a page failed: " + page.stop_failure.value_or("unknown error");
    }
    return "";
}

// The JSON argument that reads on, when the kind has one and the provider gave its value.
std::optional<std::string> read_on_argument(ReadOn read_on, const core::Pagination& page) {
    namespace json = codec::json;
    if (read_on == ReadOn::Offset && page.next_offset) {
        json::Object argument;
        argument.append("offset", json::Value(std::uint64_t{*page.next_offset}));
        return json::write(json::Value(std::move(argument)));
    }
    if (read_on == ReadOn::Cursor && page.next_cursor) {
        // Written as JSON, so that no cursor can break the line or the quotes around it.
        json::Object argument;
        argument.append("cursor", json::Value(*page.next_cursor));
        return json::write(json::Value(std::move(argument)));
    }
    return std::nullopt;
}

std::string line_for(const ListKind& kind, const core::Pagination& page, std::size_t listed,
                     std::uint64_t room) {
    std::string count = std::to_string(listed);
    if (page.total)
        count += " of " + std::to_string(*page.total);
    std::string head;
    if (!page.stopped_early)
        head = "More " + std::string(kind.noun) + " exist: " + count + " listed.";
    else if (listed == 0 && page.offset > 0)
        // The walk passes over the items before the offset: an empty answer is no end of the
        // list, only of what the walk reached.
        head = "Listing stopped early (" + reason_of(page) + ") before reaching offset " +
               std::to_string(page.offset) + ": 0 " + std::string(kind.noun) + " listed.";
    else
        head = "Listing stopped early (" + reason_of(page) + ") with " + count + " " +
               std::string(kind.noun) + " listed.";
    auto argument = read_on_argument(kind.read_on, page);
    if (!argument) {
        if (page.cut_for_time)
            return head + " The rest was left out of this answer.";
        return head + (page.stopped_early ? " The rest was not read."
                                          : " Narrow the filter to reach the others.");
    }
    std::string line = head + " Pass " + *argument + " to read on.";
    // Only a cursor can be long (an offset is a number): its length is told instead.
    if (room != 0 && line.size() > room && page.next_cursor)
        return head + " The cursor to read on from is " + std::to_string(page.next_cursor->size()) +
               " bytes long, too long to show.";
    return line;
}

// A list kind whose items can be measured by their JSON; the others (statuses) are short lists
// that stay whole.
template <class T> constexpr bool measurable_list() {
    if constexpr (list_kind<T>().has_value()) {
        using Item = typename decltype(T::items)::value_type;
        return requires {
            record_of(codec::Tag<Item>{});
        };
    } else {
        return false;
    }
}

} // namespace

bool cut_in_haste(ToolOutput& output, std::uint64_t budget) {
    return std::visit(
        [budget](auto& out) -> bool {
            using T = std::decay_t<decltype(out)>;
            constexpr std::optional<ListKind> kind = list_kind<T>();
            if constexpr (measurable_list<T>()) {
                if (kind->read_on == ReadOn::Cursor || budget == 0)
                    return false;
                // Each item measured once, by its text written into one buffer, only as far as the
                // budget reaches: the weighing of the whole list is what there is no time for.
                std::uint64_t used = 0;
                std::size_t keep = 0;
                std::string text;
                for (; keep < out.items.size(); ++keep) {
                    text.clear();
                    codec::write_record_to(text, out.items[keep]);
                    used += text.size();
                    if (used > budget && keep > 0)
                        break;
                }
                if (keep >= out.items.size())
                    return false;
                out.items.erase(out.items.begin() + static_cast<std::ptrdiff_t>(keep),
                                out.items.end());
                core::Pagination& page =
                    out.meta.pagination ? *out.meta.pagination : out.meta.pagination.emplace();
                page.has_more = true;
                page.cut_for_time = true;
                // A failed page is still the news; any other stop gives way to the time.
                if (page.stopped_early != core::PagingStop::Failed) {
                    page.stopped_early = core::PagingStop::TimeLimit;
                    page.stop_failure.reset();
                }
                if (kind->read_on == ReadOn::Offset)
                    page.next_offset = core::offset_after(page.offset, page.offset + keep);
                return true;
            } else {
                return false;
            }
        },
        output.value);
}

std::optional<std::string> more_line(const ToolOutput& output, std::uint64_t room) {
    return std::visit(
        [room](const auto& out) -> std::optional<std::string> {
            using T = std::decay_t<decltype(out)>;
            constexpr std::optional<ListKind> kind = list_kind<T>();
            if constexpr (kind.has_value()) {
                const auto& page = out.meta.pagination;
                const auto& note = out.meta.note;
                if (!page || (!page->has_more && !page->stopped_early))
                    return note;
                std::string line = line_for(*kind, *page, out.items.size(), room);
                return note ? *note + "\n\n" + line : line;
            } else if constexpr (std::is_same_v<T, ToolOutput::IssueDocument>) {
                // The comments of get_issue's document, read as get_issue_comments reads them.
                const auto& page = out.comments_pagination;
                if (!out.comments || !page || (!page->has_more && !page->stopped_early))
                    return std::nullopt;
                return line_for(ListKind{"comments", ReadOn::None}, *page, out.comments->size(),
                                room);
            } else {
                return std::nullopt;
            }
        },
        output.value);
}

} // namespace tavrel::executor
