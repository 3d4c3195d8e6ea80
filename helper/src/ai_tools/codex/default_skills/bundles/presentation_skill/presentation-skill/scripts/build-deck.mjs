// Builds an HTML deck: node scripts/build-deck.mjs deck.json [--theme FILE.css] [--out deck.html]
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { argValue, outlineErrors, readOutline } from './outline.mjs';
import { escape, renderSlide } from './render-slide.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const templates = join(here, '..', 'templates');
const args = process.argv.slice(2);
const input = args[0];
if (!input) {
  console.error('usage: node scripts/build-deck.mjs <deck.json> [--theme file.css] [--out deck.html]');
  process.exit(2);
}
const outline = readOutline(input);
const errors = outlineErrors(outline);
if (errors.length) {
  errors.forEach((error) => console.error(error));
  process.exit(1);
}
const theme = readFileSync(argValue(args, '--theme', join(templates, 'theme-clean.css')), 'utf8');
const out = argValue(args, '--out', 'deck.html');
const fill = {
  language: escape(outline.language ?? 'en'),
  title: escape(outline.title),
  theme,
  base: readFileSync(join(templates, 'base.css'), 'utf8'),
  slides: outline.slides.map((slide) => renderSlide(slide, dirname(input))).join('\n'),
  navigation: readFileSync(join(templates, 'navigation.js'), 'utf8'),
};
const html = readFileSync(join(templates, 'deck.html'), 'utf8')
  .replace(/\{\{(\w+)\}\}/g, (_, name) => fill[name] ?? '');
writeFileSync(out, html);
console.log(`${out}: ${outline.slides.length} slides`);
