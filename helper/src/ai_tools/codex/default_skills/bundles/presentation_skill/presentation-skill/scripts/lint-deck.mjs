// Warns about crowded slides: node scripts/lint-deck.mjs deck.json
import { readOutline } from './outline.mjs';

const MAX_WORDS = 40;
const MAX_BULLETS = 5;
const MAX_TITLE_WORDS = 14;

const words = (text) => (text ?? '').split(/\s+/).filter(Boolean).length;

const outline = readOutline(process.argv[2]);
let warnings = 0;
outline.slides.forEach((slide, index) => {
  const warn = (text) => { warnings += 1; console.log(`slide ${index + 1}: ${text}`); };
  const body = [slide.subtitle, slide.caption, slide.quote, ...(slide.bullets ?? []),
    ...(slide.left ?? []), ...(slide.right ?? [])].join(' ');
  if (words(body) > MAX_WORDS) warn(`${words(body)} words of body text; move some into notes`);
  if ((slide.bullets ?? []).length > MAX_BULLETS) warn('more than five bullets; split the slide');
  if (words(slide.title) > MAX_TITLE_WORDS) warn('long title; say the message in fewer words');
  if (!['title', 'section', 'closing'].includes(slide.type) && !/\s/.test(slide.title.trim())) {
    warn('the title is a topic word; write the message as a sentence');
  }
  if (slide.type === 'chart' && !slide.source) warn('chart without a source line');
});
console.log(warnings === 0 ? 'no warnings' : `${warnings} warning(s)`);
