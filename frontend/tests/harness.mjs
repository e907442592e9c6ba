// The browser harness of the page's tests and of the stand-in web
// application's (tests/webapp/render.mjs, which uses `launch`): the built
// page served over HTTP on an ephemeral port, a stand-in web application on
// another origin, headless Chromium, and a `window.native` stub that records
// the page's calls.
import { once } from 'node:events';
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
// The builds to test: CMake passes its build tree's; by hand, frontend/dist*.
export const DIST = process.env.TOLVAR_PAGE_DIST ?? path.join(here, '../dist');
export const DIST_SINGLE = process.env.TOLVAR_PAGE_DIST_SINGLE ?? path.join(here, '../dist-single');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.gif': 'image/gif',
  '.svg': 'image/svg+xml',
};

async function listen(handler) {
  const server = http.createServer(handler);
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  server.origin = `http://127.0.0.1:${server.address().port}`;
  const close = server.close.bind(server);
  server.close = () => {
    server.closeAllConnections();
    return new Promise((resolve) => close(resolve));
  };
  return server;
}

// Serves the files under `root` ("/" is index.html) and logs each answer's
// path and body size in `served`.
export async function servePage(root) {
  if (!existsSync(path.join(root, 'index.html'))) {
    throw new Error(`no page in ${root}: build it first (npm run build), or name it in TOLVAR_PAGE_DIST(_SINGLE)`);
  }
  const served = [];
  const server = await listen(async (req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(root, name === '/' ? 'index.html' : name);
    let body;
    if (file.startsWith(root + path.sep)) body = await readFile(file).catch(() => null);
    if (!body) {
      res.writeHead(404).end();
      return;
    }
    served.push({ path: name, bytes: body.length });
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    res.end(body);
  });
  server.served = served;
  return server;
}

const LOGO = '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="19"><rect width="40" height="19" fill="#3d9bff"/></svg>';

// The stand-in web application. Its pages answer at once unless `hold()` was
// called: they then wait for `release()`. `status` sets the pages' HTTP
// status; `logo: false` makes /logo.svg a 404.
export async function serveApp({ logo = true } = {}) {
  const waiting = [];
  let held = false;
  const server = await listen((req, res) => {
    server.requests.push(req.url);
    if (req.url === '/logo.svg') {
      if (logo) res.writeHead(200, { 'Content-Type': TYPES['.svg'] }).end(LOGO);
      else res.writeHead(404).end();
      return;
    }
    const answer = () => res.writeHead(server.status, { 'Content-Type': TYPES['.html'] }).end('<p>application</p>');
    if (held) waiting.push(answer);
    else answer();
  });
  server.requests = [];
  server.status = 200;
  server.hold = () => {
    held = true;
  };
  server.release = () => {
    held = false;
    waiting.splice(0).forEach((answer) => answer());
  };
  return server;
}

// A port on which nothing listens.
export async function closedPort() {
  const server = await listen(() => {});
  const { port } = server.address();
  await server.close();
  return port;
}

export function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run'],
  });
}

// The window's bridge as the page sees it, in the top frame only. `mode`:
//   answer  Data resolves with `data` at once
//   hold    Data waits until the test calls window.__answer(data) or __fail()
//   reject  Data rejects
//   missing no window.native at all
// Every call is recorded, in order, in window.__calls.
function installNative({ mode, data }) {
  if (window !== window.top) return;
  window.__calls = [];
  if (mode === 'missing') return;
  let settle;
  const answer = new Promise((resolve, reject) => {
    settle = { resolve, reject };
  });
  window.__answer = (value) => settle.resolve(value);
  window.__fail = (message) => settle.reject(new Error(message));
  const call = (name) => () => {
    window.__calls.push(name);
    return Promise.resolve(null);
  };
  window.native = Object.freeze({
    Data() {
      window.__calls.push('Data');
      if (mode === 'answer') settle.resolve(data);
      if (mode === 'reject') settle.reject(new Error('forbidden'));
      return answer;
    },
    WindowMinimise: call('WindowMinimise'),
    WindowMaximise: call('WindowMaximise'),
    WindowUnmaximise: call('WindowUnmaximise'),
    Quit: call('Quit'),
    StartDrag: call('StartDrag'),
  });
}

// The record that the window's Data answers with.
export function uiData(app, service = {}) {
  return {
    app,
    service: {
      version: { name: '2.0', code: 20 },
      install: false,
      open_time: 0,
      need_update: true,
      ...service,
    },
  };
}

// Opens the page at `origin` in a view of the window's size on a screen of
// 1920 × 1080. Pages share one browser context (and its cache) unless
// `fresh`; page.done() closes what open() made. Collects the page's uncaught
// errors in page.errors and the addresses it requests in page.fetched.
export async function open(browser, origin, { mode = 'answer', data = null, fresh = false } = {}) {
  const settings = { viewport: { width: 1288, height: 818 }, screen: { width: 1920, height: 1080 } };
  const context = fresh ? await browser.newContext(settings) : (browser.shared ??= await browser.newContext(settings));
  const page = await context.newPage();
  await page.addInitScript(installNative, { mode, data });
  page.done = () => (fresh ? context.close() : page.close());
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error));
  page.fetched = [];
  page.on('request', (request) => page.fetched.push(request.url()));
  // Not the load event: a frame made before it (Data answered first) delays
  // it, and a held application would hold it forever.
  await page.goto(origin, { waitUntil: 'domcontentloaded' });
  await page.waitForSelector('.titlebar');
  return page;
}

export const calls = (page) => page.evaluate(() => window.__calls);
