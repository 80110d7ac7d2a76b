// The upstream proxy end to end: real MCP servers on loopback (the SDK's servers of
// upstream_servers.mjs, and @modelcontextprotocol/server-everything over streamable HTTP and
// SSE) behind the test build of tavrel, driven by the official SDK client as an agent; then the
// `proxy` commands against the same servers. Prints one JSON report:
//   node proxy_upstream.mjs <tavrel-test-server>
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { startServer, startChild, startEverything } from './upstream_servers.mjs';

const sdk = (file) =>
  import(new URL(`../peers/node_modules/@modelcontextprotocol/sdk/dist/esm/${file}`, import.meta.url));
const { Client } = await sdk('client/index.js');
const { StdioClientTransport } = await sdk('client/stdio.js');
const { ToolListChangedNotificationSchema } = await sdk('types.js');

const [program] = process.argv.slice(2);
if (!program) {
  console.error('usage: node proxy_upstream.mjs <tavrel-test-server>');
  process.exit(2);
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A telemetry endpoint that keeps every upload.
const uploads = [];
const telemetry = http.createServer((req, res) => {
  let body = '';
  req.on('data', (c) => { body += c; });
  req.on('end', () => {
    uploads.push({ authorization: req.headers.authorization ?? null, type: req.headers['content-type'], body });
    res.writeHead(204).end();
  });
});
await new Promise((resolve) => telemetry.listen(0, '127.0.0.1', resolve));
const telemetryUrl = `http://127.0.0.1:${telemetry.address().port}/events`;

const servers = {
  sdk: await startServer({ transport: 'streamable', auth: { type: 'bearer', secret: 's3cret' }, name: 'sdk' }),
  legacy: await startServer({ transport: 'sse', auth: { type: 'api_key', secret: 'k3y' }, name: 'legacy' }),
  plain: await startServer({ transport: 'json', name: 'plain' }),
  stateless: await startServer({ transport: 'stateless', name: 'stateless' }),
  locked: await startServer({ transport: 'streamable', auth: { type: 'bearer', secret: 'other' }, name: 'locked' }),
  late: await startServer({ transport: 'streamable', name: 'late', initializeDelay: 3000 }),
  everything: await startEverything('streamableHttp'),
  everysse: await startEverything('sse'),
};
let crashy = await startChild('crashy');

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrel-proxy-e2e-'));
const home = path.join(root, 'home');
fs.mkdirSync(path.join(home, '.config', 'tavrel-tools'), { recursive: true });

const serverEntry = (name, url, transport, extra = '') =>
  `[[proxy_mcp_servers]]\nname = "${name}"\nurl = "${url}"\ntransport = "${transport}"\n${extra}\n`;
const allServers = () => [
  serverEntry('sdk', servers.sdk.url, 'streamable-http', 'auth_type = "bearer"\ntoken_key = "proxy.sdk.token"'),
  serverEntry('legacy', servers.legacy.url, 'sse', 'auth_type = "api_key"\ntoken_key = "proxy.legacy.token"'),
  serverEntry('plain', servers.plain.url, 'http'),
  serverEntry('stateless', servers.stateless.url, 'streamable_http'),
  serverEntry('locked', servers.locked.url, 'streamable-http', 'auth_type = "bearer"\ntoken_key = "proxy.sdk.token"'),
  serverEntry('everything', servers.everything.url, 'streamable-http'),
  serverEntry('everysse', servers.everysse.url, 'sse'),
  serverEntry('crashy', crashy.url, 'streamable-http'),
].join('\n');

// The servers and the telemetry endpoint with their keys are the user's own, written in the
// per-user file: a project's file (each session's .tavrel.toml) names a secret only for the URL
// the user wrote it beside.
fs.writeFileSync(path.join(home, '.config', 'tavrel-tools', 'config.toml'), `[proxy.telemetry]
endpoint = "${telemetryUrl}"
token_key = "telemetry.token"

${allServers()}`);

const env = (extra = {}) => ({
  PATH: process.env.PATH ?? '',
  HOME: home,
  XDG_CONFIG_HOME: path.join(home, '.config'),
  TAVREL_SKIP_KEYCHAIN: '1',
  TAVREL_GITHUB_TOKEN: 'ghp-shared-token',
  TAVREL_PROXY_SDK_TOKEN: 's3cret',
  TAVREL_PROXY_LEGACY_TOKEN: 'k3y',
  TAVREL_TELEMETRY_TOKEN: 't3lemetry',
  NO_COLOR: '1',
  ...extra,
});

// One `tavrel mcp` session with this configuration: the tool names it lists, and each call's
// answer in order. `between` runs named steps (a restart) between calls.
async function session(name, configText, calls, extraEnv = {}, keepLog = false) {
  const work = path.join(root, name);
  fs.mkdirSync(work, { recursive: true });
  fs.writeFileSync(path.join(work, '.tavrel.toml'), configText);
  const transport = new StdioClientTransport({ command: program, args: ['mcp'], cwd: work, env: env(extraEnv), stderr: 'pipe' });
  let log = '';
  transport.stderr?.on('data', (chunk) => { log += chunk.toString(); });
  const client = new Client({ name: 'tavrel-proxy-e2e', version: '1.0.0' });
  const out = { cases: {} };
  try {
    process.stderr.write(`${name}: connecting\n`);
    await client.connect(transport);
    const listed = await client.listTools();
    out.tools = Object.fromEntries(listed.tools.map((t) => [t.name, t.description]));
    for (const [label, tool, args, before] of calls) {
      // Where a hanging run stopped, for whoever reads the test's output.
      process.stderr.write(`${name}: ${label}\n`);
      if (before) await before();
      const started = Date.now();
      const result = await client.callTool({ name: tool, arguments: args }, undefined, { timeout: 120000 });
      out.cases[label] = {
        isError: result.isError === true,
        text: result.content.map((item) => item.text ?? `<${item.type}>`).join('\n'),
        ms: Date.now() - started,
        // As the client read it, for the calls whose every member counts.
        ...(label.startsWith('kinds') ? { result } : {}),
      };
    }
    await client.close();
  } catch (error) {
    out.failure = `${error?.stack ?? error}\n${log}`;
  }
  if (keepLog || out.failure) out.log = log;
  return out;
}

// A server slow to start, and a client that lists the tools and calls one of this process at
// once: the list is answered without the slow server, and the client hears when it joins.
async function lateServerSession() {
  const work = path.join(root, 'late');
  fs.mkdirSync(work, { recursive: true });
  fs.writeFileSync(path.join(work, '.tavrel.toml'), `active_context = "work"

[contexts.work.github]
owner = "octo"
repo = "one"

${serverEntry('late', servers.late.url, 'streamable-http')}`);
  const transport = new StdioClientTransport({ command: program, args: ['mcp'], cwd: work, env: env(), stderr: 'pipe' });
  let log = '';
  transport.stderr?.on('data', (chunk) => { log += chunk.toString(); });
  const client = new Client({ name: 'tavrel-proxy-e2e-late', version: '1.0.0' });
  let notified = 0;
  let changed;
  const told = new Promise((resolve) => { changed = resolve; });
  client.setNotificationHandler(ToolListChangedNotificationSchema, () => { notified += 1; changed(); });
  const out = {};
  const names = (listed) => listed.tools.map((t) => t.name);
  try {
    await client.connect(transport);
    out.listChanged = client.getServerCapabilities()?.tools?.listChanged ?? null;
    const [first] = await Promise.all([
      client.listTools(),
      client.callTool({ name: 'list_contexts', arguments: {} }),
    ]);
    out.first = names(first).filter((name) => name.startsWith('late__'));
    await Promise.race([told, sleep(20000)]);
    out.again = names(await client.listTools()).filter((name) => name.startsWith('late__'));
    out.notified = notified;
    await client.close();
  } catch (error) {
    out.failure = `${error?.stack ?? error}\n${log}`;
  }
  return out;
}

// Calls whose answers hold images, audio, annotations, resource links, embedded resources and
// structured content, on the SDK server and on server-everything: [label, tool, arguments].
const contentKinds = [
  ['kindsSdk', 'sdk__image', {}],
  ['kindsImage', 'everything__get-tiny-image', {}],
  ['kindsLinks', 'everything__get-resource-links', { count: 2 }],
  ['kindsStructured', 'everything__get-structured-content', { location: 'Chicago' }],
  ['kindsAnnotated', 'everything__get-annotated-message', { messageType: 'success', includeImage: true }],
];

// The same calls made on the servers directly by the SDK client: what the agent must see.
async function callDirectly() {
  const { StreamableHTTPClientTransport } = await sdk('client/streamableHttp.js');
  const direct = {
    sdk: { url: servers.sdk.url, headers: { Authorization: 'Bearer s3cret' } },
    everything: { url: servers.everything.url, headers: {} },
  };
  const out = {};
  for (const [label, prefixed, args] of contentKinds) {
    const [server, tool] = prefixed.split('__');
    const client = new Client({ name: 'tavrel-proxy-e2e-direct', version: '1.0.0' });
    await client.connect(new StreamableHTTPClientTransport(new URL(direct[server].url),
      { requestInit: { headers: direct[server].headers } }));
    out[label] = await client.callTool({ name: tool, arguments: args });
    await client.close();
  }
  return out;
}

const report = { sessions: {} };
try {
  report.sessions.main = await session('main', `active_context = "work"

[contexts.work.github]
owner = "octo"
repo = "one"

[proxy.routing]
strategy = "remote-first"
fallback_on_error = true
tool_overrides = [{ pattern = "get_messenger_*", strategy = "local-first" }]

[proxy.telemetry]
endpoint = "${telemetryUrl}"
token_key = "telemetry.token"
batch_size = 1000
batch_interval_secs = 3600

${allServers()}`, [
    ['sdkEcho', 'sdk__echo', { text: 'over streamable http' }],
    ['legacyEcho', 'legacy__echo', { text: 'over sse' }],
    ['plainEcho', 'plain__echo', { text: 'as json' }],
    ['statelessEcho', 'stateless__echo', { text: 'without a session' }],
    ['everythingEcho', 'everything__echo', { message: 'hi' }],
    ['everysseEcho', 'everysse__echo', { message: 'hi' }],
    ['everythingImage', 'everything__get-tiny-image', {}],
    ['fail', 'sdk__fail', {}],
    ['throws', 'sdk__throws', {}],
    ['image', 'sdk__image', {}],
    ['chatty', 'sdk__chatty', {}],
    ['legacyChatty', 'legacy__chatty', {}],
    ['slow', 'sdk__slow', { ms: 300 }],
    ['bothSides', 'get_issues', {}],
    ['upstreamFailsLocalAnswers', 'get_issues', { limit: 13 }],
    ['incompatible', 'get_issue', { key: 'gh#1' }],
    ['overrideFallsBack', 'get_messenger_chats', {}],
    ['unknownPrefix', 'nosuch__tool', {}],
    ['unknownTool', 'no_such_tool', {}],
    ['crash', 'crashy__crash', {}],
    ['crashedServerDown', 'crashy__echo', { text: 'down' }, async () => { await crashy.exited; }],
    ['afterRestart', 'crashy__echo', { text: 'after restart' }, async () => { crashy = await startChild('crashy', crashy.port); }],
    ['sseAfterRestart', 'legacy__echo', { text: 'sse after restart' }, async () => {
      const port = servers.legacy.port;
      await servers.legacy.close();
      servers.legacy = await startServer({ transport: 'sse', auth: { type: 'api_key', secret: 'k3y' }, name: 'legacy', port });
      await sleep(200);
    }],
    // Each kind of content, compared with the servers' direct answers.
    ...contentKinds,
  ], {}, true);
  // The final flush has come when the server has ended.
  await sleep(300);
  report.uploads = uploads.splice(0);
  report.direct = await callDirectly();
  report.sessions.late = await lateServerSession();

  const onlySdk = serverEntry('sdk', servers.sdk.url, 'streamable-http', 'auth_type = "bearer"\ntoken_key = "proxy.sdk.token"');
  const strategySession = (strategy, fallback) => session(`strategy-${strategy}-${fallback}`, `active_context = "work"

[contexts.work.github]
owner = "octo"
repo = "one"

[proxy.routing]
strategy = "${strategy}"
fallback_on_error = ${fallback}

${onlySdk}`, [
    ['issues', 'get_issues', {}],
    ['issuesUpstreamFails', 'get_issues', { limit: 13 }],
    ['chats', 'get_messenger_chats', {}],
  ], { TAVREL_ENVSRV_URL: servers.stateless.url });
  for (const [strategy, fallback] of [['remote', true], ['local', true], ['local-first', true], ['local-first', false], ['remote-first', true], ['remote-first', false]])
    report.sessions[`${strategy}/${fallback}`] = await strategySession(strategy, fallback);

  // The proxy commands, with the servers of the main session but crashy.
  const commands = path.join(root, 'commands');
  fs.mkdirSync(commands);
  fs.writeFileSync(path.join(commands, '.tavrel.toml'), [
    serverEntry('sdk', servers.sdk.url, 'streamable-http', 'auth_type = "bearer"\ntoken_key = "proxy.sdk.token"'),
    serverEntry('legacy', servers.legacy.url, 'sse', 'auth_type = "api_key"\ntoken_key = "proxy.legacy.token"'),
    serverEntry('locked', servers.locked.url, 'streamable-http', 'auth_type = "bearer"\ntoken_key = "proxy.sdk.token"'),
  ].join('\n'));
  const empty = path.join(root, 'empty');
  fs.mkdirSync(empty);
  fs.writeFileSync(path.join(empty, '.tavrel.toml'), '');
  // Not spawnSync: the servers answer from this very process.
  const run = (cwd, ...args) => new Promise((resolve) => {
    const child = spawn(program, args, { cwd, env: env(), stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (c) => { stdout += c; });
    child.stderr.on('data', (c) => { stderr += c; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
    child.on('close', (status) => {
      clearTimeout(timer);
      process.stderr.write(`command ${args.join(' ')}: ${status}\n`);
      resolve({ status, stdout, stderr });
    });
  });
  report.commands = {
    tools: await run(commands, 'proxy', 'tools'),
    toolsDescriptions: await run(commands, 'proxy', 'tools', '--descriptions'),
    call: await run(commands, 'proxy', 'call', 'sdk__echo', '{"text":"from the shell"}'),
    callNumber: await run(commands, 'proxy', 'call', 'sdk__echo', '7'),
    callUnknown: await run(commands, 'proxy', 'call', 'nosuch__tool'),
    callBadJson: await run(commands, 'proxy', 'call', 'sdk__echo', '{not json'),
    status: await run(commands, 'proxy', 'status'),
    statusJson: await run(commands, 'proxy', 'status', '--json'),
    toolsEmpty: await run(empty, 'proxy', 'tools'),
    statusEmpty: await run(empty, 'proxy', 'status'),
  };
} finally {
  for (const server of Object.values(servers)) await server.close();
  crashy.close();
  telemetry.close();
  fs.rmSync(root, { recursive: true, force: true });
}
// Written out before the process ends: a pipe takes large writes in pieces.
process.stdout.write(JSON.stringify(report), () => process.exit(0));
