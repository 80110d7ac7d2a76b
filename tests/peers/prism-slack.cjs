// Serves Slack's Web API description (tests/fixtures/slack) on loopback with Prism's mock server,
// which checks every request against it: node prism-slack.cjs
//
// The description is served as Prism reads it, with three changes that say what Slack itself
// takes and the description leaves out:
// - only the methods the client calls are kept, so Prism starts in a moment;
// - a method the description gives as GET with query parameters is also served as POST with the
//   same parameters in a form body: Slack takes every method either way, and the client posts;
// - the "token" parameter goes: the client sends the token as "Authorization: Bearer", which
//   Slack prefers and Prism's security check (the description's OAuth 2 scheme) looks for.
//
// Prints "prism-slack: ready on http://127.0.0.1:PORT" once Prism listens, then each line Prism
// logs; a line on which Prism reports that a request broke the description is printed as
// "violation: METHOD PATH: ..." instead. A line "settle N" on standard input is answered
// "settled N" once everything Prism logged for the requests before it has been printed. End of
// standard input or SIGTERM stops Prism.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { PassThrough } = require('node:stream');

const k_ready = 'prism-slack: ready on ';
const k_settle_path = '/__tavrel_settle__/';
const k_methods = ['auth.test', 'conversations.list', 'conversations.history',
  'conversations.replies', 'users.info', 'chat.postMessage'];

function fail(text) {
  process.stdout.write(`prism-slack: ${text}\n`);
  process.exit(1);
}

function from_prism(name) {
  let cli;
  try {
    cli = path.dirname(require.resolve('@stoplight/prism-cli/package.json'));
  } catch {
    throw new Error(`Prism is not installed: run npm ci in ${__dirname}`);
  }
  return require(require.resolve(name, { paths: [cli] }));
}

function patched_description() {
  const source = path.join(__dirname, '..', 'fixtures', 'slack', 'slack_web_openapi_v2.json');
  const description = JSON.parse(fs.readFileSync(source, 'utf8'));
  const paths = {};
  for (const method of k_methods) {
    const item = description.paths[`/${method}`];
    if (!item)
      fail(`the description has no /${method}`);
    for (const operation of Object.values(item))
      operation.parameters = (operation.parameters ?? []).filter((p) => p.name !== 'token');
    if (item.get && !item.post) {
      const post = JSON.parse(JSON.stringify(item.get));
      post.operationId = `${post.operationId ?? method}_post`;
      post.consumes = ['application/x-www-form-urlencoded'];
      post.parameters = post.parameters.map((p) => (p.in === 'query' ? { ...p, in: 'formData' } : p));
      item.post = post;
    }
    paths[`/${method}`] = item;
  }
  description.paths = paths;
  // Served on loopback over plain http, at the root the client is given.
  description.schemes = ['http'];
  return description;
}

let base_url = null;
const settles = new Set();
let current_request = '';

function write(line) {
  process.stdout.write(`${line}\n`);
}

function on_log(text) {
  let entry;
  try {
    entry = JSON.parse(text);
  } catch {
    write(text);
    return;
  }
  const input = entry.input;
  const request = input ? `${String(input.method).toUpperCase()} ${input.url?.path ?? ''}` : '';
  if (request.includes(k_settle_path)) {
    const id = request.slice(request.indexOf(k_settle_path) + k_settle_path.length);
    if (String(entry.msg).startsWith('Request terminated') && settles.delete(id))
      write(`settled ${id}`);
    return;
  }
  if (request)
    current_request = request;
  const message = String(entry.msg ?? '');
  if (entry.level === 'error' || entry.level === 'fatal') {
    if (message.startsWith('Violation: response'))
      write(`mock answer: ${current_request}: ${message.slice('Violation: '.length)}`);
    else if (!message.startsWith('Violation: request'))
      write(`violation: ${current_request}: ${message}`);
    return;
  }
  write(`[${entry.name}]${request ? ` ${request}` : ''} ${entry.level} ${message}`);
}

function settle(id) {
  if (base_url === null) {
    write(`settled ${id}`);
    return;
  }
  settles.add(id);
  const request = http.get(`${base_url}${k_settle_path}${id}`, (response) => response.resume());
  request.on('error', (error) => {
    settles.delete(id);
    write(`prism-slack: settle ${id} failed: ${error.message}`);
    write(`settled ${id}`);
  });
}

async function main() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrel-prism-slack-'));
  const document = path.join(folder, 'slack_web_openapi_v2.json');
  fs.writeFileSync(document, JSON.stringify(patched_description()));
  const { getHttpOperationsFromSpec } = from_prism('@stoplight/prism-http');
  const operations = await getHttpOperationsFromSpec(document);
  fs.rmSync(folder, { recursive: true, force: true });
  const pino = from_prism('pino');
  const { createLogger } = from_prism('@stoplight/prism-core');
  const { resetJSONSchemaGenerator } = from_prism('@stoplight/prism-http');
  const { createServer } = from_prism('@stoplight/prism-http-server');

  const log = new PassThrough();
  readline.createInterface({ input: log }).on('line', on_log);
  const logger = createLogger('CLI', {
    customLevels: { start: pino.levels.values.info + 1 },
    level: 'info',
    formatters: { level: (level) => ({ level }) },
  }, log);
  resetJSONSchemaGenerator();
  const server = createServer(operations, {
    cors: true,
    config: {
      validateRequest: true,
      validateResponse: true,
      checkSecurity: true,
      errors: false,
      upstreamProxy: undefined,
      mock: { dynamic: false, ignoreExamples: false, seed: null },
      isProxy: false,
    },
    components: { logger: logger.child({ name: 'HTTP SERVER' }) },
  });
  base_url = String(await server.listen(0, '127.0.0.1')).replace(/\/$/, '');
  write(`${k_ready}${base_url}`);
}

const commands = readline.createInterface({ input: process.stdin });
commands.on('line', (line) => {
  const [command, id] = line.trim().split(/\s+/);
  if (command === 'settle' && id)
    settle(id);
});
commands.on('close', () => process.exit(0));
process.on('SIGTERM', () => process.exit(0));

main().catch((error) => fail(`Prism did not start: ${error.stack ?? error}`));
