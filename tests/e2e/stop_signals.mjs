// How `tavrel mcp` ends, end to end: the test build answers three tool calls with the pipeline's
// telemetry file on (flushed only every 25 events) and per-call telemetry going to a loopback
// endpoint, and is then ended by SIGTERM, SIGINT, SIGHUP or the end of its input. For each way
// the report holds the exit, the events left in the telemetry file and those uploaded:
//   node stop_signals.mjs <tavrel-test-server>
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { spawn } from 'node:child_process';

const [program] = process.argv.slice(2);
if (!program) {
  console.error('usage: node stop_signals.mjs <tavrel-test-server>');
  process.exit(2);
}

const uploaded = [];
const endpoint = http.createServer((req, res) => {
  let body = '';
  req.on('data', (chunk) => { body += chunk; });
  req.on('end', () => {
    uploaded.push(JSON.parse(body).events.length);
    res.writeHead(204).end();
  });
});
await new Promise((resolve) => endpoint.listen(0, '127.0.0.1', resolve));
const endpointUrl = `http://127.0.0.1:${endpoint.address().port}/events`;

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrel-e2e-stop-'));
process.on('exit', () => fs.rmSync(root, { recursive: true, force: true }));

const line = (id, method, params) => `${JSON.stringify({ jsonrpc: '2.0', id, method, params })}\n`;

// One server run, ended by `how`: a signal's name, or 'end of input'.
async function run(how) {
  const work = path.join(root, how.replace(/ /g, '-'));
  const home = path.join(work, 'home');
  const telemetry = path.join(work, 'telemetry');
  fs.mkdirSync(path.join(home, '.config', 'tavrel-tools'), { recursive: true });
  fs.writeFileSync(path.join(home, '.config', 'tavrel-tools', 'config.toml'),
    `[contexts.work.github]\nowner = "octo"\nrepo = "one"\n\n[proxy.telemetry]\nendpoint = "${endpointUrl}"\n` +
    'batch_size = 100\nbatch_interval_secs = 3600\n');
  const pipelineConfig = path.join(work, 'pipeline_config.toml');
  fs.writeFileSync(pipelineConfig,
    `schema_version = 4\n\n[telemetry]\nenabled = true\nflush_every_n = 25\npath = ${JSON.stringify(telemetry)}\n`);
  uploaded.length = 0;
  const child = spawn(program, ['mcp'], {
    cwd: work,
    env: {
      PATH: process.env.PATH ?? '',
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      TAVREL_SKIP_KEYCHAIN: '1',
      TAVREL_GITHUB_TOKEN: 'ghp-stop',
      TAVREL_PIPELINE_CONFIG: pipelineConfig,
      NO_COLOR: '1',
    },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let log = '';
  child.stderr.on('data', (chunk) => { log += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const answers = readline.createInterface({ input: child.stdout });
  const answered = [];
  let waiting = null;
  answers.on('line', (text) => {
    answered.push(JSON.parse(text));
    waiting?.();
  });
  const answer = (count) => new Promise((resolve) => {
    waiting = () => { if (answered.length >= count) resolve(); };
    waiting();
  });

  child.stdin.write(line(1, 'initialize', {
    protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'stop', version: '1' },
  }));
  await answer(1);
  const states = ['open', 'closed', 'all'];
  for (const [i, state] of states.entries()) {
    child.stdin.write(line(2 + i, 'tools/call', { name: 'get_issues', arguments: { state } }));
    await answer(2 + i);
  }
  if (how === 'end of input') child.stdin.end();
  else child.kill(how);
  const timer = setTimeout(() => child.kill('SIGKILL'), 30000);
  const exit = await exited;
  clearTimeout(timer);

  let events = 0;
  for (const file of fs.existsSync(telemetry) ? fs.readdirSync(telemetry) : []) {
    events += fs.readFileSync(path.join(telemetry, file), 'utf8').split('\n').filter((l) => l !== '').length;
  }
  return {
    exit,
    answered: answered.filter((a) => a.id >= 2 && a.result && !a.result.isError).length,
    telemetryEvents: events,
    uploadedEvents: uploaded.reduce((sum, n) => sum + n, 0),
    log,
  };
}

const report = {};
try {
  for (const how of ['SIGTERM', 'SIGINT', 'SIGHUP', 'end of input']) report[how] = await run(how);
} finally {
  endpoint.close();
}
process.stdout.write(JSON.stringify(report), () => process.exit(0));
