// Drives `tavrel mcp` with the official MCP TypeScript SDK and prints what the server answered as
// one JSON object: node mcp_client.mjs <program> <working folder> <home folder> [protocol version]
// With a protocol version the client asks for that one instead of the SDK's latest, as an older
// client would, and the report holds the version the server answered.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [program, cwd, home, askedVersion] = process.argv.slice(2);
if (!program || !cwd || !home) {
  console.error('usage: node mcp_client.mjs <program> <working folder> <home folder>');
  process.exit(2);
}

const text = (result) => ({
  isError: result.isError === true,
  text: result.content.map((item) => item.text).join('\n'),
});

const transport = new StdioClientTransport({
  command: program,
  args: ['mcp'],
  cwd,
  // Only what the server needs: no keychain, no configuration but the folder's own.
  env: {
    PATH: process.env.PATH ?? '',
    HOME: home,
    XDG_CONFIG_HOME: `${home}/.config`,
    TAVREL_SKIP_KEYCHAIN: '1',
    NO_COLOR: '1',
  },
  stderr: 'pipe',
});
if (askedVersion) {
  const send = transport.send.bind(transport);
  transport.send = (message, options) =>
    send(
      message.method === 'initialize'
        ? { ...message, params: { ...message.params, protocolVersion: askedVersion } }
        : message,
      options,
    );
}
// The SDK hands the version the server answered to the transport; stdio has no use for it.
let negotiatedVersion;
transport.setProtocolVersion = (version) => {
  negotiatedVersion = version;
};
let serverLog = '';
transport.stderr?.on('data', (chunk) => {
  serverLog += chunk.toString();
});

const client = new Client({ name: 'tavrel-sdk-test', version: '1.0.0' });
try {
  await client.connect(transport);
  const listed = await client.listTools();
  const call = async (name, args) => text(await client.callTool({ name, arguments: args }));
  const report = {
    server: client.getServerVersion(),
    protocolVersion: negotiatedVersion,
    tools: listed.tools.map((tool) => tool.name),
    everySchemaIsAnObject: listed.tools.every((tool) => tool.inputSchema.type === 'object'),
    // What a client that cannot ask a person may run unasked.
    readOnly: listed.tools.filter((tool) => tool.annotations?.readOnlyHint).map((t) => t.name),
    titles: listed.tools.map((tool) => tool.annotations?.title ?? null),
    ping: await client.ping(),
    listContexts: await call('list_contexts', {}),
    useContext: await call('use_context', { name: 'home' }),
    currentContext: await call('get_current_context', {}),
    unknownContext: await call('use_context', { name: 'nope' }),
    providerTool: await call('get_issues', { limit: 1 }),
  };
  console.log(JSON.stringify(report));
  await client.close();
} catch (error) {
  console.error(`SDK client failed: ${error?.stack ?? error}`);
  console.error(serverLog);
  process.exit(1);
}
