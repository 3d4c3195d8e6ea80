// Checks that a theme stylesheet defines every variable of schemas/theme.schema.json.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const schema = JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'schemas', 'theme.schema.json'), 'utf8'));
const css = readFileSync(process.argv[2], 'utf8');
const missing = schema.required.filter((name) => !new RegExp(`${name}\\s*:`).test(css));
for (const name of missing) console.error(`missing ${name}`);
console.log(missing.length === 0 ? 'ok' : `${missing.length} variable(s) missing`);
process.exit(missing.length === 0 ? 0 : 1);
