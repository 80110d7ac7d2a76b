// Calls the messenger or the meeting-notes tools of `tavrel mcp` through the official MCP
// TypeScript SDK while the active context's Slack section (or the Fireflies endpoint) points at
// a loopback stub, and prints the tool list and each answer as one JSON document:
//   node messenger_stub.mjs <program> <home> <work folder> <slack|fireflies> <token>
// The home must already hold the configuration; nothing here writes to it. Extra variables for
// the server come as NAME=VALUE arguments after the token.

import { callCases, runSession } from './sdk_session.mjs';

const [program, home, work, mode, token, ...extra] = process.argv.slice(2);
if (!program || !home || !work || !['slack', 'fireflies'].includes(mode) || !token) {
  console.error('usage: node messenger_stub.mjs <program> <home> <work folder> <slack|fireflies> <token> [NAME=VALUE...]');
  process.exit(2);
}

// The calls, in order: [case, tool, arguments].
const cases = mode === 'slack' ? [
  ['chats', 'get_messenger_chats', { chat_type: 'channel', limit: 10 }],
  ['history', 'get_chat_messages', { chat_id: 'C1', limit: 2 }],
  ['thread', 'get_chat_messages', { chat_id: 'C1', thread_id: '1712448000.000100' }],
  ['badSince', 'get_chat_messages', { chat_id: 'C1', since: 'yesterday' }],
  ['search', 'search_chat_messages', { query: 'deploy', limit: 5 }],
  ['post', 'send_message', { chat_id: 'C1', text: 'Deploy done & verified' }],
  ['reply', 'send_message', { chat_id: 'C1', text: 'Thanks', thread_id: '1712448000.000100' }],
  ['refusedPost', 'send_message', { chat_id: 'C9', text: 'hello' }],
] : [
  ['notes', 'get_meeting_notes', { limit: 5, host_email: 'ann@acme.io' }],
  ['search', 'search_meeting_notes', { query: 'roadmap' }],
  ['transcript', 'get_meeting_transcript', { meeting_id: 'm1' }],
  ['missing', 'get_meeting_transcript', { meeting_id: 'nope' }],
];

const env = {
  PATH: process.env.PATH ?? '',
  HOME: home,
  TAVREL_SKIP_KEYCHAIN: '1',
  NO_COLOR: '1',
  // Whatever would leave the machine goes to a closed port instead.
  all_proxy: 'http://127.0.0.1:1',
  no_proxy: '127.0.0.1',
};
env[mode === 'slack' ? 'TAVREL_CONTEXTS_WORK_SLACK_TOKEN' : 'TAVREL_CONTEXTS_WORK_FIREFLIES_TOKEN'] = token;
for (const pair of extra) {
  const at = pair.indexOf('=');
  env[pair.slice(0, at)] = pair.slice(at + 1);
}

await runSession(
  `tavrel-${mode}-stub-test`,
  { command: program, args: ['mcp'], cwd: work, env },
  (client) => callCases(client, cases),
);
