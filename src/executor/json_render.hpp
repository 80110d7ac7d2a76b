// The pretty JSON documents of issue relations, epics, attachment results and Jira Structure
// results.
#pragma once

#include <string>
#include <vector>

#include "core/issue_inputs.hpp"
#include "core/result.hpp"
#include "core/structure.hpp"
#include "executor/tool_output.hpp"

namespace tavrel::executor {

// parent, subtasks, blocked_by, blocks, related_to, duplicates, each left out when absent or
// empty ("{}" when all are).
[[nodiscard]] core::Result<std::string>
render_issue_relations_json(const core::IssueRelations& relations);

// The epics as one pretty JSON array ("[]" when there are none).
[[nodiscard]] std::string render_epics_json(const std::vector<codec::json::Value>& epics);

[[nodiscard]] std::string render_assets_json(const ToolOutput::Assets& assets);
// The download's document, its `data` (the file inline, base64) moved in.
[[nodiscard]] codec::json::Value asset_download_value(ToolOutput::AssetDownload download);
[[nodiscard]] std::string render_asset_download_json(const ToolOutput::AssetDownload& download);
[[nodiscard]] std::string render_asset_upload_json(const ToolOutput::AssetUpload& upload);
[[nodiscard]] std::string render_asset_delete_json(const ToolOutput::AssetDelete& deletion);

[[nodiscard]] core::Result<std::string>
render_structures_json(const std::vector<core::Structure>& structures);
[[nodiscard]] core::Result<std::string>
render_structure_forest_json(const core::StructureForest& forest);
[[nodiscard]] core::Result<std::string>
render_structure_values_json(const core::StructureValues& values);
[[nodiscard]] core::Result<std::string>
render_structure_views_json(const std::vector<core::StructureView>& views);
[[nodiscard]] core::Result<std::string>
render_forest_modification_json(const core::ForestChange& change);

} // namespace tavrel::executor
