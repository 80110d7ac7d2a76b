// Calls the Structure tools of the real `tavrel mcp` through the official MCP TypeScript SDK while
// the active context's Jira section points at the loopback stub of a server with the add-on, and
// prints the tool list and each answer as one JSON document:
//   node jira_structure.mjs <tavrel> <home> <work folder> <token>
// The home must already hold the configuration; nothing here writes to it.

import { callCases, runSession } from './sdk_session.mjs';

const [program, home, work, token] = process.argv.slice(2);
if (!program || !home || !work || !token) {
  console.error('usage: node jira_structure.mjs <tavrel> <home> <work folder> <token>');
  process.exit(2);
}

// The calls, in order: [case, tool, arguments].
const cases = [
  ['structures', 'get_structures', {}],
  ['forest', 'get_structure_forest', { structureId: 12 }],
  ['add', 'add_structure_rows', {
    structureId: 12, items: ['PROJ-4', '{"itemId":"PROJ-5","itemType":"issue"}'], under: 101, forestVersion: 7,
  }],
  ['move', 'move_structure_rows', { structureId: 12, rowIds: [103, 102], after: 101 }],
  ['remove', 'remove_structure_row', { structureId: 12, rowId: 103 }],
  ['values', 'get_structure_values', {
    structureId: 12, rows: [101, 102], columns: ['{"field":"summary"}', '{"id":"p","formula":"progress"}'],
  }],
  ['views', 'get_structure_views', { structureId: 12 }],
  ['saveView', 'save_structure_view', {
    structureId: 12, name: 'Sprint board', columns: ['{"field":"summary","width":300}'], groupBy: 'status',
  }],
  ['create', 'create_structure', { name: 'Release 2' }],
  // A structure the stub's Jira answers with its own HTML page, as a server without the add-on.
  ['missingAddOn', 'get_structure_forest', { structureId: 99 }],
];

await runSession('tavrel-jira-structure-test', {
  command: program,
  args: ['mcp'],
  cwd: work,
  env: {
    PATH: process.env.PATH ?? '',
    HOME: home,
    TAVREL_SKIP_KEYCHAIN: '1',
    TAVREL_JIRA_TOKEN: token,
    NO_COLOR: '1',
  },
}, (client) => callCases(client, cases));
