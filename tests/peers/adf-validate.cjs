// Checks Atlassian documents against the ADF JSON schema of @atlaskit/adf-schema with ajv:
// node adf-validate.cjs <file holding a JSON array of documents>
// Prints one JSON array: for each document, the list of ajv's error texts (empty when valid).
'use strict';

const fs = require('node:fs');

let Ajv;
let schema;
try {
  Ajv = require('ajv');
  schema = require('@atlaskit/adf-schema/dist/json-schema/v1/full.json');
} catch (error) {
  process.stdout.write(`adf-validate: peers missing: ${error.message}\n`);
  process.exit(3);
}

// The schema is written for draft 4, whose keywords it uses only in the forms later drafts share;
// ajv 8 reads it once the draft 4 marker is gone.
const copy = { ...schema };
delete copy.$schema;
const validate = new Ajv({ strict: false, allErrors: true }).compile(copy);

const documents = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const results = documents.map((document) =>
  validate(document) ? [] : validate.errors.map((e) => `${e.instancePath} ${e.message}`));
process.stdout.write(`${JSON.stringify(results)}\n`);
