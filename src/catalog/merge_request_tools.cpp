// The merge-request and pipeline tools: merge requests, discussions, diffs, pipelines, job logs.
#include "catalog/groups.hpp"

namespace tavrel::catalog {

// Describes the merge-request, pipeline and job-log tools for agents, without calling any
// provider. Each ToolBuilder chain yields one definition, appended to a local vector that is
// returned in push order. Keys and IDs link the tools: a merge request's key also selects its
// discussions, diffs and pipeline, and get_pipeline supplies the jobId that get_job_logs requires.
std::vector<BaseToolDefinition> merge_request_tools() {
    // Shared by all nine definitions, so the pipeline and job-log tools fall under the repository
    // category as well.
    constexpr auto category = ToolCategory::GitRepository;
    std::vector<BaseToolDefinition> tools;
    tools.reserve(9);

    // All filters are optional. "merged" is a state of its own beside "closed", so asking for
    // closed ones does not name the merged ones; "all" covers both. Unlike get_issues, this
    // definition has a limit but no offset.
    tools.push_back(
        ToolBuilder("get_merge_requests",
                    "Get merge requests / pull requests from configured provider.", category)
            .one_of("state", {"open", "closed", "merged", "all"}, "Filter by state (default: open)")
            .string("author", "Filter by author username")
            .array("labels", schema_plain_property("string", "label"), "Filter by label names")
            .string("source_branch", "Filter by source branch")
            .string("target_branch", "Filter by target branch")
            .integer("limit", "Maximum results (default: 20)", 1.0, 100.0)
            .chunk()
            .build());

    tools.push_back(ToolBuilder("get_merge_request",
                                "Get a single merge request by key (e.g., 'pr#123', 'mr#456').",
                                category)
                        .string("key", "MR/PR key")
                        .required({"key"})
                        .build());

    // Here limit and offset count discussions, as their texts say: limit 20 with offset 20 asks
    // for the second twenty.
    tools.push_back(
        ToolBuilder("get_merge_request_discussions",
                    "Get discussions/review comments for a merge request with code positions.",
                    category)
            .string("key", "MR/PR key")
            .integer("limit", "Max discussions (default: 20)", 1.0, 100.0)
            .integer("offset", "Skip N discussions (default: 0)", 0.0)
            .chunk()
            .required({"key"})
            .build());

    tools.push_back(
        ToolBuilder("get_merge_request_diffs", "Get file diffs for a merge request.", category)
            .string("key", "MR/PR key")
            .chunk()
            .required({"key"})
            .build());

    // The title and both branches are required, as no default is described for them. Leaving out
    // draft means a normal merge request, not a draft.
    tools.push_back(
        ToolBuilder("create_merge_request",
                    "Create a new merge request (GitLab) or pull request (GitHub).", category)
            .string("title", "MR/PR title")
            .string("description", "MR/PR description")
            .string("source_branch", "Source branch")
            .string("target_branch", "Target branch")
            .boolean("draft", "Create as draft (default: false)")
            .array("labels", schema_plain_property("string", "label"), "Labels")
            .array("reviewers", schema_plain_property("string", "reviewer"), "Reviewers")
            .required({"title", "source_branch", "target_branch"})
            .build());

    tools.push_back(
        ToolBuilder("create_merge_request_comment",
                    "Add a comment to a merge request. Can be general or inline code review.",
                    category)
            .string("key", "MR/PR key")
            .string("body", "Comment text")
            .string("file_path", "File path for inline comment")
            .integer("line", "Line number for inline comment")
            .one_of("line_type", {"old", "new"}, "Line type (default: new)")
            .string("commit_sha", "Commit SHA for inline comment")
            .string("discussion_id", "Reply to existing discussion")
            .required({"key", "body"})
            .build());

    // Nothing is required, and the texts settle the choice: neither argument means the branch
    // main, and with both branch "dev" and mrKey "mr#7" the merge request wins.
    tools.push_back(ToolBuilder("get_pipeline",
                                "Get CI/CD pipeline status for branch or MR/PR with job details.",
                                category)
                        .string("branch", "Branch name (default: main)")
                        .string("mrKey", "MR/PR key (priority over branch)")
                        .boolean("includeFailedLogs",
                                 "Include error extraction for failed jobs (default: true)")
                        .build());

    // The description names four modes, but there is no mode argument: pattern belongs to search,
    // offset to paginated reading and full to the whole log, so a jobId alone fits the smart mode.
    // Just limit is given bounds, 1 to 1000, and its text repeats the maximum, so the two must
    // change together.
    tools.push_back(
        ToolBuilder(
            "get_job_logs",
            "Get CI/CD job logs. Modes: smart (auto errors), search (pattern), paginated, full.",
            category)
            .string("jobId", "Job ID from get_pipeline")
            .string("pattern", "Regex/keyword search pattern")
            .integer("context", "Context lines around match (default: 5)")
            .integer("maxMatches", "Max search results (default: 20)")
            .integer("offset", "Start line for paginated mode")
            .integer("limit", "Lines to return (default: 200, max: 1000)", 1.0, 1000.0)
            .boolean("full", "Return entire log")
            .required({"jobId"})
            .build());

    // No `draft` property although the description names it: the schema is what agents know.
    tools.push_back(
        ToolBuilder(
            "update_merge_request",
            "Update a merge request / pull request (title, description, state, labels, draft).",
            category)
            .string("key", "MR key (e.g. 'mr#1', 'pr#42')")
            .string("title", "New title")
            .string("description", "New description / body (supports markdown)")
            .one_of("state", {"close", "reopen"}, "Change MR state")
            .array("labels", schema_plain_property("string", "label"),
                   "New labels (replaces existing)")
            .required({"key"})
            .build());

    return tools;
}

} // namespace tavrel::catalog
