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
// Prints "prism-slack: ready on http://127.0.0.1:PORT" once Prism listens; the output and the
// settle protocol are prism-serve.cjs's.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { from_prism, serve } = require('./prism-serve.cjs');

const k_methods = ['auth.test', 'conversations.list', 'conversations.history',
  'conversations.replies', 'users.info', 'users.list', 'chat.postMessage'];

function patched_description() {
  const source = path.join(__dirname, '..', 'fixtures', 'slack', 'slack_web_openapi_v2.json');
  const description = JSON.parse(fs.readFileSync(source, 'utf8'));
  const paths = {};
  for (const method of k_methods) {
    const item = description.paths[`/${method}`];
    if (!item)
      throw new Error(`the description has no /${method}`);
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

// Few enough operations to read at every start: nothing is cached.
async function load_operations() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrel-prism-slack-'));
  try {
    const document = path.join(folder, 'slack_web_openapi_v2.json');
    fs.writeFileSync(document, JSON.stringify(patched_description()));
    const { getHttpOperationsFromSpec } = from_prism('@stoplight/prism-http');
    return await getHttpOperationsFromSpec(document);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

serve('prism-slack', load_operations);
