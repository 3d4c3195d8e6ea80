// Checks deck.json: node scripts/validate-outline.mjs deck.json
import { outlineErrors, readOutline } from './outline.mjs';

const path = process.argv[2];
if (!path) {
  console.error('usage: node scripts/validate-outline.mjs <deck.json>');
  process.exit(2);
}
const errors = outlineErrors(readOutline(path));
for (const error of errors) console.error(error);
console.log(errors.length === 0 ? `${path}: ok` : `${path}: ${errors.length} error(s)`);
process.exit(errors.length === 0 ? 0 : 1);
