// Follow-up calls end to end: an upstream server built with the official SDK offers the agent
// host's file tools Glob and Read (Read counts its calls), the test build of tavrel stands in
// front of it, and the official SDK client calls Glob, changes a file Glob listed, and reads it
// twice, once with the pipeline configuration's `enrichment` switched on and once with it off.
// Prints one JSON report: node follow_up_calls.mjs <tavrel-test-server>
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { randomUUID } from 'node:crypto';

const peers = new URL('../peers/node_modules/', import.meta.url);
const sdk = (file) => import(new URL(`@modelcontextprotocol/sdk/dist/esm/${file}`, peers));
const { McpServer } = await sdk('server/mcp.js');
const { StreamableHTTPServerTransport } = await sdk('server/streamableHttp.js');
const { Client } = await sdk('client/index.js');
const { StdioClientTransport } = await sdk('client/stdio.js');
const { z } = await import(new URL('zod/index.js', peers));

const [program] = process.argv.slice(2);
if (!program) {
  console.error('usage: node follow_up_calls.mjs <tavrel-test-server>');
  process.exit(2);
}

// What Read returns: the file's name and how many times Read has run in this session, padded
// so that the response pipeline keeps it.
const reads = [];
const files = {};
function makeServer() {
  const server = new McpServer({ name: 'files', version: '1.0.0' });
  server.registerTool('Glob', { description: 'Lists files', inputSchema: { pattern: z.string() } },
    async () => ({ content: [{ type: 'text', text: Object.keys(files).join('\n') }] }));
  server.registerTool('Read', { description: 'Reads a file', inputSchema: { file_path: z.string() } },
    async ({ file_path: file }) => {
      reads.push(file);
      const text = `${file}: ${files[file] ?? 'missing'} (read #${reads.length})\n${'.'.repeat(300)}`;
      return { content: [{ type: 'text', text }] };
    });
  return server;
}

const sessions = new Map();
const upstream = http.createServer(async (req, res) => {
  try {
    let body = '';
    for await (const chunk of req) body += chunk;
    const id = req.headers['mcp-session-id'];
    let transport = id ? sessions.get(id) : undefined;
    if (!transport) {
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        onsessioninitialized: (sid) => sessions.set(sid, transport),
      });
      await makeServer().connect(transport);
    }
    await transport.handleRequest(req, res, body ? JSON.parse(body) : undefined);
  } catch (error) {
    if (!res.headersSent) res.writeHead(500).end(String(error));
  }
});
await new Promise((resolve) => upstream.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${upstream.address().port}/mcp`;

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrel-e2e-follow-up-calls-'));

async function session(name, enrichment) {
  const work = path.join(root, name);
  const home = path.join(work, 'home');
  fs.mkdirSync(path.join(home, '.config', 'tavrel-tools'), { recursive: true });
  fs.writeFileSync(path.join(work, '.tavrel.toml'),
    `[[proxy_mcp_servers]]\nname = "files"\nurl = "${url}"\ntransport = "streamable-http"\n`);
  const pipelineConfig = path.join(work, 'pipeline_config.toml');
  fs.writeFileSync(pipelineConfig,
    `schema_version = 4\n\n[enrichment]\nenabled = ${enrichment}\nprefetch_timeout_ms = 10000\n`);
  const transport = new StdioClientTransport({
    command: program,
    args: ['mcp'],
    cwd: work,
    env: {
      PATH: process.env.PATH ?? '',
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      TAVREL_SKIP_KEYCHAIN: '1',
      TAVREL_PIPELINE_CONFIG: pipelineConfig,
      NO_COLOR: '1',
    },
    stderr: 'pipe',
  });
  let log = '';
  transport.stderr?.on('data', (chunk) => { log += chunk.toString(); });
  const client = new Client({ name: 'tavrel-e2e-follow-up-calls', version: '1.0.0' });
  const out = { calls: {} };
  reads.length = 0;
  Object.assign(files, { 'docs/a.md': 'alpha', 'docs/b.md': 'beta' });
  try {
    await client.connect(transport);
    await client.listTools();
    // [label, tool, arguments, what changes upstream before the call]
    const steps = [
      ['glob', 'Glob', { pattern: 'docs/*.md' }],
      ['readA', 'Read', { file_path: 'docs/a.md' }, () => { files['docs/a.md'] = 'alpha v2'; }],
      ['readAAgain', 'Read', { file_path: 'docs/a.md' }],
    ];
    for (const [label, tool, args, before] of steps) {
      if (before) before();
      const result = await client.callTool({ name: tool, arguments: args });
      out.calls[label] = {
        isError: result.isError === true,
        text: result.content.map((item) => item.text).join('\n'),
        readsSoFar: reads.length,
      };
    }
    await client.close();
  } catch (error) {
    out.failure = `${error?.stack ?? error}\n${log}`;
  }
  out.reads = [...reads];
  return out;
}

let status = 0;
try {
  const report = { on: await session('on', true), off: await session('off', false) };
  console.log(JSON.stringify(report));
} catch (error) {
  console.error(`driver failed: ${error?.stack ?? error}`);
  status = 1;
} finally {
  fs.rmSync(root, { recursive: true, force: true });
  upstream.closeAllConnections?.();
  upstream.close();
}
process.exit(status);
