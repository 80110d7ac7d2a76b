// Jira issues: reading one, and the JQL search of the project (cursor pages on Cloud, one offset
// request on a self-hosted server).
#include <limits>
#include <utility>
#include <vector>

#include "codec/ascii.hpp"
#include "core/call_bounds.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "http/url.hpp"
#include "log/log.hpp"
#include "platform/unicode.hpp"
#include "providers/frame/page_walk.hpp"
#include "providers/jira/client.hpp"
#include "providers/jira/log_target.hpp"
#include "providers/jira/records.hpp"
#include "providers/jira/search.hpp"

namespace tavrel::providers::jira {

namespace {

using codec::ascii::to_lower;

// The words the detection looks for are ASCII, and no other character lower-cases into one of
// them, so ASCII folding finds exactly what full lower-casing would.
bool ascii_starts_with(std::string_view text, std::size_t at, std::string_view word) {
    // `at` must not exceed `text.size()`: the subtraction is unsigned and would wrap. The callers
    // pass 0 or an index inside the text.
    if (text.size() - at < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        // Only the text is folded, so `word` has to be given in lower case: "order by" finds
        // "ORDER BY", while a word holding a capital would match nothing.
        if (to_lower(text[at + i]) != word[i])
            return false;
    }
    return true;
}

// The trimmed view points into `text`, so the distance between the two starts is the number of
// leading bytes to drop: "  a b " has a distance of 2 and gives "a b ", its trailing space kept.
std::string_view without_leading_white_space(std::string_view text) {
    const std::string_view trimmed = platform::trim_white_space(text);
    // A blank text is answered before the pointer arithmetic, which needs a view that lies inside
    // `text`.
    if (trimmed.empty())
        return {};
    return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// The counterpart of the function above: the end is the trimmed start plus the trimmed length, so
// leading white space stays.
std::string_view without_trailing_white_space(std::string_view text) {
    const std::string_view trimmed = platform::trim_white_space(text);
    if (trimmed.empty())
        return {};
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

bool is_blank(std::string_view text) {
    return platform::trim_white_space(text).empty();
}

// Tells whether a byte would make the word after it part of a longer name, as in "subproject" or
// "my_project".
bool is_identifier_byte(char c) {
    return codec::ascii::is_letter(c) || codec::ascii::is_digit(c) || c == '_';
}

// Calls `at(position)` for every byte of the JQL outside its double-quoted strings (a backslash
// inside one escapes the next byte) until it returns true; true when it did.
template <class F> bool any_outside_quotes(std::string_view jql, F&& at) {
    // A quote that is not closed leaves this true to the end, so the rest of the text counts as
    // quoted and is not offered to `at`.
    bool quoted = false;
    for (std::size_t i = 0; i < jql.size(); ++i) {
        const char c = jql[i];
        if (quoted) {
            // Skipping the escaped byte keeps `"a\"b"` one string; without it the inner quote
            // would end the string early. A backslash that is the last byte has nothing to skip.
            if (c == '\\' && i + 1 < jql.size())
                ++i;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"') {
            quoted = true;
            continue;
        }
        if (at(i))
            return true;
    }
    return false;
}

// Where the ordering of a JQL text begins, outside its strings; npos without one.
std::size_t ordering_position(std::string_view jql) {
    std::size_t found = std::string_view::npos;
    // The result of the walk is not needed: returning true stops it at the first match, and
    // `found` stays npos if there was none.
    any_outside_quotes(jql, [&](std::size_t i) {
        if (!ascii_starts_with(jql, i, "order by"))
            return false;
        found = i;
        return true;
    });
    return found;
}

// Limits a caller's own JQL to the project, unless it names one itself, in which case it is
// returned unchanged. `project` arrives already escaped from `search_query`.
std::string native_jql(const std::string& native, const std::string& project) {
    if (names_project(native))
        return native;
    const std::string head = "project = \"" + project + "\"";
    // With an ordering and no condition there is nothing to put in parentheses: `ORDER BY created`
    // becomes `project = "PROJ" ORDER BY created`.
    if (ascii_starts_with(without_leading_white_space(native), 0, "order by"))
        return head + " " + native;
    const std::size_t order = ordering_position(native);
    // The parentheses matter because AND binds tighter than OR: without them, `a = 1 OR b = 2`
    // would match issues of other projects through its second half.
    if (order == std::string::npos)
        return head + " AND (" + native + ")";
    // The ordering has to stay outside the parentheses, so the text is cut where it begins:
    // `status = Open ORDER BY rank` becomes `project = "PROJ" AND (status = Open) ORDER BY rank`.
    const std::string_view condition =
        without_trailing_white_space(std::string_view(native).substr(0, order));
    return head + " AND (" + std::string(condition) + ") " + native.substr(order);
}

// Builds the JQL from the separate filter fields, joined by AND. `project` is already escaped; the
// other values from the filter are escaped here as they are inserted.
std::string structured_jql(const core::IssueFilter& filter, const std::string& project) {
    std::string jql = "project = \"" + project + "\"";
    auto add = [&](const std::string& clause) { jql += " AND " + clause; };
    // No state asks for open issues, as the tool promises; Jira itself would match every status.
    const std::string state = filter.state.value_or("open");
    // A state outside the known words is taken as the name of a Jira status, and "all" adds no
    // clause.
    if (state == "open" || state == "opened")
        add("statusCategory != Done");
    else if (state == "closed" || state == "done")
        add("statusCategory = Done");
    else if (state != "all")
        add("status = \"" + escape_jql_value(state) + "\"");
    if (filter.search)
        add("summary ~ \"" + escape_jql_value(*filter.search) + "\"");
    if (filter.labels) {
        // One clause per label, so an issue must carry all the labels asked for, not just one of
        // them.
        for (const auto& label : *filter.labels)
            add("labels = \"" + escape_jql_value(label) + "\"");
    }
    if (filter.assignee)
        add("assignee = \"" + escape_jql_value(*filter.assignee) + "\"");
    return jql;
}

using Parameters = std::vector<std::pair<std::string, std::string>>;

std::string query_string(const Parameters& parameters) {
    std::string out;
    for (const auto& [name, value] : parameters) {
        // The first pair finds `out` empty and gets '?', later ones '&'. An empty list gives an
        // empty string, so the result can be appended to a URL as it is.
        out += out.empty() ? '?' : '&';
        out += form_encode(name);
        out += '=';
        out += form_encode(value);
    }
    return out;
}

// As a debug view lists pairs: [("jql", "..."), ("maxResults", "20")].
std::string parameters_text(const Parameters& parameters) {
    std::string out = "[";
    for (const auto& [name, value] : parameters) {
        // The opening bracket is already in `out`, so a size above 1 means that a pair has been
        // written.
        if (out.size() > 1)
            out += ", ";
        out += "(" + log::debug_quoted(name) + ", " + log::debug_quoted(value) + ")";
    }
    return out + "]";
}

// The answer of a self-hosted search. The three counts are optional, and `get_issues` reports a
// further page only when all of them came.
struct JiraSearchResponse {
    std::vector<JiraIssue> issues;
    std::optional<std::uint32_t> start_at;
    std::optional<std::uint32_t> max_results;
    std::optional<std::uint32_t> total;
};

constexpr auto record_of(codec::Tag<JiraSearchResponse>) {
    using R = JiraSearchResponse;
    return codec::record<R>("JiraSearchResponse", codec::field("issues", &R::issues),
                            codec::field("startAt", &R::start_at).defaulted(),
                            codec::field("maxResults", &R::max_results).defaulted(),
                            codec::field("total", &R::total).defaulted());
}

// The answer of a Cloud search. It carries no total: the token is the sign of a further page, and
// a missing one ends the walk.
struct JiraCloudSearchResponse {
    std::vector<JiraIssue> issues;
    std::optional<std::string> next_page_token;
};

constexpr auto record_of(codec::Tag<JiraCloudSearchResponse>) {
    using R = JiraCloudSearchResponse;
    return codec::record<R>("JiraCloudSearchResponse", codec::field("issues", &R::issues),
                            codec::field("nextPageToken", &R::next_page_token).defaulted());
}

// The listed names are the ones `search_query` can choose, so a sort field added there belongs
// here too.
core::SortInfo sort_info_of(const SearchQuery& query) {
    return core::SortInfo{query.sort_by, query.sort_order, {"created", "updated", "priority"}};
}

} // namespace

// Puts a backslash before each quote and backslash, so a value cannot end the JQL string it is
// placed in: `say "hi"` becomes `say \"hi\"`. Escape a value once only, as a second pass would
// double the backslashes.
std::string escape_jql_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

bool names_project(std::string_view jql) {
    return any_outside_quotes(jql, [&](std::size_t i) {
        // The byte before is checked so that `subproject = 1` does not count as naming a project.
        if (!ascii_starts_with(jql, i, "project") || (i > 0 && is_identifier_byte(jql[i - 1])))
            return false;
        // 7 is the length of "project". The match above guarantees that many bytes, so `substr`
        // stays in range even at the end of the text.
        const std::string_view rest = without_leading_white_space(jql.substr(i + 7));
        // The word counts only with an operator after it, so `project = A` and `project in (A, B)`
        // match while `projects = A` does not. Excluding a project with `!=` or `not in` also
        // counts as naming one.
        for (std::string_view op : {"!=", "not in ", "not in(", "=", "~", "in ", "in("}) {
            if (ascii_starts_with(rest, 0, op))
                return true;
        }
        return false;
    });
}

bool has_ordering(std::string_view jql) {
    return ordering_position(jql) != std::string_view::npos;
}

// Turns a filter into the final JQL and the sorting it reports. A filter with no fields set and
// the key PROJ gives `project = "PROJ" AND statusCategory != Done ORDER BY updated DESC`.
SearchQuery search_query(const core::IssueFilter& filter, const std::string& project_key) {
    const std::string& chosen =
        filter.project_key && !is_blank(*filter.project_key) ? *filter.project_key : project_key;
    // Escaped once here, for both builders, which insert it between quotes unchanged.
    const std::string project = escape_jql_value(chosen);
    SearchQuery out;
    // A native query replaces the structured one: state, search, labels and assignee are then not
    // read. A blank one counts as absent.
    out.jql = filter.native_query && !is_blank(*filter.native_query)
                  ? native_jql(*filter.native_query, project)
                  : structured_jql(filter, project);
    const std::string sort = filter.sort_by.value_or(std::string());
    // An unknown or missing sort word falls back to "updated", so the caller's text does not reach
    // the ORDER BY clause.
    out.sort_by = sort == "created" || sort == "created_at" ? "created"
                  : sort == "priority"                      ? "priority"
                                                            : "updated";
    const bool ascending = filter.sort_order && *filter.sort_order == "asc";
    out.sort_order = ascending ? core::SortOrder::Asc : core::SortOrder::Desc;
    // An ordering written in the native query is kept; a second ORDER BY would make the JQL
    // invalid.
    if (!has_ordering(out.jql))
        out.jql += " ORDER BY " + out.sort_by + (ascending ? " ASC" : " DESC");
    return out;
}

// Encodes by the rules of HTML form data, where a space becomes '+', so it suits query strings and
// not path segments. Other bytes are encoded one at a time: '=' becomes %3D, and a two-byte UTF-8
// character becomes two groups.
std::string form_encode(std::string_view value) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        // `char` may be signed: without the cast a byte above 0x7F could be negative, and the
        // shift below would index before the table.
        const auto byte = static_cast<unsigned char>(c);
        if (codec::ascii::is_letter(c) || codec::ascii::is_digit(c) || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += k_hex[byte >> 4];
            out += k_hex[byte & 0x0F];
        }
    }
    return out;
}

core::AsyncResult<core::Issue> JiraClient::get_issue(std::string key) const {
    // The key is encoded as one path segment, so a slash or question mark in it cannot change
    // which resource is asked for.
    std::string url =
        m_api_base + "/issue/" + frame::percent_encode_segment(strip_issue_prefix(key));
    auto issue = co_await get<JiraIssue>(std::move(url));
    if (!issue)
        co_return core::fail(std::move(issue).error());
    co_return map_jira_issue(*issue, m_self_hosted, m_base_url);
}

core::AsyncResult<core::ProviderResult<core::Issue>>
JiraClient::get_issues(core::IssueFilter filter) const {
    const std::uint32_t limit = filter.limit.value_or(20);
    const std::uint32_t offset = filter.offset.value_or(0);
    core::ProviderResult<core::Issue> out;
    // A limit of zero is answered without a request, with no issues, sorting or pagination set.
    if (limit == 0)
        co_return out;
    const SearchQuery query = search_query(filter, m_project_key);
    out.sort_info = sort_info_of(query);
    core::Pagination pagination;
    pagination.offset = offset;
    pagination.limit = limit;

    if (m_self_hosted) {
        const std::string url = m_api_base + "/search";
        const Parameters parameters = {{"jql", query.jql},
                                       {"startAt", std::to_string(offset)},
                                       {"maxResults", std::to_string(limit)},
                                       {"fields", std::string(k_search_fields)}};
        log::debug(k_log_target, "Jira Self-Hosted search",
                   {{"url", url}, {"params", parameters_text(parameters)}});
        auto response = co_await send_quietly(json_request("GET", url + query_string(parameters)));
        if (!response)
            co_return core::fail(std::move(response).error());
        auto page = read_response<JiraSearchResponse>(*response);
        if (!page)
            co_return core::fail(std::move(page).error());
        out.items.reserve(page->issues.size());
        for (const auto& issue : page->issues)
            out.items.push_back(map_jira_issue(issue, m_self_hosted, m_base_url));
        pagination.total = page->total;
        // Without all three counts no further page is claimed. The sum is made in 64 bits because
        // two 32-bit counts could wrap: a start of 40 and a maximum of 20 give 60, which is below
        // a total of 75, so more remain.
        pagination.has_more = page->start_at && page->max_results && page->total &&
                              std::uint64_t{*page->start_at} + *page->max_results < *page->total;
        // The server may give fewer than asked (its own maxResults cap): the next page starts
        // where this one ended by its own counts.
        if (pagination.has_more)
            pagination.next_offset =
                core::offset_after(offset, std::uint64_t{*page->start_at} + *page->max_results);
        out.pagination = std::move(pagination);
        co_return out;
    }

    // Cloud's search only walks forward, so the offset is passed over here, page by page.
    const std::string url = m_api_base + "/search/jql";
    // With offset 30 and limit 20 the page size is 20 and the target 50. If pages come full, the
    // first is skipped whole, the second gives its last 10 issues and the third its first 10.
    const std::uint32_t page_size = std::min<std::uint32_t>(limit, 50);
    // Added in 64 bits and then cut to the 32-bit maximum, so that a huge offset cannot wrap to a
    // small target and end the walk too soon.
    const std::uint64_t sum = std::uint64_t{offset} + limit;
    const auto target = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
    // Counts the issues read, the skipped ones included, and so is the position compared with the
    // offset.
    std::uint32_t seen = 0;
    std::optional<std::string> cursor;
    frame::PageWalk walk(co_await core::this_call());
    for (;;) {
        if (!walk.next_page(cursor.value_or("")))
            break;
        Parameters parameters = {{"jql", query.jql},
                                 {"maxResults", std::to_string(page_size)},
                                 {"fields", std::string(k_search_fields)}};
        if (cursor)
            parameters.emplace_back("nextPageToken", *cursor);
        log::debug(k_log_target, "Jira Cloud search",
                   {{"url", url}, {"params", parameters_text(parameters)}});
        auto response = co_await send_quietly(json_request("GET", url + query_string(parameters)));
        // The request above is not given the walk, so the size of the body is reported to it here.
        if (response)
            walk.count(response->body.size());
        // Joins a failed request and an unreadable answer into one result, so the check below
        // treats both alike.
        auto page =
            response
                ? read_response<JiraCloudSearchResponse>(*response)
                : core::Result<JiraCloudSearchResponse>(core::fail(std::move(response).error()));
        if (!page) {
            // A page past the first that fails ends the walk with the issues already read.
            if (!walk.end_at_failure(page.error(), out.items.size()))
                co_return core::fail(std::move(page).error());
            break;
        }
        for (const auto& issue : page->issues) {
            if (seen >= offset && out.items.size() < limit)
                out.items.push_back(map_jira_issue(issue, m_self_hosted, m_base_url));
            // Stops at the maximum instead of wrapping to 0, which would make later issues look as
            // if they came before the offset.
            if (seen < std::numeric_limits<std::uint32_t>::max())
                ++seen;
        }
        // Overwritten by each page, so the last page read decides. The token is copied here before
        // it is moved into `cursor` below.
        pagination.has_more = page->next_page_token.has_value();
        pagination.next_cursor = page->next_page_token;
        // An empty page ends the walk even if it brings a token.
        if (out.items.size() >= limit || page->issues.empty() || !page->next_page_token ||
            seen >= target)
            break;
        cursor = std::move(page->next_page_token);
    }
    // A walk that ended early, at a bound or a failed page, reads on from the page it did not
    // read: the next issue not shown, a call that walks again.
    if (const auto& stop = walk.stop()) {
        // `cursor` is replaced only after a page has been read, so here it still holds the token
        // of the page that was refused or failed, or nothing if that was the first.
        pagination.next_cursor = std::move(cursor);
        frame::mark_stopped(pagination, *stop);
    }
    // A walk that stopped before it reached the offset has nothing to read on from: another
    // call would stop at the same place.
    if (pagination.has_more && !out.items.empty())
        pagination.next_offset =
            core::offset_after(offset, offset + std::uint64_t{out.items.size()});
    out.pagination = std::move(pagination);
    co_return out;
}

} // namespace tavrel::providers::jira
