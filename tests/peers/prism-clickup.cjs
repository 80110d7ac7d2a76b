// Serves ClickUp's API v2 description on loopback with Prism's mock server, which checks every
// request against it: node prism-clickup.cjs DESCRIPTION [folder for the patched description]
//
// The description is read where it lies (it is ClickUp's own document and is not shipped with
// the tree). Prism runs as `prism mock` does, inside this script, with the operations it reads
// from the description kept beside the patched copy so that later starts take a second.
//
// Prints "prism-clickup: ready on http://127.0.0.1:PORT" once Prism listens, then each line Prism
// logs; a line on which Prism reports that a request broke the description is printed as
// "violation: METHOD PATH: ..." instead. A line "settle N" on standard input is answered
// "settled N" once everything Prism logged for the requests before it has been printed. End of
// standard input (the test program went away) or SIGTERM stops Prism.
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { PassThrough } = require('node:stream');
const v8 = require('node:v8');

const k_ready = 'prism-clickup: ready on ';
const k_settle_path = '/__tavrel_settle__/';
const k_methods = ['get', 'put', 'post', 'delete', 'options', 'head', 'patch', 'trace'];

function fail(text) {
  process.stdout.write(`prism-clickup: ${text}\n`);
  process.exit(1);
}

// ClickUp's description marks both query members of the dependency removal as required, while
// the endpoint takes one of them (the task the addressed one waits on, or the one waiting on
// it): either alone is a valid request.
function patched_description(source) {
  const description = JSON.parse(fs.readFileSync(source, 'utf8'));
  const removal = description.paths?.['/v2/task/{task_id}/dependency']?.delete;
  for (const parameter of removal?.parameters ?? []) {
    if (parameter.in === 'query' && ['depends_on', 'dependency_of'].includes(parameter.name))
      parameter.required = false;
  }
  // The upload's "attachment" is typed as a list of files; a form carries a list as one part per
  // file, so a form of one file (one part) holds a single value where Prism looks for a list.
  const upload = description.paths?.['/v2/task/{task_id}/attachment']?.post;
  const form = upload?.requestBody?.content?.['multipart/form-data']?.schema?.properties;
  if (form?.attachment?.type === 'array')
    form.attachment = { anyOf: [form.attachment.items ?? {}, form.attachment] };
  return description;
}

// Written once per version of the description and of this script; concurrent test programs each
// write their own temporary file and the last rename wins with the same content.
function write_once(file, make) {
  const temporary = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(temporary, make());
  fs.renameSync(temporary, file);
}

// Prism's own modules, as its command line loads them.
function from_prism(name) {
  let cli;
  try {
    cli = path.dirname(require.resolve('@stoplight/prism-cli/package.json'));
  } catch {
    throw new Error(`Prism is not installed: run npm ci in ${__dirname}`);
  }
  return require(require.resolve(name, { paths: [cli] }));
}

async function load_operations(source, folder) {
  const { getHttpOperationsFromSpec } = from_prism('@stoplight/prism-http');
  const prism_version = from_prism('@stoplight/prism-http/package.json').version;
  const key = crypto.createHash('sha256').update(fs.readFileSync(__filename))
    .update(fs.readFileSync(source)).update(prism_version).digest('hex').slice(0, 12);
  const base = path.join(folder, `api.clickup.com-${key}`);
  const cache = `${base}.operations.v8`;
  if (fs.existsSync(cache))
    return v8.deserialize(fs.readFileSync(cache));
  fs.mkdirSync(folder, { recursive: true });
  const document = `${base}.json`;
  if (!fs.existsSync(document))
    write_once(document, () => JSON.stringify(patched_description(source)));
  const operations = await getHttpOperationsFromSpec(document);
  write_once(cache, () => v8.serialize(operations));
  remove_stale(folder, path.basename(base));
  return operations;
}

// Files of other versions go once nothing can still be reading them (a day on).
function remove_stale(folder, current) {
  const day_ago = Date.now() - 24 * 3600 * 1000;
  for (const name of fs.readdirSync(folder)) {
    if (!name.startsWith('api.clickup.com-') || name.startsWith(current))
      continue;
    const file = path.join(folder, name);
    try {
      if (fs.statSync(file).mtimeMs < day_ago)
        fs.unlinkSync(file);
    } catch {
      // Another test program removed it first.
    }
  }
}

// One folder per user: what is read back from it is trusted.
const source = process.argv[2];
const folder = process.argv[3] ?? path.join(os.tmpdir(), `tavrel-prism-${os.userInfo().uid}`);

let base_url = null;
const settles = new Set();
// The request the lines Prism logs are about: it logs one request's lines together while the
// requests come one at a time, as a test sends them.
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
    // Prism logs the end of a request it could not route after its answer, so the probe counts as
    // logged only on that line.
    const id = request.slice(request.indexOf(k_settle_path) + k_settle_path.length);
    if (String(entry.msg).startsWith('Request terminated') && settles.delete(id))
      write(`settled ${id}`);
    return;
  }
  if (request)
    current_request = request;
  const message = String(entry.msg ?? '');
  if (entry.level === 'error' || entry.level === 'fatal') {
    // Each rule a request broke (answered from the description's 4xx, or by one of Prism's own
    // problem answers after "Request terminated with error"). The server repeats each broken
    // request rule the validator named already.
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
    write(`prism-clickup: settle ${id} failed: ${error.message}`);
    write(`settled ${id}`);
  });
}

async function main() {
  if (!source || !fs.existsSync(source))
    fail(`no description at ${source}`);
  const operations = await load_operations(source, folder);
  const pino = from_prism('pino');
  const { createLogger } = from_prism('@stoplight/prism-core');
  const { resetJSONSchemaGenerator } = from_prism('@stoplight/prism-http');
  const { createServer } = from_prism('@stoplight/prism-http-server');

  const log = new PassThrough();
  readline.createInterface({ input: log }).on('line', on_log);
  // The command line's logger: its "start" level and level names in place of numbers.
  const logger = createLogger('CLI', {
    customLevels: { start: pino.levels.values.info + 1 },
    level: 'info',
    formatters: { level: (level) => ({ level }) },
  }, log);
  // The description sets no x-json-schema-faker options, so the generator's defaults stand.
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
  // Port 0: the system picks a free port.
  base_url = String(await server.listen(0, '127.0.0.1')).replace(/\/$/, '');
  write(`${k_ready}${base_url}`);
}

const commands = readline.createInterface({ input: process.stdin });
commands.on('line', (line) => {
  const [command, id] = line.trim().split(/\s+/);
  if (command === 'settle' && id)
    settle(id);
});
// The test program went away, or is done.
commands.on('close', () => process.exit(0));
process.on('SIGTERM', () => process.exit(0));

main().catch((error) => fail(`Prism did not start: ${error.stack ?? error}`));
