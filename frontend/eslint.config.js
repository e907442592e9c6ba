// ESLint over the project's JavaScript: the page (with React's rules and the
// rules of hooks), its build scripts and tests, and the stand-in web
// application with its test driver. It runs from the repository's root, so
// the paths below are the root's:
//   npm run lint     (here; scripts/check.sh runs it)
//   frontend/node_modules/.bin/eslint -c frontend/eslint.config.js [files]
import js from '@eslint/js';
import react from 'eslint-plugin-react';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';

const page = ['frontend/src/**/*.{js,jsx}'];
const inBrowserToo = ['frontend/tests/**/*.mjs', 'tests/webapp/**/*.mjs'];

export default [
  { ignores: ['build/', 'dist/', '.deps/', '**/node_modules/', 'frontend/dist*/'] },
  js.configs.recommended,
  {
    // Node programs by default: build scripts, tests and this file.
    languageOptions: { globals: globals.node },
    // Arguments named with a leading underscore are there for their place.
    rules: { 'no-unused-vars': ['error', { argsIgnorePattern: '^_' }] },
  },
  {
    // The page, in the window's web view.
    files: page,
    ...react.configs.flat.recommended,
    languageOptions: { ...react.configs.flat.recommended.languageOptions, globals: globals.browser },
    settings: { react: { version: 'detect' } },
  },
  { files: page, ...react.configs.flat['jsx-runtime'] },
  // React 19 no longer checks propTypes, so the rule would ask for dead code.
  { files: page, rules: { 'react/prop-types': 'off' } },
  { files: page, ...reactHooks.configs.flat.recommended },
  {
    // Tests in Node whose functions also run in the browser (page.evaluate).
    files: inBrowserToo,
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    // The stand-in web application: a classic browser script.
    files: ['tools/devbackend/webapp/**/*.js'],
    languageOptions: { sourceType: 'script', globals: globals.browser },
  },
];
