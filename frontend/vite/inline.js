// The single-file build: the page's script and style sheet go into
// index.html itself, and every other file (the font, the loading picture) is
// already a data: address (assetsInlineLimit), so nothing is left to fetch.
// The Windows window loads this one text, which must stay under 2 MB.
export const SINGLE_FILE_LIMIT = 2 * 1024 * 1024;

// Text that the HTML parser must not read as the end of the element.
const escapeScript = (code) => code.replace(/<(\/script|!--)/gi, '<\\$1');
const escapeStyle = (css) => css.replace(/<\/style/gi, '<\\/style');

export default function inline() {
  return {
    name: 'tolvar-inline',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const html = bundle['index.html'];
      let text = html.source;
      for (const [name, file] of Object.entries(bundle)) {
        if (file.type === 'chunk') {
          const tag = new RegExp(`<script type="module"[^>]*src="/${name}"[^>]*></script>`);
          if (!tag.test(text)) this.error(`index.html does not load ${name}`);
          text = text.replace(tag, () => `<script type="module">${escapeScript(file.code)}</script>`);
          delete bundle[name];
        } else if (name.endsWith('.css')) {
          const tag = new RegExp(`<link rel="stylesheet"[^>]*href="/${name}"[^>]*>`);
          if (!tag.test(text)) this.error(`index.html does not load ${name}`);
          text = text.replace(tag, () => `<style>${escapeStyle(String(file.source))}</style>`);
          delete bundle[name];
        }
      }
      const left = Object.keys(bundle).filter((name) => name !== 'index.html');
      if (left.length) this.error(`not inlined: ${left.join(', ')}`);
      const size = Buffer.byteLength(text);
      if (size > SINGLE_FILE_LIMIT) this.error(`index.html is ${size} bytes, over ${SINGLE_FILE_LIMIT}`);
      html.source = text;
    },
  };
}
