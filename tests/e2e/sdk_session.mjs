// The MCP SDK session the end-to-end scripts share: the SDK from tests/peers (npm ci there), a
// server over stdio with its standard error kept, and the report printed as one JSON document.

const sdk = (file) =>
  import(new URL(`../peers/node_modules/@modelcontextprotocol/sdk/dist/esm/${file}`, import.meta.url));
const { Client } = await sdk('client/index.js');
const { StdioClientTransport } = await sdk('client/stdio.js');

// The text items of a tool's answer, one per line.
export const answerText = (result) => result.content.map((item) => item.text).join('\n');

// The tool list, then each of `cases` ([case, tool, arguments]) called in order.
export async function callCases(client, cases) {
  const listed = await client.listTools();
  const report = { tools: listed.tools.map((tool) => tool.name), cases: {} };
  for (const [name, tool, args] of cases) {
    const result = await client.callTool({ name: tool, arguments: args });
    report.cases[name] = { tool, isError: result.isError === true, text: answerText(result) };
  }
  return report;
}

// Starts the server (`spawn`: command, args, cwd, env, as the SDK's stdio transport takes them),
// awaits `body(client)` and prints the report it returns with the server's log as `serverLog`;
// `afterClose(report)`, when given, completes the report from what the server left once it has
// ended. Any failure prints that log on standard error and ends the process with status 1.
export async function runSession(clientName, spawn, body, afterClose = () => {}) {
  const transport = new StdioClientTransport({ ...spawn, stderr: 'pipe' });
  let serverLog = '';
  transport.stderr?.on('data', (chunk) => {
    serverLog += chunk.toString();
  });
  const client = new Client({ name: clientName, version: '1.0.0' });
  try {
    await client.connect(transport);
    const report = await body(client);
    await client.close();
    afterClose(report);
    report.serverLog = serverLog;
    console.log(JSON.stringify(report));
    process.exit(0);
  } catch (error) {
    console.error(`SDK client failed: ${error?.stack ?? error}`);
    console.error(serverLog);
    process.exit(1);
  }
}
