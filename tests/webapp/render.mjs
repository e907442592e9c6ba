// Renders the stand-in web application in headless Chromium through the
// page's browser harness (frontend/tests/harness.mjs) for webapp_test.cpp,
// which starts the servers and checks what this prints.
//
//   node render.mjs '{"origin": <stand-in backend>, "frames": [{"src", "clicks"}]}'
//
// Opens <origin><src> for each frame, each in a tab of its own, all at once.
// In each it waits for the first look at the local service, then clicks, one
// click after the other, and notes what each click showed once the wait is
// over. A click is "<game id> play|stop", "install" or "update". Prints, as
// JSON, one {"main": <the frame's <main> as HTML>, "notes": [...]} per frame,
// in order; the frames' uncaught errors go to standard error.
import { launch } from '../../frontend/tests/harness.mjs';

// As long as a wait may take: what the local service answers is on its way.
const WAIT_MS = 15000;
// What a button's answer shows while it is pending.
const PENDING = /^(Waiting|Installing|$)/;

// Waits until `condition(arg)` holds in the page, or WAIT_MS have passed:
// the checks then see what the frame showed at that point.
async function until(page, condition, arg) {
  await page.waitForFunction(condition, arg, { timeout: WAIT_MS }).catch(() => {});
}

async function drive(context, origin, { src, clicks }, index) {
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error(`frame ${index}: ${error}`));
  await page.goto(origin + src);
  await until(page, () => document.getElementById('refresh')?.disabled === false);
  const notes = [];
  for (const click of clicks) {
    const [game, button] = click.split(' ');
    const row = `tr[data-game="${game}"]`;
    const own = { install: ['#install', '#install-result'], update: ['#update', '#update-result'] }[game];
    const [target, shown] = own ?? [`${row} button.${button}`, `${row} td.answer`];
    // The element's own click: as a script would, shown or not.
    await page.$eval(target, (element) => element.click());
    await until(page, ([selector, pending]) => !new RegExp(pending).test(document.querySelector(selector).textContent), [
      shown,
      PENDING.source,
    ]);
    notes.push(await page.$eval(shown, (element) => element.textContent));
  }
  const main = await page.$eval('main', (element) => element.outerHTML);
  await page.close();
  return { main, notes };
}

const spec = JSON.parse(process.argv[2] ?? 'null');
if (!spec || typeof spec.origin !== 'string' || !Array.isArray(spec.frames)) {
  console.error('usage: node render.mjs \'{"origin": "http://127.0.0.1:<port>", "frames": [{"src", "clicks"}]}\'');
  process.exit(2);
}
const browser = await launch();
try {
  const context = await browser.newContext();
  const shown = await Promise.all(spec.frames.map((frame, i) => drive(context, spec.origin, frame, i)));
  console.log(JSON.stringify(shown));
} finally {
  await browser.close();
}
