// Calls the issue-tracker tools of the real `tavrel mcp` through the official MCP TypeScript SDK
// while its Jira section points at the mock of Jira Cloud, and prints the tool list and each
// answer as one JSON document: node jira_mock.mjs <tavrel> <home> <work folder> <token>
// The home must already hold the configuration; nothing here writes to it.

import { callCases, runSession } from './sdk_session.mjs';

const [program, home, work, token] = process.argv.slice(2);
if (!program || !home || !work || !token) {
  console.error('usage: node jira_mock.mjs <tavrel> <home> <work folder> <token>');
  process.exit(2);
}

// The calls, in order: [case, tool, arguments]. Prism answers with Jira's examples whatever was
// asked for, so the keys are the examples' own (ED-1, ED-24).
const cases = [
  ['issues', 'get_issues', { state: 'open', limit: 5 }],
  ['nativeQuery', 'get_issues', { nativeQuery: 'status = Done OR assignee = currentUser()', limit: 5 }],
  ['issue', 'get_issue', { key: 'jira#ED-1' }],
  ['create', 'create_issue', { title: 'Crash on start', description: 'Steps\n\nmore', labels: ['crash'] }],
  // A status of Jira's own, by the name of the status the example's transition "Close Issue"
  // leads to.
  ['transition', 'update_issue', { key: 'jira#ED-1', state: 'In Progress', title: 'Renamed' }],
  ['statuses', 'get_available_statuses', {}],
  ['addComment', 'add_issue_comment', { key: 'jira#ED-1', body: 'Seen it.\n\nThanks' }],
  ['comments', 'get_issue_comments', { key: 'jira#ED-1' }],
  ['link', 'link_issues', { sourceIssueKey: 'jira#ED-1', targetIssueKey: 'ED-2', linkType: 'blocks' }],
  ['relations', 'get_issue_relations', { key: 'jira#ED-1' }],
  ['users', 'get_users', { search: 'mia' }],
  ['assets', 'get_assets', { key: 'jira#ED-1', context_type: 'issue' }],
];

await runSession('tavrel-jira-mock-test', {
  command: program,
  args: ['mcp'],
  cwd: work,
  // Only what the server needs: the token by its shared key, no keychain, and every request that
  // would leave the mock sent to a closed port instead.
  env: {
    PATH: process.env.PATH ?? '',
    HOME: home,
    TAVREL_SKIP_KEYCHAIN: '1',
    TAVREL_JIRA_TOKEN: token,
    all_proxy: 'http://127.0.0.1:1',
    no_proxy: '127.0.0.1',
    NO_COLOR: '1',
  },
}, (client) => callCases(client, cases));
