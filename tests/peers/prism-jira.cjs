// Serves Jira Cloud's platform (REST v3) and agile (Jira Software) descriptions on loopback with
// Prism's mock server, which checks every request against them:
// node prism-jira.cjs [folder for the patched descriptions]
//
// The descriptions are the copies in tests/fixtures/jira/openapi. Every path is served under the
// prefix /acme.atlassian.net: a site URL holds the Cloud host suffix, so the client under test,
// pointed at http://127.0.0.1:PORT/acme.atlassian.net, speaks to it as to Jira Cloud. Only the
// operations the client uses are kept, which makes Prism's reading of the descriptions fast.
//
// Patches, each for a fault of the description against what Jira Cloud does and documents:
// - examples written as JSON text are the values they spell (Prism would send a JSON string);
//   an array answer's example given as one element becomes a list of that element; a number
//   where the example's own schema has a text (attachment ids, epoch milliseconds for a
//   date-time) becomes that text, as Jira sends it, also in the members of an issue's fields
//   the client reads (a free map in the description);
// - the agile API takes the Basic API-token authentication of the platform API, and a sprint
//   listing's `state` is a text ("active", "closed,future"), not an object;
// - an attachment upload is a form with one file field named "file".
// And one for the mock itself: it answers every page of a sprint listing with the same example,
// which is marked the last page so a walk through the pages ends.
//
// With TAVREL_PRISM_EXAMPLES=as-written in the environment the numbers of the examples stay
// numbers where their schema has a text: the answers hold what Jira's own description shows,
// for tests of a client that must read them as they are written.
//
// Prints "prism-jira: ready on http://127.0.0.1:PORT" once Prism listens; the output and the
// settle protocol are prism-serve.cjs's.
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const { k_methods, cached_operations, make_nullable_explicit, prism_version, serve } =
  require('./prism-serve.cjs');

const k_prefix = '/acme.atlassian.net';
const k_as_written = process.env.TAVREL_PRISM_EXAMPLES === 'as-written';
const k_fixtures = path.join(__dirname, '..', 'fixtures', 'jira', 'openapi');
const k_platform = path.join(k_fixtures, 'jira-platform-openapi-v3.json');
const k_software = path.join(k_fixtures, 'jira-software-openapi-v3.json');

const k_platform_paths = [
  '/rest/api/3/myself',
  '/rest/api/3/search/jql',
  '/rest/api/3/issue',
  '/rest/api/3/issue/{issueIdOrKey}',
  '/rest/api/3/issue/{issueIdOrKey}/transitions',
  '/rest/api/3/issue/{issueIdOrKey}/comment',
  '/rest/api/3/issue/{issueIdOrKey}/attachments',
  '/rest/api/3/issueLink',
  '/rest/api/3/project/{projectIdOrKey}/statuses',
  '/rest/api/3/attachment/{id}',
  '/rest/api/3/attachment/content/{id}',
  '/rest/api/3/user/assignable/search',
  '/rest/api/3/user/search',
];
const k_software_paths = [
  '/rest/agile/1.0/board/{boardId}/sprint',
  '/rest/agile/1.0/sprint/{sprintId}/issue',
];

function resolved(description, node) {
  let at = node;
  while (at && typeof at.$ref === 'string' && at.$ref.startsWith('#/')) {
    at = at.$ref.slice(2).split('/').reduce((n, key) => n?.[key], description);
  }
  return at;
}

// What Jira sends for the members of an issue's fields that the client reads and the
// description leaves untyped (the fields are a free map there).
const k_date_time = { type: 'string', format: 'date-time' };
const k_issue_fields = {
  attachment: { type: 'array', items: { $ref: '#/components/schemas/Attachment' } },
  created: k_date_time,
  updated: k_date_time,
};

// The schema of one member of an object schema, looked for through allOf too.
function member_schema(description, schema, key) {
  const at = resolved(description, schema);
  if (!at || typeof at !== 'object')
    return undefined;
  if (at.properties?.[key])
    return at.properties[key];
  for (const part of at.allOf ?? []) {
    const found = member_schema(description, part, key);
    if (found)
      return found;
  }
  return undefined;
}

function conform(description, example, schema) {
  let at = resolved(description, schema);
  if (at?.allOf?.length === 1 && !at.type)
    at = resolved(description, at.allOf[0]);
  if (!at || typeof at !== 'object')
    return example;
  if (typeof example === 'number' && at.type === 'string' && !k_as_written)
    return at.format === 'date-time' ? new Date(example).toISOString() : String(example);
  if (Array.isArray(example))
    return example.map((item) => conform(description, item, at.items));
  if (example !== null && typeof example === 'object') {
    for (const [key, value] of Object.entries(example)) {
      const member = member_schema(description, at, key) ??
        (at.additionalProperties !== undefined ? k_issue_fields[key] : undefined);
      example[key] = conform(description, value, member);
    }
  }
  return example;
}

function fix_examples(description, responses) {
  for (const response of Object.values(responses ?? {})) {
    for (const media of Object.values(response.content ?? {})) {
      if (typeof media.example === 'string') {
        try {
          media.example = JSON.parse(media.example);
        } catch {
          // A text that is no JSON is an example of text.
        }
      }
      const schema = resolved(description, media.schema);
      if (schema?.type === 'array' && media.example !== undefined && !Array.isArray(media.example))
        media.example = [media.example];
      if (media.example !== undefined)
        media.example = conform(description, media.example, media.schema);
    }
  }
}

function operations_of(description) {
  const out = [];
  for (const item of Object.values(description.paths)) {
    for (const method of k_methods) {
      if (item[method])
        out.push([method, item[method]]);
    }
  }
  return out;
}

function patched(source, kept, patch) {
  const description = JSON.parse(fs.readFileSync(source, 'utf8'));
  const paths = {};
  for (const key of kept)
    paths[`${k_prefix}${key}`] = description.paths[key];
  description.paths = paths;
  for (const [, operation] of operations_of(description))
    fix_examples(description, operation.responses);
  patch(description);
  make_nullable_explicit(description.paths);
  make_nullable_explicit(description.components);
  return description;
}

function patch_platform(description) {
  const upload = description.paths[`${k_prefix}/rest/api/3/issue/{issueIdOrKey}/attachments`].post;
  upload.requestBody.content['multipart/form-data'].schema = {
    type: 'object',
    required: ['file'],
    properties: { file: { type: 'string', format: 'binary' } },
  };
}

function patch_software(description) {
  for (const [, operation] of operations_of(description))
    operation.security = [{ basicAuth: [] }, ...(operation.security ?? [])];
  description.components.securitySchemes ??= {};
  description.components.securitySchemes.basicAuth = { type: 'http', scheme: 'basic' };
  const listing = description.paths[`${k_prefix}/rest/agile/1.0/board/{boardId}/sprint`].get;
  for (const parameter of listing.parameters) {
    if (parameter.name === 'state')
      parameter.schema = { type: 'string' };
  }
  const page = listing.responses['200'].content['application/json'];
  page.example = { ...page.example, isLast: true };
}

async function load_operations(folder) {
  const key = crypto.createHash('sha256').update(fs.readFileSync(__filename))
    .update(fs.readFileSync(require.resolve('./prism-serve.cjs')))
    .update(fs.readFileSync(k_platform)).update(fs.readFileSync(k_software)).update(prism_version())
    .update(k_as_written ? 'as-written' : 'conformed').digest('hex').slice(0, 12);
  const platform = await cached_operations(folder, `jira-platform-${key}`, 'jira-platform-',
    () => patched(k_platform, k_platform_paths, patch_platform));
  const software = await cached_operations(folder, `jira-software-${key}`, 'jira-software-',
    () => patched(k_software, k_software_paths, patch_software));
  return [...platform, ...software];
}

serve('prism-jira', load_operations);
