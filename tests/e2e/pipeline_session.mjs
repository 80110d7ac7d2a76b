// Drives one session of the test build of tavrel through the official MCP TypeScript SDK with the
// layered pipeline's near references and telemetry switched on, and prints each step's answer
// and the telemetry lines as one JSON document: node pipeline_session.mjs <tavrel-test-server>
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const sdk = (file) =>
  import(new URL(`../peers/node_modules/@modelcontextprotocol/sdk/dist/esm/${file}`, import.meta.url));
const { Client } = await sdk('client/index.js');
const { StdioClientTransport } = await sdk('client/stdio.js');

const [program] = process.argv.slice(2);
if (!program) {
  console.error('usage: node pipeline_session.mjs <tavrel-test-server>');
  process.exit(2);
}

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrel-e2e-pipeline-'));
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

const transport = new StdioClientTransport({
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
  stderr: 'pipe',
});
let serverLog = '';
transport.stderr?.on('data', (chunk) => {
  serverLog += chunk.toString();
});

const client = new Client({ name: 'tavrel-e2e-pipeline', version: '1.0.0' });
let status = 0;
try {
  await client.connect(transport);
  const report = { steps: {}, telemetry: [], serverLog: '' };
  for (const [name, tool, args] of steps) {
    if (tool === 'notification') {
      await client.notification({ method: args });
      report.steps[name] = { notification: args };
      continue;
    }
    const result = await client.callTool({ name: tool, arguments: args });
    report.steps[name] = {
      isError: result.isError === true,
      text: result.content.map((item) => item.text).join('\n'),
    };
  }
  await client.close();
  // The server has ended: its telemetry file is complete.
  for (const file of fs.existsSync(telemetry) ? fs.readdirSync(telemetry) : []) {
    for (const line of fs.readFileSync(path.join(telemetry, file), 'utf8').split('\n')) {
      if (line !== '') report.telemetry.push({ file, event: JSON.parse(line) });
    }
  }
  report.serverLog = serverLog;
  console.log(JSON.stringify(report));
} catch (error) {
  console.error(`SDK client failed: ${error?.stack ?? error}`);
  console.error(serverLog);
  status = 1;
} finally {
  fs.rmSync(root, { recursive: true, force: true });
}
process.exit(status);
