// Node's own form serialiser on the cases of a JSON file: node form-encode.mjs cases.json
//
// The file holds a list of cases, each a list of [name, value] pairs; one line is printed per
// case: new URLSearchParams(pairs).toString().
import { readFileSync } from 'node:fs';

const cases = JSON.parse(readFileSync(process.argv[2], 'utf8'));
for (const pairs of cases)
  process.stdout.write(new URLSearchParams(pairs).toString() + '\n');
