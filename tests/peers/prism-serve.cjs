// What the Prism mock servers of the tests share (prism-github.cjs, prism-jira.cjs,
// prism-clickup.cjs, prism-slack.cjs): Prism's own modules, a cache of the operations it reads
// from a description, and the server with its log and settle protocol.
//
// serve(name, load_operations) prints "NAME: ready on http://127.0.0.1:PORT" once Prism listens,
// then each line Prism logs; a line on which Prism reports that a request broke the description
// is printed as "violation: METHOD PATH: ..." instead, and a mocked answer that breaks it as
// "mock answer: ...". A line "settle N" on standard input is answered "settled N" once everything
// Prism logged for the requests before it has been printed. End of standard input (the test
// program went away) or SIGTERM stops Prism.
//
// With TAVREL_PRISM_PREPARE=1 in the environment the script only reads its description into the
// cache, prints "NAME: prepared" and ends (prism-prepare.cjs runs each so, once before the tests).
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { PassThrough } = require('node:stream');
const v8 = require('node:v8');

const k_settle_path = '/__tavrel_settle__/';
const k_methods = ['get', 'put', 'post', 'delete', 'options', 'head', 'patch', 'trace'];
// Only the cache is made: nothing is served, and a cache already made is not read back.
const k_prepare = process.env.TAVREL_PRISM_PREPARE === '1';

// Written once per version of a description and of its script; concurrent test programs each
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

// Files of other versions go once nothing can still be reading them (a day on).
function remove_stale(folder, prefix, current) {
  const day_ago = Date.now() - 24 * 3600 * 1000;
  for (const name of fs.readdirSync(folder)) {
    if (!name.startsWith(prefix) || name.startsWith(current))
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

// A schema marked nullable without a type is refused by Prism's validator, and Prism then lets
// every body through unchecked: such a schema becomes "the same, or null".
function make_nullable_explicit(node) {
  if (Array.isArray(node)) {
    node.forEach(make_nullable_explicit);
    return;
  }
  if (node === null || typeof node !== 'object')
    return;
  for (const [key, value] of Object.entries(node)) {
    // Examples are data, and extensions are not schemas.
    if (key === 'example' || key === 'examples' || key.startsWith('x-'))
      continue;
    make_nullable_explicit(value);
  }
  if (node.nullable === true && node.type === undefined) {
    const rest = { ...node };
    delete rest.nullable;
    for (const key of Object.keys(node))
      delete node[key];
    node.anyOf = [rest, { type: 'null' }];
  }
}

// The operations Prism reads from a patched description, kept in `folder` under a name made of
// `base` (which names the versions they come from) so later starts read them back in a second.
async function cached_operations(folder, base, prefix, patched_description) {
  const stem = path.join(folder, base);
  const cache = `${stem}.operations.v8`;
  if (fs.existsSync(cache))
    return k_prepare ? [] : v8.deserialize(fs.readFileSync(cache));
  const { getHttpOperationsFromSpec } = from_prism('@stoplight/prism-http');
  fs.mkdirSync(folder, { recursive: true });
  const document = `${stem}.json`;
  if (!fs.existsSync(document))
    write_once(document, () => JSON.stringify(patched_description()));
  const operations = await getHttpOperationsFromSpec(document);
  write_once(cache, () => v8.serialize(operations));
  remove_stale(folder, prefix, base);
  return operations;
}

// The folder the operations are cached in: the script's argument at `index` (the first by
// default), else one per user (what is read back from it is trusted).
function cache_folder(index = 2) {
  return process.argv[index] ?? path.join(os.tmpdir(), `tavrel-prism-${os.userInfo().uid}`);
}

// The version of Prism's HTTP module, which cached operations depend on.
function prism_version() {
  return from_prism('@stoplight/prism-http/package.json').version;
}

function serve(name, load_operations, folder = cache_folder()) {
  if (k_prepare) {
    load_operations(folder).then(() => process.stdout.write(`${name}: prepared\n`), (error) => {
      process.stdout.write(`${name}: cannot read the description: ${error.stack ?? error}\n`);
      process.exitCode = 1;
    });
    return;
  }
  const ready = `${name}: ready on `;
  let base_url = null;
  const settles = new Set();
  // The request the lines Prism logs are about: it logs one request's lines together while the
  // requests come one at a time, as a test sends them.
  let current_request = '';

  const write = (line) => process.stdout.write(`${line}\n`);
  const fail = (text) => {
    write(`${name}: ${text}`);
    process.exit(1);
  };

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
      // Prism logs the end of a request it could not route after its answer, so the probe counts
      // as logged only on that line.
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
      write(`${name}: settle ${id} failed: ${error.message}`);
      write(`settled ${id}`);
    });
  }

  async function main() {
    const operations = await load_operations(folder);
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
    // The descriptions set no x-json-schema-faker options, so the generator's defaults stand.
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
    write(`${ready}${base_url}`);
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
}

module.exports = {
  k_methods, cache_folder, cached_operations, from_prism, make_nullable_explicit, prism_version,
  serve, write_once,
};
