// Pretty JSON documents of the tool outputs that agents read as data.
#include "executor/json_render.hpp"

#include <utility>

#include "answer/forest_render.hpp"
#include "answer/serializers.hpp"
#include "codec/json.hpp"

namespace tavrel::executor {

namespace json = codec::json;

namespace {

// An absent value leaves its key out of the object altogether instead of writing null; a value
// that is present but empty is still written, as "". Use it only for members a reader may find
// missing: asset_download_value has members that must stay, as null, and so does not use it.
void append_if(json::Object& out, std::string key, const std::optional<std::string>& value) {
    if (value)
        out.append(std::move(key), *value);
}

// Writing a value tree to memory has no failure of its own (a float that JSON cannot hold is
// written as null), so these documents always succeed; they answer a Result like every other
// rendering the output formatter calls.
core::Result<std::string> pretty(json::Value value) {
    return json::write_pretty(value);
}

// Each member is optional, so a column with only `field` set to "summary" becomes {"field":
// "summary"}, and one with nothing set becomes {} yet still keeps its place in the view's array.
// The width is tested by hand because append_if takes optional texts only.
json::Value view_column_value(const core::StructureViewColumn& column) {
    json::Object object;
    append_if(object, "id", column.id);
    append_if(object, "field", column.field);
    append_if(object, "formula", column.formula);
    if (column.width)
        object.append("width", *column.width);
    return object;
}

} // namespace

core::Result<std::string> render_issue_relations_json(const core::IssueRelations& relations) {
    return pretty(answer::format_relations_value(relations));
}

std::string render_epics_json(const std::vector<json::Value>& epics) {
    return json::write_pretty(json::Value(json::Array(epics)));
}

// `count` is written as the caller stored it, not taken from the length of `attachments`, so
// whoever fills the struct must keep the two in step.
std::string render_assets_json(const ToolOutput::Assets& assets) {
    return json::write_pretty(json::Object{{"attachments", json::Array(assets.attachments)},
                                           {"count", assets.count},
                                           {"capabilities", assets.capabilities}});
}

// Taken by value so that a caller done with the download can move it in and spare a copy of the
// file's text. `success` is a constant: no field of the download is consulted for it.
json::Value asset_download_value(ToolOutput::AssetDownload download) {
    // Appended one by one, so that the file's text is moved in, not copied as a list of
    // initializers would.
    json::Object document;
    document.append("success", true);
    document.append("asset_id", std::move(download.asset_id));
    document.append("size", download.size);
    // Kept as null when absent, as is `data` below, so these keys are present in each download
    // document.
    document.append("local_path", json::value_or_null(download.local_path));
    // Both arms are spelled as json::Value because the conditional needs one common type. The move
    // empties only this function's own parameter.
    document.append("data",
                    download.data ? json::Value(std::move(*download.data)) : json::Value(nullptr));
    document.append("cached", download.cached);
    return document;
}

// The download is lent as const, so this call copies it whole, inline data included. A caller that
// owns a large one can move it into asset_download_value and write that value itself.
std::string render_asset_download_json(const ToolOutput::AssetDownload& download) {
    return json::write_pretty(asset_download_value(download));
}

std::string render_asset_upload_json(const ToolOutput::AssetUpload& upload) {
    return json::write_pretty(json::Object{{"success", true},
                                           {"url", upload.url},
                                           {"filename", upload.filename},
                                           {"size", upload.size}});
}

std::string render_asset_delete_json(const ToolOutput::AssetDelete& deletion) {
    return json::write_pretty(json::Object{
        {"success", true}, {"asset_id", deletion.asset_id}, {"message", deletion.message}});
}

// No structures give an empty array, and a structure without a description has no `description`
// key.
core::Result<std::string> render_structures_json(const std::vector<core::Structure>& structures) {
    json::Array array;
    array.reserve(structures.size());
    for (const core::Structure& structure : structures) {
        json::Object object{{"id", structure.id}, {"name", structure.name}};
        append_if(object, "description", structure.description);
        array.push_back(std::move(object));
    }
    return pretty(std::move(array));
}

core::Result<std::string> render_structure_forest_json(const core::StructureForest& forest) {
    // Written row by row: a value tree as deep as the forest would be built and written by
    // recursion.
    return answer::render_structure_forest(forest);
}

// Rows nest their cells as a list of {column, value} pairs. A row without cells is still written,
// with an empty `columns` array, unlike a view without columns in render_structure_views_json.
core::Result<std::string> render_structure_values_json(const core::StructureValues& values) {
    json::Array rows;
    rows.reserve(values.values.size());
    for (const core::StructureRowValues& row : values.values) {
        json::Array columns;
        columns.reserve(row.columns.size());
        for (const core::StructureColumnValue& column : row.columns)
            columns.push_back(json::Object{{"column", column.column}, {"value", column.value}});
        rows.push_back(json::Object{{"row_id", row.row_id}, {"columns", std::move(columns)}});
    }
    return pretty(json::Object{{"structure_id", values.structure_id}, {"values", std::move(rows)}});
}

core::Result<std::string>
render_structure_views_json(const std::vector<core::StructureView>& views) {
    json::Array array;
    array.reserve(views.size());
    for (const core::StructureView& view : views) {
        json::Object object{
            {"id", view.id}, {"name", view.name}, {"structure_id", view.structure_id}};
        // An empty column list leaves the key out, in line with the optional texts below; `id`,
        // `name` and `structure_id` are written for each view.
        if (!view.columns.empty()) {
            json::Array columns;
            columns.reserve(view.columns.size());
            for (const core::StructureViewColumn& column : view.columns)
                columns.push_back(view_column_value(column));
            object.append("columns", std::move(columns));
        }
        append_if(object, "group_by", view.group_by);
        append_if(object, "sort_by", view.sort_by);
        append_if(object, "filter", view.filter);
        array.push_back(std::move(object));
    }
    return pretty(std::move(array));
}

// Both members are written whatever their value, so a change that affected nothing still states
// its count of 0.
core::Result<std::string> render_forest_modification_json(const core::ForestChange& change) {
    return pretty(
        json::Object{{"version", change.version}, {"affected_count", change.affected_count}});
}

} // namespace tavrel::executor
