// A call the agent gives up on, end to end: the real `tavrel mcp` with a context whose GitHub
// section points at a loopback stand-in that accepts every request and never answers; the
// official SDK client calls get_issues, aborts it once the stand-in holds the request (the SDK
// then sends notifications/cancelled), and goes on with ping and list_contexts. Then a call given
// up while the server works on what it read: the stand-in serves a job log of 20,000 lines, each
// a run of letters that the pattern (a+)+$ takes long to refuse, the client calls get_job_logs
// with that pattern, aborts it once the log was served, pings and calls list_contexts. Prints one
// JSON report: node cancellation.mjs <tavrel> <home> <work folder>
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { runSession } from './sdk_session.mjs';

const [program, home, work] = process.argv.slice(2);
if (!program || !home || !work) {
  console.error('usage: node cancellation.mjs <tavrel> <home> <work folder>');
  process.exit(2);
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Each line's match fails after some hundred thousand steps, within the engine's limit of a
// million: a search of it all would spend its whole time budget.
const log = `${'a'.repeat(18)}b\n`.repeat(20000);
let logServed = null;
// Serves a job log; holds every other request open, noting when each arrived and when its
// connection closed.
const held = [];
const standIn = http.createServer((req, res) => {
  if (req.url.includes('/actions/jobs/')) {
    res.writeHead(200, { 'content-type': 'text/plain' });
    res.end(log, () => { logServed = Date.now(); });
    return;
  }
  const request = { target: req.url, arrived: Date.now(), closed: null };
  held.push(request);
  req.socket.on('close', () => { request.closed = Date.now(); });
});
await new Promise((resolve) => standIn.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${standIn.address().port}`;

fs.mkdirSync(path.join(home, '.config', 'tavrel-tools'), { recursive: true });
fs.writeFileSync(path.join(home, '.config', 'tavrel-tools', 'config.toml'),
  `active_context = "work"\n\n[contexts.work.github]\nowner = "octo"\nrepo = "hello"\nbase_url = "${base}"\n`);

const waitFor = async (test, limit) => {
  const until = Date.now() + limit;
  while (!test() && Date.now() < until) await sleep(10);
  return test();
};

await runSession('tavrel-e2e-cancellation', {
  command: program,
  args: ['mcp'],
  cwd: work,
  env: {
    PATH: process.env.PATH ?? '',
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    TAVREL_SKIP_KEYCHAIN: '1',
    TAVREL_GITHUB_TOKEN: 'ghp_e2e_cancel',
    NO_COLOR: '1',
  },
}, async (client) => {
  const report = { errors: [] };
  // A response to a request the client no longer waits for shows up here.
  client.onerror = (error) => report.errors.push(String(error));
  const controller = new AbortController();
  const call = client.callTool({ name: 'get_issues', arguments: {} }, undefined,
    { signal: controller.signal, timeout: 120000 })
    .then(() => 'answered', (error) => `aborted: ${error?.message ?? error}`);
  report.standInHeldIt = await waitFor(() => held.length > 0, 10000);
  const abortedAt = Date.now();
  controller.abort('the agent gave up');
  report.call = await call;

  let started = Date.now();
  await client.ping();
  report.pingMs = Date.now() - started;
  started = Date.now();
  const contexts = await client.callTool({ name: 'list_contexts', arguments: {} });
  report.listContextsMs = Date.now() - started;
  report.contexts = contexts.content.map((item) => item.text).join('\n');

  await waitFor(() => held.length > 0 && held[0].closed !== null, 5000);
  report.closedAfterAbortMs = held[0]?.closed === null ? null : held[0].closed - abortedAt;
  report.requests = held.length;

  const searching = new AbortController();
  const search = client.callTool(
    { name: 'get_job_logs', arguments: { jobId: '1', pattern: '(a+)+$' } }, undefined,
    { signal: searching.signal, timeout: 120000 })
    .then(() => 'answered', (error) => `aborted: ${error?.message ?? error}`);
  report.logServed = await waitFor(() => logServed !== null, 30000);
  searching.abort('the agent gave up');
  report.search = await search;
  await client.ping();
  report.pingedAfterSearch = true;
  // Requests are answered in the order they came: an answer to the cancelled search, were one
  // written, came before this one's, and is in report.errors by now.
  const after = await client.callTool({ name: 'list_contexts', arguments: {} });
  report.afterSearch = after.content.map((item) => item.text).join('\n');
  // Time for a late answer to the cancelled calls to arrive, were one written.
  await sleep(300);
  standIn.close();
  standIn.closeAllConnections?.();
  return report;
});
