// The Structure add-on's REST API 2.0 on a Jira site: its request frame (URLs, the reading of
// replies, the errors of a site without the add-on) and its wire records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "core/error.hpp"
#include "core/structure.hpp"
#include "providers/jira/client.hpp"
#include "providers/jira/log_target.hpp"

namespace tavrel::providers::jira {

// The tail of the hint every error of a markup reply carries: where the add-on is found.
inline constexpr std::string_view k_structure_marketplace_url =
    "https://marketplace.atlassian.com/search?query=structure";

// A reply's Content-Type when it holds only visible ASCII and tabs, else the empty text.
[[nodiscard]] std::string structure_content_type(const http::Response& response);

// A reply that came from a Jira page rather than the add-on: an HTML or XML content type (ASCII
// case ignored), or a body that opens, after white space, with "<!DOCTYPE", "<!doctype",
// "<html", "<HTML" or "<?xml".
[[nodiscard]] bool is_html_or_xml(std::string_view content_type, std::string_view body);

// What a parse failure shows of the body: markup redacted to its length, else the body up to 300
// bytes, cut on a character boundary and marked with its total length.
[[nodiscard]] std::string structure_body_preview(std::string_view content_type,
                                                 std::string_view body);

// The error of a failed reply: for markup the install hint (NotFound for a 404), else the body
// up to 500 bytes; 401, 403, 404, 429 (no retry time), 5xx and the rest map as every Jira reply.
[[nodiscard]] core::CoreError structure_error(std::uint16_t status, std::string_view content_type,
                                              std::string body);

// The add-on's requests on one Jira client, with its site and credentials. Every request is
// logged at DEBUG ("Jira Structure GET" and so on, field `url`) and carries Content-Type
// "application/json"; replies are read strictly as one JSON value of the record asked for.
class StructureApi {
  public:
    explicit StructureApi(const JiraClient& client) : m_client(client) {}

    // The site's Structure root ("{site}/rest/structure/2.0") followed by `path` unchanged.
    [[nodiscard]] std::string url(std::string_view path) const;

    template <class T> [[nodiscard]] core::AsyncResult<T> get(std::string_view path) const {
        auto reply = co_await exchange("GET", path, std::nullopt);
        if (!reply)
            co_return core::fail(std::move(reply).error());
        co_return read<T>(*reply);
    }
    template <class T, class Body>
    [[nodiscard]] core::AsyncResult<T> post(std::string_view path, Body body) const {
        auto reply = co_await exchange("POST", path, written(std::move(body)));
        if (!reply)
            co_return core::fail(std::move(reply).error());
        co_return read<T>(*reply);
    }
    template <class T, class Body>
    [[nodiscard]] core::AsyncResult<T> put(std::string_view path, Body body) const {
        auto reply = co_await exchange("PUT", path, written(std::move(body)));
        if (!reply)
            co_return core::fail(std::move(reply).error());
        co_return read<T>(*reply);
    }
    // A command whose reply is dropped: any success status, with one JSON value or with no body
    // at all (the add-on answers some commands with 204).
    [[nodiscard]] core::AsyncResult<void> command(std::string method, std::string_view path,
                                                  codec::json::Value body) const;
    // Any success status is enough; the body is not read, and a failure logs no WARN event.
    [[nodiscard]] core::AsyncResult<void> remove(std::string_view path) const;

  private:
    // The body as its text, the body itself let go once written: its lists are not held beside
    // their text while the request is out.
    template <class Body> [[nodiscard]] static std::string written(Body body) {
        return codec::to_json_text(body);
    }
    [[nodiscard]] core::AsyncResult<http::Response>
    exchange(std::string method, std::string_view path, std::optional<std::string> body) const;
    // A failed status as structure_error after the WARN event "Jira Structure API error
    // response"; a success passes.
    [[nodiscard]] static core::Result<void> check(const http::Response& reply);
    [[nodiscard]] static core::CoreError
    parse_failure(std::string_view reason, std::string_view content_type, std::string_view body);

    // A checked reply's body as T (frame::read_reply: an optional member that does not read is
    // left out with a DEBUG line).
    template <class T> [[nodiscard]] static core::Result<T> read(const http::Response& reply) {
        if (auto checked = check(reply); !checked)
            return core::fail(std::move(checked).error());
        const std::string body = body_text(reply);
        return frame::read_reply<T>(body, k_log_target, [&](std::string_view reason) {
            return parse_failure(reason, structure_content_type(reply), body);
        });
    }

    const JiraClient& m_client;
};

// --- Wire records of the add-on's replies ---

struct JiraStructure {
    std::uint64_t id = 0;
    std::string name;
    std::optional<std::string> description;
};

constexpr auto record_of(codec::Tag<JiraStructure>) {
    using S = JiraStructure;
    return codec::record<S>("JiraStructure", codec::field("id", &S::id),
                            codec::field("name", &S::name),
                            codec::field("description", &S::description).defaulted());
}

struct JiraStructureListResponse {
    std::vector<JiraStructure> structures;
};

constexpr auto record_of(codec::Tag<JiraStructureListResponse>) {
    return codec::record<JiraStructureListResponse>(
        "JiraStructureListResponse",
        codec::field("structures", &JiraStructureListResponse::structures));
}

struct JiraForestRow {
    std::uint64_t id = 0;
    std::optional<std::string> item_type;
    std::optional<std::string> item_id;
};

constexpr auto record_of(codec::Tag<JiraForestRow>) {
    using R = JiraForestRow;
    return codec::record<R>("JiraForestRow", codec::field("id", &R::id),
                            codec::field("itemType", &R::item_type).defaulted(),
                            codec::field("itemId", &R::item_id).defaulted().id_text());
}

// The rows of one page of a forest, flat, with the depth of each in a parallel list.
struct JiraForestResponse {
    std::uint64_t version = 0;
    std::vector<JiraForestRow> rows;
    std::vector<std::uint32_t> depths;
    std::optional<std::uint64_t> total_count;
};

constexpr auto record_of(codec::Tag<JiraForestResponse>) {
    using F = JiraForestResponse;
    return codec::record<F>("JiraForestResponse", codec::field("version", &F::version),
                            codec::field("rows", &F::rows).defaulted(),
                            codec::field("depths", &F::depths).defaulted(),
                            codec::field("totalCount", &F::total_count).defaulted());
}

struct JiraForestModifyResponse {
    std::uint64_t version = 0;
    std::vector<JiraForestRow> rows;
};

constexpr auto record_of(codec::Tag<JiraForestModifyResponse>) {
    using F = JiraForestModifyResponse;
    return codec::record<F>("JiraForestModifyResponse", codec::field("version", &F::version),
                            codec::field("rows", &F::rows).defaulted());
}

// The columns of a view read with the shared column record, whose names are the add-on's.
struct JiraStructureView {
    std::uint64_t id = 0;
    std::string name;
    std::uint64_t structure_id = 0;
    std::vector<core::StructureViewColumn> columns;
    std::optional<std::string> group_by;
    std::optional<std::string> sort_by;
    std::optional<std::string> filter;
};

constexpr auto record_of(codec::Tag<JiraStructureView>) {
    using V = JiraStructureView;
    return codec::record<V>("JiraStructureView", codec::field("id", &V::id),
                            codec::field("name", &V::name),
                            codec::field("structureId", &V::structure_id),
                            codec::field("columns", &V::columns).defaulted(),
                            codec::field("groupBy", &V::group_by).defaulted(),
                            codec::field("sortBy", &V::sort_by).defaulted(),
                            codec::field("filter", &V::filter).defaulted());
}

struct JiraStructureViewListResponse {
    std::vector<JiraStructureView> views;
};

constexpr auto record_of(codec::Tag<JiraStructureViewListResponse>) {
    return codec::record<JiraStructureViewListResponse>(
        "JiraStructureViewListResponse",
        codec::field("views", &JiraStructureViewListResponse::views));
}

// One cell; the reply lists them flat, in any order of rows.
struct JiraStructureValueEntry {
    std::uint64_t row_id = 0;
    std::optional<std::string> column_id;
    codec::json::Value value;
};

constexpr auto record_of(codec::Tag<JiraStructureValueEntry>) {
    using E = JiraStructureValueEntry;
    return codec::record<E>("JiraStructureValueEntry", codec::field("rowId", &E::row_id),
                            codec::field("columnId", &E::column_id).defaulted().id_text(),
                            codec::field("value", &E::value).defaulted());
}

struct JiraStructureValuesResponse {
    std::vector<JiraStructureValueEntry> values;
};

constexpr auto record_of(codec::Tag<JiraStructureValuesResponse>) {
    return codec::record<JiraStructureValuesResponse>(
        "JiraStructureValuesResponse",
        codec::field("values", &JiraStructureValuesResponse::values));
}

struct JiraStructureGenerator {
    std::string id;
    std::string type;
    codec::json::Value spec;
};

constexpr auto record_of(codec::Tag<JiraStructureGenerator>) {
    using G = JiraStructureGenerator;
    return codec::record<G>("RawGenerator", codec::field("id", &G::id).id_text(),
                            codec::field("type", &G::type),
                            codec::field("spec", &G::spec).defaulted());
}

struct JiraStructureGeneratorList {
    std::vector<JiraStructureGenerator> generators;
};

constexpr auto record_of(codec::Tag<JiraStructureGeneratorList>) {
    return codec::record<JiraStructureGeneratorList>(
        "Resp", codec::field("generators", &JiraStructureGeneratorList::generators).defaulted());
}

// Nests a page of rows by their depths; rows and depths of different lengths are InvalidData.
[[nodiscard]] core::Result<std::vector<core::ForestNode>>
structure_forest_tree(JiraForestResponse page);

// Groups the cells by row, rows in ascending id, cells in reply order; a cell without a column
// id is InvalidData.
[[nodiscard]] core::Result<core::StructureValues>
group_structure_values(std::uint64_t structure_id, std::vector<JiraStructureValueEntry> entries);

} // namespace tavrel::providers::jira
