// Upstream MCP servers for the proxy's tests and benchmarks, built with the official TypeScript
// SDK and served on loopback. As a module: startServer(options) and startEverything(transport).
// As a program: node upstream_servers.mjs <kind> [port] — serves one server and prints
// {"url": ...} on its first line; kinds are streamable, json, stateless, sse and crashy. The kind
// stdio serves the same tools on standard input and output instead, as a stdio server.
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import readline from 'node:readline';

const peers = new URL('../peers/node_modules/', import.meta.url);
const sdk = (file) => import(new URL(`@modelcontextprotocol/sdk/dist/esm/${file}`, peers));
const { McpServer } = await sdk('server/mcp.js');
const { StreamableHTTPServerTransport } = await sdk('server/streamableHttp.js');
const { SSEServerTransport } = await sdk('server/sse.js');
const { EmptyResultSchema } = await sdk('types.js');
const { z } = await import(new URL('zod/index.js', peers));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const text = (t, isError) => ({ content: [{ type: 'text', text: t }], ...(isError ? { isError: true } : {}) });

// The tools every server of this file offers. `crash` ends the serving process mid-call.
function makeServer(name) {
  const server = new McpServer({ name, version: '1.0.0' }, { capabilities: { logging: {} } });
  server.registerTool('echo', { description: 'Echoes the text', inputSchema: { text: z.string() } },
    async ({ text: t }) => text(t));
  server.registerTool('slow', { description: 'Answers after a while', inputSchema: { ms: z.number() } },
    async ({ ms }) => { await sleep(ms); return text(`slept ${ms}`); });
  server.registerTool('fail', { description: 'Reports a failure' }, async () => text('it failed', true));
  server.registerTool('throws', { description: 'Throws inside the tool' }, async () => {
    throw new Error('exploded');
  });
  server.registerTool('image', { description: 'Answers with an image' }, async () => ({
    content: [
      { type: 'text', text: 'see' },
      { type: 'image', data: 'iVBORw0KGgo=', mimeType: 'image/png' },
      { type: 'audio', mimeType: 'audio/wav', data: 'UklGRg==', annotations: { priority: 0.5 } },
      { type: 'resource', resource: { uri: 'file:///notes.txt', mimeType: 'text/plain', text: 'notes' } },
    ],
    structuredContent: { seen: true, sizes: [1, 2] },
  }));
  server.registerTool('undescribed', { inputSchema: { x: z.string().optional() } }, async () => text('no description'));
  // Talks to the client before it answers: a log message, a progress notification, and a ping
  // of its own that the client must answer.
  server.registerTool('chatty', { description: 'Sends messages of its own first' }, async (extra) => {
    await extra.sendNotification({ method: 'notifications/message', params: { level: 'info', data: 'working' } });
    const pinged = await extra.sendRequest({ method: 'ping' }, EmptyResultSchema, { timeout: 5000 })
      .then(() => 'answered', (e) => `unanswered: ${e.message}`);
    const asked = await extra.sendRequest({ method: 'roots/list' }, EmptyResultSchema, { timeout: 5000 })
      .then(() => 'answered', (e) => `refused: ${e.message}`);
    return text(`chatty done, ping ${pinged}, roots ${asked}`);
  });
  server.registerTool('crash', { description: 'Ends the server process' }, async () => {
    setTimeout(() => process.exit(3), 10);
    await sleep(1000);
    return text('not reached');
  });
  // Tools that the proxy also has built in: one whose schema the local one accepts, one that
  // requires a member the local schema does not declare.
  server.registerTool('get_issues', {
    description: 'Upstream issues', inputSchema: { state: z.string().optional(), limit: z.number().optional() },
  }, async ({ limit }) => (limit === 13 ? text('upstream get_issues failed', true) : text(`upstream get_issues from ${name}`)));
  server.registerTool('get_issue', {
    description: 'Upstream issue', inputSchema: { issue_number: z.number() },
  }, async ({ issue_number }) => text(`upstream get_issue ${issue_number}`));
  server.registerTool('get_messenger_chats', {
    description: 'Upstream chats', inputSchema: { search: z.string().optional() },
  }, async () => text(`upstream chats from ${name}`));
  return server;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (c) => { body += c; });
    req.on('end', () => resolve(body));
    req.on('error', reject);
  });
}

// What a request must carry: "bearer" wants Authorization: Bearer <secret>, "api_key" wants
// X-API-Key: <secret>.
function authorized(req, auth) {
  if (!auth) return true;
  if (auth.type === 'bearer') return req.headers.authorization === `Bearer ${auth.secret}`;
  return req.headers['x-api-key'] === auth.secret;
}

// options: { transport: 'streamable' | 'json' | 'stateless' | 'sse', auth, port, name,
// initializeDelay } — initializeDelay holds every answer to initialize back that many ms, as a
// server slow to start.
export async function startServer(options = {}) {
  const transportKind = options.transport ?? 'streamable';
  const name = options.name ?? `sdk-${transportKind}`;
  const sessions = new Map();
  const seen = [];
  const handler = async (req, res) => {
    seen.push({ method: req.method, url: req.url, headers: req.headers });
    if (!authorized(req, options.auth)) {
      res.writeHead(401, { 'content-type': 'text/plain' }).end('unauthorized');
      return;
    }
    try {
      if (transportKind === 'sse') {
        const url = new URL(req.url, 'http://localhost');
        if (req.method === 'GET' && url.pathname === '/sse') {
          const transport = new SSEServerTransport('/messages', res);
          sessions.set(transport.sessionId, transport);
          res.on('close', () => sessions.delete(transport.sessionId));
          await makeServer(name).connect(transport);
          return;
        }
        if (req.method === 'POST' && url.pathname === '/messages') {
          const transport = sessions.get(url.searchParams.get('sessionId'));
          if (!transport) { res.writeHead(404).end('unknown session'); return; }
          await transport.handlePostMessage(req, res, JSON.parse(await readBody(req)));
          return;
        }
        res.writeHead(404).end();
        return;
      }
      const body = req.method === 'POST' ? JSON.parse(await readBody(req)) : undefined;
      if (options.initializeDelay && body?.method === 'initialize') await sleep(options.initializeDelay);
      if (transportKind === 'stateless') {
        const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined });
        await makeServer(name).connect(transport);
        await transport.handleRequest(req, res, body);
        return;
      }
      const id = req.headers['mcp-session-id'];
      let transport = id ? sessions.get(id) : undefined;
      if (!transport) {
        if (id) {
          res.writeHead(404, { 'content-type': 'application/json' })
            .end(JSON.stringify({ jsonrpc: '2.0', error: { code: -32001, message: 'Session not found' }, id: null }));
          return;
        }
        transport = new StreamableHTTPServerTransport({
          sessionIdGenerator: () => randomUUID(),
          enableJsonResponse: transportKind === 'json',
          onsessioninitialized: (sid) => sessions.set(sid, transport),
        });
        await makeServer(name).connect(transport);
      }
      await transport.handleRequest(req, res, body);
    } catch (error) {
      if (!res.headersSent) res.writeHead(500).end(String(error));
    }
  };
  const server = http.createServer((req, res) => { handler(req, res); });
  await new Promise((resolve) => server.listen(options.port ?? 0, '127.0.0.1', resolve));
  const port = server.address().port;
  const base = `http://127.0.0.1:${port}`;
  return {
    port,
    url: transportKind === 'sse' ? `${base}/sse` : `${base}/mcp`,
    seen,
    close: () => new Promise((resolve) => {
      for (const t of sessions.values()) t.close?.();
      server.closeAllConnections?.();
      server.close(() => resolve());
    }),
  };
}

// A server in a process of its own (it can crash), answering as `kind`; resolves to its URL and
// a handle that ends it.
export async function startChild(kind, port = 0) {
  const script = fileURLToPath(import.meta.url);
  const child = spawn(process.execPath, [script, kind, String(port)], { stdio: ['pipe', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`server ${kind} exited with ${code}`)));
  });
  const { url, port: bound } = JSON.parse(line);
  return {
    url, port: bound, child,
    exited: new Promise((resolve) => child.once('exit', resolve)),
    close: () => { child.kill(); },
  };
}

// @modelcontextprotocol/server-everything on a free port, over 'streamableHttp' or 'sse'.
export async function startEverything(transport) {
  const probe = http.createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const port = probe.address().port;
  await new Promise((resolve) => probe.close(resolve));
  const main = fileURLToPath(new URL('@modelcontextprotocol/server-everything/dist/index.js', peers));
  const child = spawn(process.execPath, [main, transport], {
    env: { ...process.env, PORT: String(port) },
    stdio: ['ignore', 'ignore', 'pipe'],
    cwd: path.dirname(main),
  });
  await new Promise((resolve, reject) => {
    let log = '';
    child.stderr.on('data', (chunk) => {
      log += chunk;
      if (/listening|running/i.test(log)) resolve();
    });
    child.once('exit', (code) => reject(new Error(`server-everything exited with ${code}: ${log}`)));
  });
  const base = `http://127.0.0.1:${port}`;
  return { url: transport === 'sse' ? `${base}/sse` : `${base}/mcp`, close: () => child.kill() };
}

if (process.argv[1] === fileURLToPath(import.meta.url) && process.argv[2] === 'stdio') {
  const { StdioServerTransport } = await sdk('server/stdio.js');
  await makeServer('stdio').connect(new StdioServerTransport());
} else if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [kind = 'streamable', port = '0'] = process.argv.slice(2);
  const transport = kind === 'crashy' ? 'streamable' : kind;
  const started = await startServer({ transport, port: Number(port), name: kind });
  console.log(JSON.stringify({ url: started.url, port: started.port }));
  // Serves until its input closes or it is killed.
  process.stdin.on('end', () => process.exit(0));
  process.stdin.resume();
}
