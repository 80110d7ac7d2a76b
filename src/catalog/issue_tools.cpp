// The issue tools: issues, their comments and relations, statuses, users and links.
#include "catalog/groups.hpp"

namespace tavrel::catalog {

// Describes the issue tools for agents: what each is called, which arguments it takes and which of
// them must be present. No provider is contacted; the function fills a local vector, one
// ToolBuilder chain per tool, and returns it. Reading tools come before the ones that create and
// change issues, with the status, user and link tools at the end, and callers receive them in that
// push order. Argument names and description texts are what an agent works from, so editing one
// changes the tool's interface.
std::vector<BaseToolDefinition> issue_tools() {
    constexpr auto category = ToolCategory::IssueTracker;
    std::vector<BaseToolDefinition> tools;
    // One slot for each of the eleven push_back calls below. Adding a tool without raising the
    // number still works, at the price of a reallocation.
    tools.reserve(11);

    // No required() call, so a request without arguments is valid. The defaults live in the
    // description texts and are not passed to the builder as values: whoever changes a default
    // must change the text too. With limit 20, the second page is offset 20 and the third offset
    // 40. In the array calls, schema_plain_property describes one element and the text after it
    // describes the whole list.
    tools.push_back(
        ToolBuilder("get_issues",
                    "Get issues from configured provider. Returns a list with filters.", category)
            .one_of("state", {"open", "closed", "all"}, "Filter by issue state (default: open)")
            .string("search", "Search query for title and description")
            .array("labels", schema_plain_property("string", "label"), "Filter by label names")
            .string("assignee", "Filter by assignee username")
            .integer("limit", "Maximum number of results (default: 20)", 1.0, 100.0)
            .integer("offset", "Number of results to skip (default: 0)", 0.0)
            .one_of("sort_by", {"created_at", "updated_at"}, "Sort by field (default: updated_at)")
            .one_of("sort_order", {"asc", "desc"}, "Sort order (default: desc)")
            .string("projectKey",
                    "Project key to filter issues (e.g., \"PROJ\"). Overrides default project. "
                    "Removed by providers that don't support it.")
            .string("nativeQuery",
                    "Native query passed directly to provider (e.g., Jira JQL). Replaces "
                    "auto-generated filters. If the query omits a project clause, the default "
                    "project is auto-injected.")
            .chunk()
            .build());

    // Both switches are described as on by default, so a caller who wants the bare issue has to
    // send false for each of them. The key examples show several spellings, with and without a
    // provider prefix, which is why the property is a free string and not a fixed pattern.
    tools.push_back(
        ToolBuilder("get_issue", "Get a single issue by key with optional comments and relations.",
                    category)
            .string("key",
                    "Issue key (e.g., 'gh#123', 'gitlab#456', 'CU-abc', 'DEV-42', 'jira#PROJ-123')")
            .boolean("includeComments", "Include issue comments (default: true)")
            .boolean("includeRelations",
                     "Include issue relations — parent, subtasks, dependencies (default: true)")
            .required({"key"})
            .build());

    // Overlaps with get_issue's includeComments, but this definition also calls chunk(), as
    // get_issues does and get_issue does not.
    tools.push_back(ToolBuilder("get_issue_comments", "Get comments for an issue.", category)
                        .string("key", "Issue key")
                        .chunk()
                        .required({"key"})
                        .build());

    // The key is the sole argument: there is no filter by relation type, so parent, subtasks and
    // linked issues are asked for together.
    tools.push_back(ToolBuilder("get_issue_relations",
                                "Get relations for an issue (parent, subtasks, linked issues).",
                                category)
                        .string("key", "Issue key")
                        .required({"key"})
                        .build());

    // A title alone is enough, for example {"title": "Login fails"}. One definition serves all
    // providers, so arguments that suit a single tracker, such as parentId or components, stay
    // optional and say so in their text. Making one of them required would force callers on other
    // trackers to send a value that has no use there.
    tools.push_back(
        ToolBuilder("create_issue", "Create a new issue in the configured provider.", category)
            .string("title", "Issue title")
            .string("description", "Issue description/body")
            .array("labels", schema_plain_property("string", "label"), "Labels to add")
            .array("assignees", schema_plain_property("string", "assignee"), "Assignee usernames")
            .string("parentId", "Parent issue key to create a subtask (e.g., 'CU-abc123' or "
                                "'DEV-42'). Only supported by ClickUp.")
            .boolean("markdown", "Whether the description is markdown (default: true). When true, "
                                 "ClickUp renders formatted text.")
            .string("projectId", "Jira project key (not numeric ID) for issue creation (e.g., "
                                 "\"PROJ\"). Optional — overrides the default project.")
            .string("issueType", "Issue type (e.g., \"Task\", \"Bug\", \"Story\"). Default: "
                                 "\"Task\". Removed by providers that don't support it.")
            .array("components", schema_plain_property("string", "component name"),
                   "Jira component names to associate with the issue. Ignored by providers that "
                   "don't have Components (GitHub/GitLab/ClickUp).")
            .required({"title"})
            .build());

    // Only the key is required, because a field left out means "leave unchanged". Lists replace
    // and do not append: an issue labelled a and b that is updated with ["c"] ends up with c
    // alone, so adding c means sending all three. For components an absent field and an empty
    // array differ, the first keeping them and the second clearing them. The state values omit the
    // "all" of get_issues, which is a filter and not a state an issue can have.
    tools.push_back(
        ToolBuilder("update_issue",
                    "Update an existing issue. Only provided fields will be changed.", category)
            .string("key", "Issue key")
            .string("title", "New title")
            .string("description", "New description")
            .one_of("state", {"open", "closed"}, "New state")
            .array("labels", schema_plain_property("string", "label"),
                   "New labels (replaces existing)")
            .array("assignees", schema_plain_property("string", "assignee"), "New assignees")
            .string("parentId", "Parent issue key to move task as subtask (e.g., 'CU-abc123' or "
                                "'DEV-42'). Only supported by ClickUp.")
            .boolean("markdown", "Whether the description is markdown (default: true). When true, "
                                 "ClickUp renders formatted text.")
            .array("components", schema_plain_property("string", "component name"),
                   "Replace components with these Jira component names. Omit the field to leave "
                   "existing components untouched; pass an empty array to clear.")
            .required({"key"})
            .build());

    // The items say "string" although each attachment is an object {fileData, filename}: agents
    // read the descriptions, and the advertised schema stays as they know it.
    tools.push_back(
        ToolBuilder("add_issue_comment",
                    "Add a comment to an issue with optional file attachments (ClickUp only).",
                    category)
            .string("key", "Issue key")
            .string("body", "Comment text")
            .array("attachments",
                   schema_plain_property("string",
                                         "Attachment object with fileData (base64) and filename"),
                   "File attachments (ClickUp only, max 10MB per file). Each: {fileData: base64, "
                   "filename: string}")
            .required({"key", "body"})
            .build());

    // Takes no arguments at all, so the chain goes straight from the constructor to build().
    tools.push_back(ToolBuilder("get_available_statuses",
                                "Get available statuses for the issue tracker.", category)
                        .build());

    // Every argument is optional. The cap is called maxResults here, not limit as in get_issues,
    // and reaches 1000 where that one stops at 100. There is no offset, so the definition gives no
    // way to ask for a following page.
    tools.push_back(
        ToolBuilder("get_users",
                    "Get users from the issue tracker (Jira). Search by name, project, or ID.",
                    category)
            .string("userId", "Get specific user by ID")
            .string("projectKey", "Get assignable users for project")
            .string("search", "Search by name or email")
            .integer("maxResults", "Max results (default: 50)", 1.0, 1000.0)
            .build());

    // All three are required, since a type such as "blocks" has a direction and the pair of keys
    // must say which end is which. linkType is a free string whose values are given as examples,
    // unlike the fixed choices that one_of lists.
    tools.push_back(
        ToolBuilder("link_issues", "Link two issues together (blocks, relates_to, etc.).", category)
            .string("sourceIssueKey", "Source issue key")
            .string("targetIssueKey", "Target issue key")
            .string("linkType", "Link type (e.g., blocks, relates_to)")
            .required({"sourceIssueKey", "targetIssueKey", "linkType"})
            .build());

    // Takes the same three arguments as link_issues, so the values that made a link can be sent
    // again to remove it. The type is required here too, as two keys alone would not say which
    // kind of link is meant.
    tools.push_back(
        ToolBuilder("unlink_issues", "Remove a link between two issues.", category)
            .string("sourceIssueKey", "Source issue key")
            .string("targetIssueKey", "Target issue key")
            .string("linkType", "Link type to remove (e.g., blocks, relates_to, subtask)")
            .required({"sourceIssueKey", "targetIssueKey", "linkType"})
            .build());

    return tools;
}

} // namespace tavrel::catalog
