// Calls the GitLab tools of the real `tavrel mcp` through the official MCP TypeScript SDK while
// the active context's GitLab section points at the loopback stub, and prints the tool list and
// each answer as one JSON document:
//   node gitlab_stub.mjs <tavrel> <home> <work folder> <context token> <shared token>
// The home must already hold the configuration; nothing here writes to it.

import { callCases, runSession } from './sdk_session.mjs';

const [program, home, work, contextToken, sharedToken] = process.argv.slice(2);
if (!program || !home || !work || !contextToken || !sharedToken) {
  console.error('usage: node gitlab_stub.mjs <tavrel> <home> <work folder> <context token> <shared token>');
  process.exit(2);
}

// The calls, in order: [case, tool, arguments].
const cases = [
  ['issues', 'get_issues', { state: 'open', limit: 5 }],
  // With its comments: the bare issue is the list's item, which the session pipeline answers
  // with a reference to the list.
  ['issue', 'get_issue', { key: 'gitlab#7', includeComments: true }],
  ['comments', 'get_issue_comments', { key: 'gitlab#7' }],
  ['comment', 'add_issue_comment', { key: 'gitlab#7', body: 'Seen on main too' }],
  ['mergeRequests', 'get_merge_requests', { state: 'all', limit: 5 }],
  ['mergeRequest', 'get_merge_request', { key: 'mr#12' }],
  ['discussions', 'get_merge_request_discussions', { key: 'mr#12' }],
  ['diffs', 'get_merge_request_diffs', { key: 'mr#12' }],
  ['pipeline', 'get_pipeline', { mrKey: 'mr#12' }],
  ['jobLog', 'get_job_logs', { jobId: '7' }],
  ['jobSearch', 'get_job_logs', { jobId: '7', pattern: 'could not', context: 1 }],
  ['assets', 'get_assets', { context_type: 'issue', key: 'gitlab#7' }],
  ['download', 'download_asset', {
    context_type: 'issue', key: 'gitlab#7',
    asset_id: '/uploads/66dbcd21ec5d24ed6ea225176098d52b/screen.png',
  }],
  ['refusedDownload', 'download_asset', {
    context_type: 'mr', key: 'mr#12', asset_id: '/uploads/../../../api/v4/user',
  }],
  ['upload', 'upload_asset', {
    context_type: 'issue', key: 'gitlab#7', filename: 'shot.png', fileData: 'iVBORw==',
  }],
  ['otherKey', 'get_issue', { key: 'gh#7' }],
];

await runSession('tavrel-gitlab-stub-test', {
  command: program,
  args: ['mcp'],
  cwd: work,
  // Only what the server needs: the tokens by their keys, no keychain.
  env: {
    PATH: process.env.PATH ?? '',
    HOME: home,
    TAVREL_SKIP_KEYCHAIN: '1',
    TAVREL_CONTEXTS_WORK_GITLAB_TOKEN: contextToken,
    TAVREL_GITLAB_TOKEN: sharedToken,
    NO_COLOR: '1',
  },
}, (client) => callCases(client, cases));
