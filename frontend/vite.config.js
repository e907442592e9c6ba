// Two builds of the same page (scripts/build.mjs runs both):
//   default        index.html + assets/ with fixed names (files.cmake lists them)
//   mode "single"  one index.html with everything inlined
import { defineConfig } from 'vite';
import icons from './vite/icons.js';
import inline from './vite/inline.js';

// The glyphs of the title bar's buttons, by the icon package's style folder.
export const ICONS = { 'window-minimize': 'solid', 'window-restore': 'regular', expand: 'solid', xmark: 'solid' };

export default defineConfig(({ mode }) => {
  const single = mode === 'single';
  return {
    base: '/',
    logLevel: 'warn',
    esbuild: { jsx: 'automatic', legalComments: 'eof' },
    plugins: [icons(ICONS), ...(single ? [inline()] : [])],
    build: {
      target: 'es2020',
      modulePreload: false,
      reportCompressedSize: false,
      emptyOutDir: true,
      assetsInlineLimit: single ? () => true : 0,
      cssCodeSplit: false,
      rollupOptions: {
        output: {
          entryFileNames: 'assets/index.js',
          chunkFileNames: 'assets/[name].js',
          // One style sheet (cssCodeSplit off), named after the page.
          assetFileNames: ({ names }) => (names[0]?.endsWith('.css') ? 'assets/index.css' : 'assets/[name][extname]'),
        },
      },
    },
  };
});
