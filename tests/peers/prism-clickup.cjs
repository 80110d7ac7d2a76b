// Serves ClickUp's API v2 description on loopback with Prism's mock server, which checks every
// request against it: node prism-clickup.cjs DESCRIPTION [folder for the patched description]
//
// The description is read where it lies (it is ClickUp's own document and is not shipped with
// the tree). The operations Prism reads from it are kept beside the patched copy so that later
// starts take a second.
//
// Prints "prism-clickup: ready on http://127.0.0.1:PORT" once Prism listens; the output and the
// settle protocol are prism-serve.cjs's.
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');

const { cache_folder, cached_operations, prism_version, serve } = require('./prism-serve.cjs');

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

const source = process.argv[2];

async function load_operations(folder) {
  if (!source || !fs.existsSync(source))
    throw new Error(`no description at ${source}`);
  const key = crypto.createHash('sha256').update(fs.readFileSync(__filename))
    .update(fs.readFileSync(require.resolve('./prism-serve.cjs'))).update(fs.readFileSync(source))
    .update(prism_version()).digest('hex').slice(0, 12);
  return cached_operations(folder, `api.clickup.com-${key}`, 'api.clickup.com-',
    () => patched_description(source));
}

serve('prism-clickup', load_operations, cache_folder(3));
