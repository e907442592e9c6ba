// The title bar's glyphs as inline SVG, taken at build time from the SVG
// files of the icon package (the same drawings as its font's glyphs): the
// page carries a few hundred bytes of paths instead of the font faces.
// Import "virtual:icons": {<name>: {viewBox, path}} for each name given.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const ID = 'virtual:icons';
const RESOLVED = `\0${ID}`;

// The view box and the path of one of the package's SVG files; the
// package's files are each one path drawn in currentColor.
export function drawing(svg, name) {
  const viewBox = svg.match(/<svg[^>]*\sviewBox="([^"]+)"/)?.[1];
  const paths = [...svg.matchAll(/<path[^>]*\sd="([^"]+)"/g)].map((m) => m[1]);
  if (!viewBox || paths.length !== 1) throw new Error(`icon ${name}: expected a view box and one path`);
  return { viewBox, path: paths[0] };
}

// icons: {<name>: <style folder>}, e.g. {xmark: 'solid'}.
export default function icons(wanted) {
  const require = createRequire(import.meta.url);
  const root = path.dirname(require.resolve('@fortawesome/fontawesome-free/package.json'));
  return {
    name: 'tolvar-icons',
    resolveId(id) {
      return id === ID ? RESOLVED : null;
    },
    load(id) {
      if (id !== RESOLVED) return null;
      let licence = '';
      const table = {};
      for (const [name, style] of Object.entries(wanted)) {
        const file = path.join(root, 'svgs', style, `${name}.svg`);
        this.addWatchFile(file);
        const svg = readFileSync(file, 'utf8');
        licence ||= svg.match(/<!--!([\s\S]*?)-->/)?.[1].trim() ?? '';
        table[name] = drawing(svg, name);
      }
      return `/*! ${licence.replaceAll('*/', '* /')} */\nexport default ${JSON.stringify(table)};\n`;
    },
  };
}
