// Serves GitHub's REST description on loopback with Prism's mock server, which checks every
// request against it: node prism-github.cjs [folder for the patched description]
//
// Prism runs as `prism mock` does (request and response validation; a request that breaks the
// description is answered with its 4xx), inside this script: the command line spends some ten
// seconds reading the description at every start and each test process starts its own, so the
// operations Prism reads from it are kept beside the patched description and read back in a
// second. Not with --errors: in mock mode that only turns a mocked answer that breaks the
// description into a 500, and GitHub's own examples break it for common operations (a repository
// without "language", a pull request's team without "type"); such an answer goes out as it is
// and is printed as "mock answer: ...".
//
// Prints "prism-github: ready on http://127.0.0.1:PORT" once Prism listens; the output and the
// settle protocol are prism-serve.cjs's.
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');

const { k_methods, cached_operations, make_nullable_explicit, prism_version, serve } =
  require('./prism-serve.cjs');

// Adds GitHub's own media type beside application/json, so Prism answers the Accept header a
// GitHub client sends and takes the bodies it posts.
function add_github_media_type(content) {
  if (content && content['application/json'] && !content['application/vnd.github+json'])
    content['application/vnd.github+json'] = content['application/json'];
}

// Some examples name a shared example as their value, which makes the mocked body that example
// object ({"value": {...}}) in place of the value it holds.
function unwrap_referenced_examples(description) {
  const shared = description.components?.examples ?? {};
  const visit = (node) => {
    if (node === null || typeof node !== 'object')
      return;
    const examples = node.examples;
    if (examples && typeof examples === 'object' && !Array.isArray(examples)) {
      for (const example of Object.values(examples)) {
        const ref = example?.value?.$ref;
        const name = typeof ref === 'string' && ref.startsWith('#/components/examples/')
          ? ref.slice('#/components/examples/'.length) : null;
        if (name !== null && shared[name] && 'value' in shared[name])
          example.value = shared[name].value;
      }
    }
    for (const value of Object.values(node))
      visit(value);
  };
  visit(description.paths);
  visit(description.components?.responses);
}

function patched_description(source) {
  const description = JSON.parse(fs.readFileSync(source, 'utf8'));
  for (const item of Object.values(description.paths ?? {})) {
    for (const method of k_methods) {
      const operation = item[method];
      if (!operation)
        continue;
      add_github_media_type(operation.requestBody?.content);
      for (const response of Object.values(operation.responses ?? {}))
        add_github_media_type(response.content);
    }
  }
  for (const body of Object.values(description.components?.requestBodies ?? {}))
    add_github_media_type(body.content);
  for (const response of Object.values(description.components?.responses ?? {}))
    add_github_media_type(response.content);
  make_nullable_explicit(description.paths);
  make_nullable_explicit(description.components);
  unwrap_referenced_examples(description);
  return description;
}

async function load_operations(folder) {
  const source = require.resolve('@octokit/openapi/generated/api.github.com.json');
  const version = require('@octokit/openapi/package.json').version;
  const key = crypto.createHash('sha256').update(fs.readFileSync(__filename))
    .update(fs.readFileSync(require.resolve('./prism-serve.cjs'))).update(version)
    .update(prism_version()).digest('hex').slice(0, 12);
  return cached_operations(folder, `api.github.com-${version}-${key}`, 'api.github.com-',
    () => patched_description(source));
}

serve('prism-github', load_operations);
