// The single-file build (the Windows window loads it as one text): it must
// work like the multi-file one and fetch nothing but the application and
// its logo.
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { DIST_SINGLE, calls, launch, open, serveApp, servePage, uiData } from './harness.mjs';

let browser;
let site;
let app;
before(async () => {
  [browser, site, app] = await Promise.all([launch(), servePage(DIST_SINGLE), serveApp()]);
});
after(async () => {
  await browser?.close();
  await site?.close();
  await app?.close();
});

test('fits in one navigation to a string (2 MB)', () => {
  assert.ok(statSync(path.join(DIST_SINGLE, 'index.html')).size < 2 * 1024 * 1024);
});

test('shows the title bar, the cover, then the frame, fetching only the application', async () => {
  app.hold();
  try {
    const page = await open(browser, site.origin, { data: uiData(`${app.origin}/app/`), fresh: true });
    await page.waitForSelector('#app');
    // The inlined picture and font are there without a request.
    await page.waitForFunction(() => document.querySelector('#loading img').naturalWidth === 240);
    app.release();
    await page.waitForSelector('#loading', { state: 'detached' });
    await page.evaluate(() => document.fonts.ready);
    assert.equal(await page.evaluate(() => document.fonts.check('400 15px Nunito')), true);
    // The glyphs are drawn without anything to fetch.
    const drawn = await page.$$eval('.icon path', (paths) => paths.map((p) => p.getBBox().width > 0));
    assert.deepEqual(drawn, [true, true, true]);
    await page.click('#maximise');
    assert.equal(await page.$eval('#maximise .icon', (icon) => icon.dataset.icon), 'window-restore');
    assert.deepEqual(await calls(page), ['Data', 'WindowMaximise']);
    assert.deepEqual(page.errors, []);
    const elsewhere = page.fetched.filter(
      (url) => url !== `${site.origin}/` && !url.startsWith('data:') && !url.startsWith(`${app.origin}/`),
    );
    assert.deepEqual(elsewhere, []);
    assert.deepEqual(site.served.map((s) => s.path), ['/']);
    assert.ok(page.fetched.some((url) => url === `${app.origin}/logo.svg`));
    await page.done();
  } finally {
    app.release();
  }
});
