// HTML for one slide of an outline.
import { readFileSync } from 'node:fs';
import { extname, resolve } from 'node:path';

const MIME = { '.png': 'image/png', '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg', '.svg': 'image/svg+xml', '.webp': 'image/webp' };

export const escape = (text) => String(text ?? '').replace(/[&<>"']/g,
  (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

function imageSource(src, baseDir) {
  if (/^https?:\/\//.test(src)) return src;
  const path = resolve(baseDir, src);
  return `data:${MIME[extname(path).toLowerCase()] ?? 'application/octet-stream'};base64,${readFileSync(path).toString('base64')}`;
}

function chart({ labels, series, highlight }) {
  const values = series[0].values;
  const top = Math.max(...values, 0) || 1;
  const bars = values.map((value, i) => `<div style="flex:1"><div class="bar${i === highlight ? ' highlight' : ''}" style="height:${Math.round((value / top) * 360)}px"><span>${escape(value)}</span></div><div class="label">${escape(labels[i])}</div></div>`);
  return `<div class="chart">${bars.join('')}</div><p class="caption">${escape(series[0].name)}</p>`;
}

const list = (items) => `<ul>${(items ?? []).map((item) => `<li>${escape(item)}</li>`).join('')}</ul>`;

export function renderSlide(slide, baseDir) {
  let body = '';
  switch (slide.type) {
    case 'title': case 'closing': case 'section':
      body = slide.subtitle ? `<p>${escape(slide.subtitle)}</p>` : ''; break;
    case 'bullets': body = list(slide.bullets); break;
    case 'big-number': body = `<p class="big">${escape(slide.value)}</p><p class="caption">${escape(slide.caption)}</p>`; break;
    case 'chart': body = chart(slide.chart); break;
    case 'image': body = `<img src="${escape(imageSource(slide.image, baseDir))}" alt="${escape(slide.alt ?? slide.caption)}"><p class="caption">${escape(slide.caption)}</p>`; break;
    case 'quote': body = `<blockquote>${escape(slide.quote)}</blockquote><p class="caption">${escape(slide.attribution)}</p>`; break;
    case 'two-column': body = `<div class="columns">${list(slide.left)}${list(slide.right)}</div>`; break;
    default: throw new Error(`unknown slide type ${slide.type}`);
  }
  const source = slide.source ? `<p class="source">${escape(slide.source)}</p>` : '';
  return `<section class="slide ${slide.type}"><h1>${escape(slide.title)}</h1>${body}${source}</section>`;
}
