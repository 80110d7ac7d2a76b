// Calls the issue tools of the real `tavrel mcp` through the official MCP TypeScript SDK while
// the active context's ClickUp section is served by a loopback stub of ClickUp's API, and prints
// the tool list and each answer as one JSON document:
//   node clickup_stub.mjs <tavrel> <home> <work folder> <token> <API root>
// The home must already hold the configuration; nothing here writes to it.

import { callCases, runSession } from './sdk_session.mjs';

const [program, home, work, token, apiRoot] = process.argv.slice(2);
if (!program || !home || !work || !token || !apiRoot) {
  console.error('usage: node clickup_stub.mjs <tavrel> <home> <work folder> <token> <API root>');
  process.exit(2);
}

// The calls, in order: [case, tool, arguments].
const cases = [
  ['issues', 'get_issues', { limit: 5 }],
  ['searched', 'get_issues', { search: 'login', limit: 5 }],
  ['issue', 'get_issue', { key: 'DEV-42', includeComments: true, includeRelations: true }],
  ['comments', 'get_issue_comments', { key: 'DEV-42' }],
  ['comment', 'add_issue_comment', { key: 'DEV-42', body: 'Seen on main too' }],
  ['create', 'create_issue', {
    title: 'Export fails', description: 'Steps', labels: ['bug'],
    customFields: [{ id: 'cf1', value: 'high' }],
  }],
  // A status of the list's own by its name, in letters of another case than ClickUp's.
  ['update', 'update_issue', { key: 'CU-n42', title: 'Login fails on Safari', state: 'In Progress' }],
  ['link', 'link_issues', { sourceIssueKey: 'DEV-42', targetIssueKey: 'CU-n7', linkType: 'blocks' }],
  ['unlink', 'unlink_issues', {
    sourceIssueKey: 'CU-n42', targetIssueKey: 'CU-n7', linkType: 'relates_to',
  }],
  ['relations', 'get_issue_relations', { key: 'CU-n42' }],
  ['assets', 'get_assets', { context_type: 'issue', key: 'DEV-42' }],
  ['download', 'download_asset', { context_type: 'issue', key: 'DEV-42', asset_id: 'att1' }],
  ['upload', 'upload_asset', {
    context_type: 'issue', key: 'CU-n42', filename: 'notes.txt', fileData: 'aGk=',
  }],
];

await runSession('tavrel-clickup-stub-test', {
  command: program,
  args: ['mcp'],
  cwd: work,
  // Only what the server needs: the token by its key, no keychain, the stub as ClickUp's root.
  env: {
    PATH: process.env.PATH ?? '',
    HOME: home,
    TAVREL_SKIP_KEYCHAIN: '1',
    TAVREL_CLICKUP_TOKEN: token,
    TAVREL_CLICKUP_API_ROOT: apiRoot,
    NO_COLOR: '1',
  },
}, (client) => callCases(client, cases));
