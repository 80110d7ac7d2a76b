// A costly job-log search the agent gives up on, end to end: the real `tavrel mcp` with a context
// whose GitHub section points at a loopback stand-in that serves a job log of 20,000 lines, each
// a run of letters that the pattern (a+)+$ takes long to refuse; the official SDK client calls
// get_job_logs with that pattern, aborts the call once the log was served (the SDK then sends
// notifications/cancelled), pings, and calls list_contexts. Prints one JSON report:
// node costly_search.mjs <tavrel> <home> <work folder>
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { runSession } from './sdk_session.mjs';

const [program, home, work] = process.argv.slice(2);
if (!program || !home || !work) {
  console.error('usage: node costly_search.mjs <tavrel> <home> <work folder>');
  process.exit(2);
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Each line's match fails after some hundred thousand steps, within the engine's limit of a
// million: the search spends its whole time budget on the log.
const log = `${'a'.repeat(18)}b\n`.repeat(20000);
let served = null;
const standIn = http.createServer((req, res) => {
  if (!req.url.includes('/actions/jobs/')) {
    res.writeHead(404, { 'content-type': 'application/json' }).end('{"message":"Not Found"}');
    return;
  }
  res.writeHead(200, { 'content-type': 'text/plain' });
  res.end(log, () => { served = Date.now(); });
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

await runSession('tavrel-e2e-costly-search', {
  command: program,
  args: ['mcp'],
  cwd: work,
  env: {
    PATH: process.env.PATH ?? '',
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    TAVREL_SKIP_KEYCHAIN: '1',
    TAVREL_GITHUB_TOKEN: 'ghp_e2e_costly_search',
    NO_COLOR: '1',
  },
}, async (client) => {
  const report = { errors: [] };
  // A response to a request the client no longer waits for shows up here.
  client.onerror = (error) => report.errors.push(String(error));
  const controller = new AbortController();
  const call = client.callTool({ name: 'get_job_logs', arguments: { jobId: '1', pattern: '(a+)+$' } },
    undefined, { signal: controller.signal, timeout: 120000 })
    .then(() => 'answered', (error) => `aborted: ${error?.message ?? error}`);
  report.logServed = await waitFor(() => served !== null, 30000);
  controller.abort('the agent gave up');
  report.call = await call;
  await client.ping();
  report.pinged = true;
  // Requests are answered in the order they came: an answer to the cancelled call, were one
  // written, came before this one's, and is in report.errors by now.
  const after = await client.callTool({ name: 'list_contexts', arguments: {} });
  report.after = after.isError === true ? 'error' : 'answered';
  standIn.close();
  standIn.closeAllConnections?.();
  return report;
});
