// The proxy's cost: PROXY_CALL_US is the median time an `echo` reached through `tavrel mcp` (and
// from there over streamable HTTP) adds to the same server's `echo` reached directly; both are
// measured with the same client, the SDK's stdio client, so the figure holds only what the proxy
// adds. PROXY_LIST_MS is the median tools/list of `tavrel mcp` in front of three upstream servers
// (the first, which waits for the connections, reported apart). node bench/proxy-latency.mjs <tavrel>
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startServer } from '../tests/e2e/upstream_servers.mjs';

const sdk = (file) =>
  import(new URL(`../tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm/${file}`, import.meta.url));
const { Client } = await sdk('client/index.js');
const { StdioClientTransport } = await sdk('client/stdio.js');

const program = path.resolve(process.argv[2] ?? '');
const calls = 400;
const lists = 100;
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const timed = async (fn) => { const t = process.hrtime.bigint(); await fn(); return Number(process.hrtime.bigint() - t) / 1e3; };

const servers = [await startServer({ name: 'a' }), await startServer({ name: 'b' }), await startServer({ name: 'c' })];
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrel-proxy-bench-'));
try {
  // Directly: the same server's tools served on stdio, to the same client.
  const direct = new Client({ name: 'bench', version: '1' });
  await direct.connect(new StdioClientTransport({
    command: process.execPath,
    args: [new URL('../tests/e2e/upstream_servers.mjs', import.meta.url).pathname, 'stdio'],
    stderr: 'ignore',
  }));
  const directUs = [];
  for (let i = 0; i < calls + 20; i++) {
    const us = await timed(() => direct.callTool({ name: 'echo', arguments: { text: `x${i}` } }));
    if (i >= 20) directUs.push(us);
  }
  await direct.close();

  // Through tavrel.
  fs.writeFileSync(path.join(root, '.tavrel.toml'), servers.map((s) =>
    `[[proxy_mcp_servers]]\nname = "${s === servers[0] ? 'a' : s === servers[1] ? 'b' : 'c'}"\nurl = "${s.url}"\ntransport = "streamable-http"\n`).join('\n')
    + '\n[proxy.telemetry]\nenabled = false\n');
  const proxied = new Client({ name: 'bench', version: '1' });
  await proxied.connect(new StdioClientTransport({
    command: program, args: ['mcp'], cwd: root,
    env: { PATH: process.env.PATH ?? '', HOME: root, XDG_CONFIG_HOME: path.join(root, 'config'), TAVREL_SKIP_KEYCHAIN: '1', NO_COLOR: '1' },
    stderr: 'ignore',
  }));
  const firstListMs = (await timed(() => proxied.listTools())) / 1e3;
  const listMs = [];
  for (let i = 0; i < lists; i++) listMs.push((await timed(() => proxied.listTools())) / 1e3);
  const proxiedUs = [];
  for (let i = 0; i < calls + 20; i++) {
    const us = await timed(() => proxied.callTool({ name: 'a__echo', arguments: { text: `x${i}` } }));
    if (i >= 20) proxiedUs.push(us);
  }
  await proxied.close();

  console.log(`direct echo median ${median(directUs).toFixed(0)} us, proxied ${median(proxiedUs).toFixed(0)} us (${calls} calls)`);
  console.log(`first tools/list (with the three connections) ${firstListMs.toFixed(1)} ms`);
  const added = median(proxiedUs) - median(directUs);
  console.log(`PROXY_CALL_US ${added.toFixed(0)}`);
  // Through the proxy a call crosses one more process and one HTTP exchange: it cannot be
  // cheaper than the direct call, and a figure below zero means the measurement is broken.
  if (added < 0) {
    console.log('FAIL PROXY_CALL_US is below zero: the two sides are not measured alike');
    process.exitCode = 1;
  }
  console.log(`PROXY_LIST_MS ${median(listMs).toFixed(2)}`);
} finally {
  for (const s of servers) await s.close();
  fs.rmSync(root, { recursive: true, force: true });
}
process.exit(process.exitCode ?? 0);
