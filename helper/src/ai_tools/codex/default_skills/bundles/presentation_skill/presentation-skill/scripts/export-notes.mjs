// Speaker notes as Markdown: node scripts/export-notes.mjs deck.json [--out notes.md]
import { writeFileSync } from 'node:fs';
import { argValue, readOutline } from './outline.mjs';

const args = process.argv.slice(2);
const outline = readOutline(args[0]);
const lines = [`# ${outline.title}`, '', `Message: ${outline.message}`, ''];
outline.slides.forEach((slide, index) => {
  lines.push(`## ${index + 1}. ${slide.title}`, '', slide.notes?.trim() || '(no notes)', '');
});
const out = argValue(args, '--out', 'notes.md');
writeFileSync(out, lines.join('\n'));
console.log(out);
