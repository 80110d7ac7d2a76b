// Drives one session of the test build of tavrel through the official MCP TypeScript SDK with the
// layered pipeline's near references and telemetry switched on, and prints each step's answer
// and the telemetry lines as one JSON document: node pipeline_session.mjs <tavrel-test-server>
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { answerText, runSession } from './sdk_session.mjs';


const [program] = process.argv.slice(2);
if (!program) {
  console.error('usage: node pipeline_session.mjs <tavrel-test-server>');
  process.exit(2);
}

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrel-e2e-pipeline-'));
// The session ends the process whichever way it goes; the folder goes with it.
process.on('exit', () => fs.rmSync(root, { recursive: true, force: true }));
const home = path.join(root, 'home');
const work = path.join(root, 'work');
const telemetry = path.join(root, 'telemetry');
const pipelineConfig = path.join(root, 'pipeline_config.toml');
fs.mkdirSync(path.join(home, '.config', 'tavrel-tools'), { recursive: true });
fs.mkdirSync(work);
fs.writeFileSync(
  path.join(home, '.config', 'tavrel-tools', 'config.toml'),
  `[contexts.work.github]
owner = "octo"
repo = "one"
`,
);
fs.writeFileSync(
  pipelineConfig,
  `schema_version = 4

[dedup]
near_ref_enabled = true

[telemetry]
enabled = true
path = ${JSON.stringify(telemetry)}
`,
);

const upload = (filename, fileData) => [
  'upload_asset',
  { context_type: 'issue', key: 'gh#1', filename, fileData },
];
const compactNotification = ['notification', 'notifications/tavrel/compact'];

// [step, tool, arguments]; a notification step sends the method instead of calling a tool.
const steps = [
  ['first', ...upload('notes.txt', 'YWJj')],
  ['repeat', ...upload('notes.txt', 'YWJj')],
  ['sizeChanged', ...upload('notes.txt', 'YWJjZA==')],
  ['compactNotification', ...compactNotification],
  ['afterNotification', ...upload('notes.txt', 'YWJjZA==')],
  ['repeatAfterNotification', ...upload('notes.txt', 'YWJjZA==')],
  ['compactTool', 'compact_pipeline_cache', {}],
  ['afterTool', ...upload('notes.txt', 'YWJjZA==')],
  ['otherFile', ...upload('other.txt', 'YWJjZA==')],
  ['issues', 'get_issues', { state: 'open' }],
  ['issuesAgain', 'get_issues', { state: 'open' }],
];

await runSession(
  'tavrel-e2e-pipeline',
  {
    command: program,
    args: ['mcp'],
    cwd: work,
    env: {
      PATH: process.env.PATH ?? '',
      HOME: home,
      TAVREL_SKIP_KEYCHAIN: '1',
      TAVREL_GITHUB_TOKEN: 'ghp-shared-token',
      TAVREL_PIPELINE_CONFIG: pipelineConfig,
      NO_COLOR: '1',
    },
  },
  async (client) => {
    const report = { steps: {}, telemetry: [] };
    for (const [name, tool, args] of steps) {
      if (tool === 'notification') {
        await client.notification({ method: args });
        report.steps[name] = { notification: args };
        continue;
      }
      const result = await client.callTool({ name: tool, arguments: args });
      report.steps[name] = { isError: result.isError === true, text: answerText(result) };
    }
    return report;
  },
  // The server has ended: its telemetry file is complete.
  (report) => {
    for (const file of fs.existsSync(telemetry) ? fs.readdirSync(telemetry) : []) {
      for (const line of fs.readFileSync(path.join(telemetry, file), 'utf8').split('\n')) {
        if (line !== '') report.telemetry.push({ file, event: JSON.parse(line) });
      }
    }
  },
);
