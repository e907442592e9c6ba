// The icon font's style sheet cut down to what the page shows: the base
// rules of the styles, the @font-face rules of the brands, regular and solid
// faces, and the rules of the named icons. The whole sheet is over 100 KB;
// this is about 2 KB. Import it as "virtual:fontawesome.css".
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const ID = 'virtual:fontawesome.css';
const SHEETS = ['fontawesome.css', 'brands.css', 'regular.css', 'solid.css'];
// Classes that pick a style rather than a glyph.
const STYLES = ['fa', 'fas', 'far', 'fab', 'fa-solid', 'fa-regular', 'fa-brands', 'fa-classic'];

// Splits CSS text into its top-level items: at-rules without a block
// ("@import …;"), and rules or at-rules with their block. Comments go.
export function topLevel(css) {
  const items = [];
  let start = 0;
  let depth = 0;
  let quote = null;
  for (let i = 0; i < css.length; i++) {
    const c = css[i];
    if (quote) {
      if (c === '\\') i++;
      else if (c === quote) quote = null;
    } else if (c === '"' || c === "'") {
      quote = c;
    } else if (c === '/' && css[i + 1] === '*') {
      const close = css.indexOf('*/', i + 2);
      const stop = close < 0 ? css.length : close + 2;
      css = css.slice(0, i) + ' '.repeat(stop - i) + css.slice(stop);
      i = stop - 1;
    } else if (c === '{') {
      depth++;
    } else if (c === '}' || (c === ';' && depth === 0)) {
      if (c === '}') depth--;
      if (depth === 0) {
        items.push(css.slice(start, i + 1).trim());
        start = i + 1;
      }
    }
  }
  return items.filter(Boolean);
}

// Splits a selector list at the commas outside parentheses.
function selectors(list) {
  const out = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < list.length; i++) {
    if (list[i] === '(') depth++;
    else if (list[i] === ')') depth--;
    else if (list[i] === ',' && depth === 0) {
      out.push(list.slice(start, i).trim());
      start = i + 1;
    }
  }
  out.push(list.slice(start).trim());
  return out;
}

// A selector stays when every class in it is a style class or a kept icon
// (so ".fa-solid" and ":is(.fas, .far)::before" stay, ".fa-spin" goes), or
// when it is the document root (the custom properties).
function keeps(selector, icons) {
  if (/^(:root|:host)$/.test(selector)) return true;
  const classes = [...selector.matchAll(/\.([\w-]+)/g)].map((m) => m[1]);
  return classes.length > 0 && classes.every((c) => STYLES.includes(c) || icons.has(c));
}

export function subset(css, iconNames) {
  const icons = new Set(iconNames.map((n) => `fa-${n}`));
  const out = [];
  for (const item of topLevel(css)) {
    if (item.startsWith('@font-face')) {
      out.push(item);
      continue;
    }
    if (item.startsWith('@supports')) {
      // The fallback of the base rule for browsers without alternative text.
      const open = item.indexOf('{');
      const inner = subset(item.slice(open + 1, item.lastIndexOf('}')), iconNames);
      if (inner) out.push(`${item.slice(0, open).trim()} {\n${inner}\n}`);
      continue;
    }
    if (item.startsWith('@')) continue; // animations and motion preferences: unused
    const open = item.indexOf('{');
    const kept = selectors(item.slice(0, open)).filter((s) => keeps(s, icons));
    if (kept.length) out.push(`${kept.join(',\n')} ${item.slice(open)}`);
  }
  return out.join('\n');
}

export default function fontawesome({ icons }) {
  const require = createRequire(import.meta.url);
  const dir = path.join(path.dirname(require.resolve('@fortawesome/fontawesome-free/package.json')), 'css');
  // A name inside the package's css folder, so that the sheet's relative
  // font addresses ("../webfonts/…") resolve as they do in the package.
  const resolved = path.join(dir, 'tolvar-subset.css');
  return {
    name: 'tolvar-fontawesome',
    resolveId(id) {
      return id === ID ? resolved : null;
    },
    load(id) {
      if (id !== resolved) return null;
      const css = SHEETS.map((name) => readFileSync(path.join(dir, name), 'utf8')).join('\n');
      const licence = css.match(/\/\*![\s\S]*?\*\//);
      return `${licence ? licence[0] : ''}\n${subset(css, icons)}`;
    },
  };
}
