// Parses, validates and runs GraphQL documents against fireflies-schema.graphql with the
// reference implementation: node graphql-check.mjs cases.json
//
// The file holds a list of {"name", "query", "variables"}; one JSON line is printed per case:
// {"name", "errors": [texts]} with the syntax, validation and variable errors found (none for a
// document the schema takes with those variables). Every field resolves to null.
import { readFileSync } from 'node:fs';

const { buildSchema, execute, parse, validate } =
  await import(new URL('../../peers/node_modules/graphql/index.mjs', import.meta.url));

const schema = buildSchema(readFileSync(new URL('fireflies-schema.graphql', import.meta.url), 'utf8'));
const cases = JSON.parse(readFileSync(process.argv[2], 'utf8'));
for (const { name, query, variables } of cases) {
  let errors = [];
  try {
    const document = parse(query);
    errors = validate(schema, document).map((error) => error.message);
    if (errors.length === 0) {
      const result = await execute({ schema, document, variableValues: variables, rootValue: {} });
      errors = (result.errors ?? []).map((error) => error.message);
    }
  } catch (error) {
    errors = [error.message];
  }
  process.stdout.write(JSON.stringify({ name, errors }) + '\n');
}
