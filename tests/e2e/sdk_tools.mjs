// Calls built-in tools of the test build of tavrel through the official MCP TypeScript SDK and
// prints, as one JSON document, the tool list, the providers the server built and, for each call,
// its answer and the provider operations it reached: node sdk_tools.mjs <tavrel-test-server>
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { answerText, runSession } from './sdk_session.mjs';


const [program] = process.argv.slice(2);
if (!program) {
  console.error('usage: node sdk_tools.mjs <tavrel-test-server>');
  process.exit(2);
}

// A throw-away home with the global configuration file; the working folder has no project file.
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrel-e2e-'));
// The session ends the process whichever way it goes; the folder goes with it.
process.on('exit', () => fs.rmSync(root, { recursive: true, force: true }));
const home = path.join(root, 'home');
const work = path.join(root, 'work');
const callLog = path.join(root, 'calls.jsonl');
fs.mkdirSync(path.join(home, '.config', 'tavrel-tools'), { recursive: true });
fs.mkdirSync(work);
fs.writeFileSync(
  path.join(home, '.config', 'tavrel-tools', 'config.toml'),
  `active_context = "work"

[contexts.work.github]
owner = "octo"
repo = "one"

[contexts.work.slack]
team_id = "T0001"

[contexts.home.github]
owner = "octo"
repo = "two"
`,
);

// The calls, in order: [case, tool, arguments].
const cases = [
  ['issuesOpen', 'get_issues', { state: 'open', limit: 5, sort_by: 'created_at' }],
  ['issuesClosed', 'get_issues', { state: 'closed' }],
  ['issue', 'get_issue', { key: 'gh#1' }],
  ['issueAlone', 'get_issue', { key: 'gh#2', includeComments: false, includeRelations: false }],
  ['issueMissing', 'get_issue', { key: 'gh#404', includeComments: false, includeRelations: false }],
  [
    'createIssue',
    'create_issue',
    {
      title: 'Empty config aborts the server',
      description: 'Seen again after the upgrade.',
      labels: ['bug', 'regression'],
      assignees: ['bob'],
    },
  ],
  ['issueComment', 'add_issue_comment', { key: 'gh#1', body: 'Verified the fix on main.' }],
  ['mergeRequests', 'get_merge_requests', { state: 'open', author: 'bob' }],
  ['pipeline', 'get_pipeline', { mrKey: 'pr#10' }],
  ['messengerChats', 'get_messenger_chats', { search: 'dep' }],
  [
    'sendMessage',
    'send_message',
    { chat_id: 'C02', text: 'Run 9001 failed in unit-tests.', thread_id: '1765781000.000200' },
  ],
  ['messengerDeclines', 'get_chat_messages', { chat_id: 'C01', limit: 10 }],
  ['refusedArguments', 'get_issues', { limit: 'five' }],
  // The other context: its own GitHub, and no messenger.
  ['switchContext', 'use_context', { name: 'home' }],
  ['homeIssues', 'get_issues', {}],
  ['homeMessenger', 'send_message', { chat_id: 'C01', text: 'hello' }],
];

// The lines the providers wrote since the last look.
let seen = 0;
const freshLines = () => {
  if (!fs.existsSync(callLog)) return [];
  const lines = fs
    .readFileSync(callLog, 'utf8')
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => JSON.parse(line));
  const fresh = lines.slice(seen);
  seen = lines.length;
  return fresh;
};

await runSession('tavrel-e2e-test', {
  command: program,
  args: ['mcp'],
  cwd: work,
  // Only what the server needs: the secrets by their two key forms (work's GitHub has its
  // context's own, which wins over the shared one home's GitHub and Slack use), no keychain, no
  // other configuration.
  env: {
    PATH: process.env.PATH ?? '',
    HOME: home,
    TAVREL_SKIP_KEYCHAIN: '1',
    TAVREL_CONTEXTS_WORK_GITHUB_TOKEN: 'ghp-work-token',
    TAVREL_GITHUB_TOKEN: 'ghp-shared-token',
    TAVREL_SLACK_TOKEN: 'xoxb-shared-token',
    TAVREL_TEST_CALL_LOG: callLog,
    NO_COLOR: '1',
  },
}, async (client) => {
  const listed = await client.listTools();
  const report = {
    server: client.getServerVersion(),
    tools: listed.tools.map((tool) => tool.name),
    startup: freshLines(),
    cases: {},
  };
  for (const [name, tool, args] of cases) {
    const result = await client.callTool({ name: tool, arguments: args });
    report.cases[name] = {
      tool,
      isError: result.isError === true,
      text: answerText(result),
      calls: freshLines(),
    };
  }
  report.toolsAfterSwitch = (await client.listTools()).tools.map((tool) => tool.name);
  return report;
});
