// The proxy's cost: PROXY_CALL_US is the median time a proxied `echo` over streamable HTTP adds
// to calling the same upstream server directly with the SDK client; PROXY_LIST_MS the median
// tools/list of `tavrel mcp` in front of three upstream servers (the first, which waits for the
// connections, reported apart). node bench/proxy-latency.mjs <tavrel>
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startServer } from '../tests/e2e/upstream_servers.mjs';

const sdk = (file) =>
  import(new URL(`../tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm/${file}`, import.meta.url));
const { Client } = await sdk('client/index.js');
const { StdioClientTransport } = await sdk('client/stdio.js');
const { StreamableHTTPClientTransport } = await sdk('client/streamableHttp.js');

const program = path.resolve(process.argv[2] ?? '');
const calls = 400;
const lists = 100;
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const timed = async (fn) => { const t = process.hrtime.bigint(); await fn(); return Number(process.hrtime.bigint() - t) / 1e3; };

const servers = [await startServer({ name: 'a' }), await startServer({ name: 'b' }), await startServer({ name: 'c' })];
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrel-proxy-bench-'));
try {
  // Directly, with the SDK's own client.
  const direct = new Client({ name: 'bench', version: '1' });
  await direct.connect(new StreamableHTTPClientTransport(new URL(servers[0].url)));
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
  console.log(`PROXY_CALL_US ${(median(proxiedUs) - median(directUs)).toFixed(0)}`);
  console.log(`PROXY_LIST_MS ${median(listMs).toFixed(2)}`);
} finally {
  for (const s of servers) await s.close();
  fs.rmSync(root, { recursive: true, force: true });
}
process.exit(0);
