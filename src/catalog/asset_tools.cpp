// The attachment tools of issues and merge requests: list, upload, download and delete.
#include "catalog/groups.hpp"

namespace tavrel::catalog {

// Describes the attachment tools as data and performs no transfer itself. Each definition is
// chained from a ToolBuilder, closed by build() and appended to a local vector, so push order is
// the order the caller receives and calls share no state. The tools form a chain for an agent: the
// get_assets response supplies the asset_id that download_asset requires.
std::vector<BaseToolDefinition> asset_tools() {
    std::vector<BaseToolDefinition> tools;
    // Matches the four push_back calls below. It sets capacity, not size, so a wrong number would
    // cost a reallocation and leave the result the same.
    tools.reserve(4);
    // Both arguments are required: the key's form varies, so context_type states the side
    // outright, for example "mr" together with "mr#42".
    tools.push_back(
        ToolBuilder("get_assets", "List file attachments for an issue or merge request.",
                    ToolCategory::IssueTracker)
            .one_of("context_type", {"issue", "mr"},
                    "Context type: 'issue' or 'mr' (merge request / pull request)")
            .string("key", "Issue key (e.g. 'DEV-123', 'gitlab#42') or MR key (e.g. 'mr#42', "
                           "'pr#42')")
            .required({"context_type", "key"})
            .build());
    // Uploads go to issues only, so the merge-request value is not offered here.
    tools.push_back(ToolBuilder("upload_asset",
                                "Upload a file attachment to an issue. Returns the download URL.",
                                ToolCategory::IssueTracker)
                        .one_of("context_type", {"issue"},
                                "Context type (currently only 'issue' is supported for uploads)")
                        .string("key", "Issue key (e.g. 'DEV-123')")
                        .string("filename", "Original filename (e.g. 'screenshot.png')")
                        .string("fileData", "Base64-encoded file content")
                        .required({"context_type", "key", "filename", "fileData"})
                        .build());
    // Needs the same pair as get_assets plus the asset_id. The description announces two result
    // forms, a local path or base64 content, so a change to either form must be reflected in this
    // text.
    tools.push_back(
        ToolBuilder("download_asset",
                    "Download a file attachment to local cache. Returns local file path when cache "
                    "is available, base64-encoded content as fallback.",
                    ToolCategory::IssueTracker)
            .one_of("context_type", {"issue", "mr"}, "Context type: 'issue' or 'mr'")
            .string("key", "Issue key or MR key")
            .string("asset_id", "Asset identifier from get_assets response")
            .required({"context_type", "key", "asset_id"})
            .build());
    // Deletion always works on the issue side, so there is no context type to choose.
    tools.push_back(ToolBuilder("delete_asset",
                                "Delete a file attachment from an issue. Not all providers support "
                                "this — check asset_capabilities first.",
                                ToolCategory::IssueTracker)
                        .string("key", "Issue key (e.g. 'PROJ-123')")
                        .string("asset_id", "Asset identifier to delete")
                        .required({"key", "asset_id"})
                        .build());
    return tools;
}

} // namespace tavrel::catalog
