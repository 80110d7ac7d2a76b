// Reads every API description the Prism scripts cache into that cache, one after another, before
// the test programs start their own Prisms: on a fresh machine each program would otherwise read
// GitHub's description itself, all at once, each slowed by the others. The tests run this once
// per run (a ctest fixture); a description already read is read back in a moment.
//   node prism-prepare.cjs [folder for the cache]
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

// ClickUp's description carries no licence, so it stays where the shared API folder keeps it:
// beside the tree, or beside a folder above it (as tests/support/prism.hpp finds it).
function clickup_description() {
  for (let folder = path.resolve(__dirname, '..', '..'); ; folder = path.dirname(folder)) {
    const candidate = path.join(path.dirname(folder), 'shared', 'apis', 'clickup',
      'clickup-api-v2-reference.json');
    if (fs.existsSync(candidate))
      return candidate;
    if (folder === path.dirname(folder))
      return null;
  }
}

const folder = process.argv[2] ? [process.argv[2]] : [];
const clickup = clickup_description();
const runs = [
  { script: 'prism-github.cjs', arguments: folder },
  { script: 'prism-jira.cjs', arguments: folder },
  { script: 'prism-jira.cjs', arguments: folder, environment: { TAVREL_PRISM_EXAMPLES: 'as-written' } },
  ...(clickup ? [{ script: 'prism-clickup.cjs', arguments: [clickup, ...folder] }] : []),
];

let failed = false;
for (const run of runs) {
  const started = Date.now();
  const result = spawnSync(process.execPath, [path.join(__dirname, run.script), ...run.arguments], {
    env: { ...process.env, ...run.environment, TAVREL_PRISM_PREPARE: '1' },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  const label = `${run.script}${run.environment ? ' (examples as written)' : ''}`;
  if (result.status !== 0) {
    console.log(`prism-prepare: ${label} failed after ${seconds} s` +
      (result.error ? `: ${result.error.message}` : ''));
    failed = true;
  } else {
    console.log(`prism-prepare: ${label} in ${seconds} s`);
  }
}
process.exit(failed ? 1 : 0);
