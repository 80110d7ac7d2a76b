// Calls the GitHub tools of the real `tavrel mcp` through the official MCP TypeScript SDK while its
// GitHub section points at the mock, and prints the tool list and each answer as one JSON
// document: node github_mock.mjs <tavrel> <home> <work folder> <token>
// The home must already hold the configuration; nothing here writes to it.

import { callCases, runSession } from './sdk_session.mjs';

const [program, home, work, token] = process.argv.slice(2);
if (!program || !home || !work || !token) {
  console.error('usage: node github_mock.mjs <tavrel> <home> <work folder> <token>');
  process.exit(2);
}

// The calls, in order: [case, tool, arguments]. Prism answers with GitHub's examples whatever the
// number asked for, so the keys are the examples' own.
const cases = [
  ['issues', 'get_issues', { state: 'open', limit: 5 }],
  ['issue', 'get_issue', { key: 'gh#1347' }],
  ['mergeRequests', 'get_merge_requests', { state: 'open', limit: 5 }],
  ['pipeline', 'get_pipeline', { mrKey: 'pr#1347' }],
  ['pipelineNoLogs', 'get_pipeline', { branch: 'main', includeFailedLogs: false }],
];

await runSession('tavrel-github-mock-test', {
  command: program,
  args: ['mcp'],
  cwd: work,
  // Only what the server needs: the token by its shared key, no keychain, and every request that
  // would leave the mock (a job log's storage) sent to a closed port instead.
  env: {
    PATH: process.env.PATH ?? '',
    HOME: home,
    TAVREL_SKIP_KEYCHAIN: '1',
    TAVREL_GITHUB_TOKEN: token,
    all_proxy: 'http://127.0.0.1:1',
    no_proxy: '127.0.0.1',
    NO_COLOR: '1',
  },
}, (client) => callCases(client, cases));
