// Reading and checking deck outlines; shared by the other scripts.
import { readFileSync } from 'node:fs';

export const SLIDE_TYPES = ['title', 'section', 'bullets', 'big-number', 'chart', 'image',
  'quote', 'two-column', 'closing'];

const REQUIRED = {
  bullets: ['bullets'], 'big-number': ['value'], chart: ['chart'], image: ['image'],
  quote: ['quote'], 'two-column': ['left', 'right'],
};

export function readOutline(path) {
  try {
    return JSON.parse(readFileSync(path, 'utf8'));
  } catch (error) {
    throw new Error(`${path}: ${error.message}`);
  }
}

// Every problem that would make the build fail or the deck wrong, as "where: what" texts.
export function outlineErrors(outline) {
  const errors = [];
  for (const key of ['title', 'message']) {
    if (typeof outline[key] !== 'string' || !outline[key].trim()) errors.push(`deck: ${key} is missing`);
  }
  if (!Array.isArray(outline.slides) || outline.slides.length === 0) {
    errors.push('deck: slides must be a non-empty list');
    return errors;
  }
  outline.slides.forEach((slide, index) => {
    const where = `slide ${index + 1}`;
    if (!SLIDE_TYPES.includes(slide.type)) errors.push(`${where}: unknown type ${slide.type}`);
    if (typeof slide.title !== 'string' || !slide.title.trim()) errors.push(`${where}: title is missing`);
    for (const field of REQUIRED[slide.type] ?? []) {
      if (slide[field] === undefined) errors.push(`${where}: ${slide.type} needs ${field}`);
    }
    if (slide.chart) {
      const { labels = [], series = [] } = slide.chart;
      for (const s of series) {
        if (!Array.isArray(s.values) || s.values.length !== labels.length) {
          errors.push(`${where}: series ${s.name} needs one value per label`);
        }
      }
    }
    if (slide.type === 'image' && !slide.alt && !slide.caption) errors.push(`${where}: image needs alt or caption`);
  });
  return errors;
}

export function argValue(args, name, fallback) {
  const at = args.indexOf(name);
  return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
}
