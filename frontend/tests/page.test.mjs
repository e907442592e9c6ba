// The multi-file build of the page in headless Chromium, with the window's
// bridge replaced by a stub that records each call.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { DIST, calls, closedPort, launch, open, serveApp, servePage, uiData } from './harness.mjs';

let browser;
let site;
let app;
before(async () => {
  [browser, site, app] = await Promise.all([launch(), servePage(DIST), serveApp()]);
});
after(async () => {
  await browser?.close();
  await site?.close();
  await app?.close();
});

const frameSrc = (page) => page.$eval('#app', (frame) => frame.getAttribute('src'));
const glyph = (page) => page.$eval('#maximise .icon', (icon) => icon.dataset.icon);
const coverGone = (page) => page.waitForSelector('#loading', { state: 'detached' });
// The glyphs by state, as the page shows them.
const EXPAND = 'expand';
const RESTORE = 'window-restore';

describe('frame address', () => {
  // The example service record, form-encoded by hand.
  const EXAMPLE =
    'service=%7B%22version%22%3A%7B%22name%22%3A%222.0%22%2C%22code%22%3A20%7D%2C%22install%22%3Afalse' +
    '%2C%22open_time%22%3A0%2C%22need_update%22%3Atrue%7D';
  const cases = [
    { name: 'the example record', app: '/app/', want: `/app/?${EXAMPLE}` },
    { name: 'an address with a query', app: '/app/?lang=en', want: `/app/?lang=en&${EXAMPLE}` },
    { name: 'an address ending in "?"', app: '/app/?', want: `/app/?${EXAMPLE}` },
    { name: 'an address with a fragment', app: '/app/#/games', want: `/app/?${EXAMPLE}#/games` },
    { name: 'a query and a fragment', app: '/app/?a=1#top', want: `/app/?a=1&${EXAMPLE}#top` },
    {
      name: 'text that needs encoding',
      app: '/app/',
      service: { version: { name: '2.0 beta&x=1/ü', code: 20 } },
      want:
        '/app/?service=%7B%22version%22%3A%7B%22name%22%3A%222.0+beta%26x%3D1%2F%C3%BC%22%2C%22code%22%3A20%7D' +
        '%2C%22install%22%3Afalse%2C%22open_time%22%3A0%2C%22need_update%22%3Atrue%7D',
    },
    {
      name: 'keys in the order received',
      app: '/app/',
      record: { need_update: false, open_time: 7, install: true, version: { code: 3, name: 'x' } },
      want:
        '/app/?service=%7B%22need_update%22%3Afalse%2C%22open_time%22%3A7%2C%22install%22%3Atrue' +
        '%2C%22version%22%3A%7B%22code%22%3A3%2C%22name%22%3A%22x%22%7D%7D',
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const data = uiData(app.origin + c.app, c.service);
      if (c.record) data.service = c.record;
      const page = await open(browser, site.origin, { data });
      await page.waitForSelector('#app');
      assert.equal(await frameSrc(page), app.origin + c.want);
      await page.done();
    });
  }
});

describe('window buttons', () => {
  test('the maximise toggle switches the glyph and asks the window', async () => {
    const page = await open(browser, site.origin, { data: uiData(`${app.origin}/app/`) });
    assert.equal(await glyph(page), EXPAND);
    await page.click('#maximise');
    assert.equal(await glyph(page), RESTORE);
    await page.dblclick('.title');
    assert.equal(await glyph(page), EXPAND);
    await page.click('#maximise');
    await page.click('#maximise');
    assert.equal(await glyph(page), EXPAND);
    assert.deepEqual(
      (await calls(page)).filter((c) => c !== 'Data' && c !== 'StartDrag'),
      ['WindowMaximise', 'WindowUnmaximise', 'WindowMaximise', 'WindowUnmaximise'],
    );
    await page.done();
  });

  test('a view resized to the screen’s available area counts as maximised', async () => {
    // Playwright's own resize makes the screen as small as the view; the
    // protocol's keeps a 1920 × 1080 screen.
    const page = await open(browser, site.origin, { data: uiData(`${app.origin}/app/`) });
    const cdp = await page.context().newCDPSession(page);
    const glyphs = [];
    for (const [width, height] of [
      [1920, 1080],
      [1920, 1079],
      [1000, 700],
      [1920, 1080],
      [1919, 1080],
    ]) {
      const metrics = { width, height, deviceScaleFactor: 1, mobile: false, screenWidth: 1920, screenHeight: 1080 };
      await cdp.send('Emulation.setDeviceMetricsOverride', metrics);
      await page.waitForFunction(([w, h]) => innerWidth === w && innerHeight === h, [width, height]);
      await page.waitForTimeout(50);
      glyphs.push(await glyph(page));
    }
    assert.equal(await page.evaluate(() => `${screen.availWidth}x${screen.availHeight}`), '1920x1080');
    assert.deepEqual(glyphs, [RESTORE, EXPAND, EXPAND, RESTORE, EXPAND]);
    // The tracking asks nothing of the window.
    assert.deepEqual(await calls(page), ['Data']);
    await page.done();
  });

  const presses = [
    { name: 'a press on the title drags', target: '.title', want: ['StartDrag'] },
    { name: 'a right press on the title does not', target: '.title', button: 'right', want: [] },
    { name: 'a press on the logo cell does not', target: '.logo', want: [] },
    { name: 'a press on a button does not', target: '#maximise', want: [] },
    { name: 'a double click drags once, then toggles', target: '.title', clicks: 2, want: ['StartDrag', 'WindowMaximise'] },
    { name: 'minimise', target: '#minimise', clicks: 1, want: ['WindowMinimise'] },
    { name: 'close', target: '#close', clicks: 1, want: ['Quit'] },
  ];
  for (const p of presses) {
    test(p.name, async () => {
      const page = await open(browser, site.origin, { mode: 'hold' });
      const box = await page.locator(p.target).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      if (p.clicks) {
        await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { clickCount: p.clicks });
      } else {
        await page.mouse.down({ button: p.button ?? 'left' });
        await page.waitForTimeout(50);
      }
      assert.deepEqual((await calls(page)).slice(1), p.want);
      if (!p.clicks) await page.mouse.up({ button: p.button ?? 'left' });
      await page.done();
    });
  }
});

describe('loading cover', () => {
  test('stays until the frame loads: before Data answers, and while the frame is loading', async () => {
    app.hold();
    try {
      const page = await open(browser, site.origin, { mode: 'hold' });
      await page.waitForTimeout(200);
      assert.ok(await page.$('#loading'));
      assert.equal(await page.$('#app'), null);
      await page.evaluate((data) => window.__answer(data), uiData(`${app.origin}/app/slow`));
      await page.waitForSelector('#app');
      await page.waitForTimeout(200);
      assert.ok(await page.$('#loading'), 'the cover stays while the frame loads');
      assert.ok(app.requests.includes(`/app/slow?${new URL(await frameSrc(page)).search.slice(1)}`));
      app.release();
      await coverGone(page);
      assert.ok(await page.$('#app'));
      await page.done();
    } finally {
      app.release();
    }
  });

  const failures = [
    { name: 'an HTTP error page', status: 500 },
    { name: 'a refused connection', refused: true },
  ];
  for (const f of failures) {
    test(`goes when the frame loads ${f.name}`, async () => {
      const address = f.refused ? `http://127.0.0.1:${await closedPort()}/app/` : `${app.origin}/app/`;
      app.status = f.status ?? 200;
      try {
        const page = await open(browser, site.origin, { data: uiData(address) });
        await coverGone(page);
        await page.done();
      } finally {
        app.status = 200;
      }
    });
  }

  // A failed Data (another program holds the service's port) frames
  // nothing and says why; one that never answers leaves the cover.
  const noData = [
    { name: 'Data fails', mode: 'reject', shown: 'forbidden' },
    { name: 'there is no window.native', mode: 'missing', shown: 'the window offers no Data' },
    { name: 'Data never answers', mode: 'hold', shown: null },
  ];
  for (const n of noData) {
    test(`frames nothing when ${n.name}`, async () => {
      const page = await open(browser, site.origin, { mode: n.mode });
      await page.waitForTimeout(300);
      assert.equal(await page.$('#app'), null);
      if (n.shown === null) {
        assert.ok(await page.$('#loading'));
        assert.equal(await page.$('#failure'), null);
      } else {
        assert.equal(await page.$('#loading'), null);
        assert.equal(await page.textContent('#failure'), n.shown);
      }
      assert.ok(await page.$('#maximise .icon[data-icon="expand"]'), 'the title bar is there');
      assert.deepEqual(page.errors, []);
      await page.done();
    });
  }

  test('Data is called once in the life of the page', async () => {
    const page = await open(browser, site.origin, { data: uiData(`${app.origin}/app/`) });
    await coverGone(page);
    await page.click('#maximise');
    await page.setViewportSize({ width: 900, height: 600 });
    await page.dblclick('.title');
    await page.waitForTimeout(100);
    assert.equal((await calls(page)).filter((c) => c === 'Data').length, 1);
    await page.done();
  });
});

describe('faults', () => {
  const answers = [
    { name: 'no record', data: null },
    { name: 'an address that is not text', data: { app: 42, service: {} } },
    { name: 'a record of the wrong kind', data: 'text' },
  ];
  for (const a of answers) {
    test(`a failing content area (${a.name}) leaves the title bar`, async () => {
      const page = await open(browser, site.origin, { data: a.data });
      await page.waitForTimeout(300);
      assert.ok(await page.$('.titlebar .title'));
      assert.ok(await page.$('#loading'), 'the cover stays');
      assert.equal(await page.$('#app'), null);
      await page.click('#close');
      assert.deepEqual(await calls(page), ['Data', 'Quit']);
      await page.done();
    });
  }

  test('an error in another script leaves the title bar', async () => {
    const page = await open(browser, site.origin, { data: uiData(`${app.origin}/app/`) });
    await page.addScriptTag({ content: 'throw new Error("elsewhere")' });
    await coverGone(page);
    await page.click('#maximise');
    assert.equal(await glyph(page), RESTORE);
    assert.equal(page.errors.length, 1);
    await page.done();
  });
});

describe('logo', () => {
  test('comes from the application’s host, 19 px high', async () => {
    const page = await open(browser, site.origin, { data: uiData(`${app.origin}/app/?x=1#y`) });
    await page.waitForFunction(() => document.querySelector('.logo img')?.complete);
    const img = await page.$eval('.logo img', (i) => ({ src: i.src, height: i.getBoundingClientRect().height, ok: i.naturalWidth > 0 }));
    assert.deepEqual(img, { src: `${app.origin}/logo.svg`, height: 19, ok: true });
    await page.done();
  });

  test('that fails to load leaves the cell empty but padded', async () => {
    const broken = await serveApp({ logo: false });
    try {
      const page = await open(browser, site.origin, { data: uiData(`${broken.origin}/app/`) });
      await coverGone(page);
      await page.waitForFunction(() => !document.querySelector('.logo img'));
      const cell = await page.$eval('.logo', (c) => ({ width: c.getBoundingClientRect().width, children: c.children.length }));
      assert.deepEqual(cell, { width: 20, children: 0 });
      assert.ok(broken.requests.includes('/logo.svg'));
      await page.done();
    } finally {
      await broken.close();
    }
  });
});

describe('look', () => {
  const style = (page, selector, props, pseudo = null) =>
    page.$eval(
      selector,
      (el, [props, pseudo]) => {
        const s = getComputedStyle(el, pseudo);
        return Object.fromEntries(props.map((p) => [p, s.getPropertyValue(p)]));
      },
      [props, pseudo],
    );

  test('title bar, buttons and glyphs', async () => {
    const page = await open(browser, site.origin, { data: uiData(`${app.origin}/app/`) });
    await coverGone(page);
    await page.evaluate(() => document.fonts.ready);
    assert.deepEqual(await style(page, '.titlebar', ['height', 'background-color', 'user-select']), {
      height: '38px',
      'background-color': 'rgb(26, 26, 26)',
      'user-select': 'none',
    });
    assert.deepEqual(await style(page, '.logo', ['padding']), { padding: '10px' });
    const title = await style(page, '.title', ['font-size', 'font-weight', 'font-family', 'align-items']);
    assert.equal(title['font-size'], '15px');
    assert.equal(title['font-weight'], '600');
    assert.match(title['font-family'], /^Nunito, -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto,/);
    assert.equal(await page.$eval('.title', (t) => t.textContent), 'Tolvar');
    assert.equal(await page.$eval('.title', (t) => t.hasAttribute('data-drag-region')), true);
    for (const [id, size] of [
      ['#minimise', 10],
      ['#maximise', 11],
      ['#close', 14],
    ]) {
      assert.deepEqual(await style(page, id, ['width', 'height', 'cursor']), { width: '42px', height: '38px', cursor: 'pointer' });
      assert.equal((await style(page, `${id} .icon`, ['font-size']))['font-size'], `${size}px`);
      // A glyph drawn in the text's colour, not an empty box, in the box the
      // icon font gave it (1.25em by 1em), in the middle of the button.
      const icon = await page.$eval(`${id} .icon`, (svg) => {
        const box = svg.getBoundingClientRect();
        const button = svg.parentElement.getBoundingClientRect();
        const path = svg.querySelector('path');
        const drawn = path.getBBox();
        return {
          size: [box.width, box.height],
          centre: [box.x + box.width / 2 - button.x, box.y + box.height / 2 - button.y],
          drawn: drawn.width > 0 && drawn.height > 0,
          fill: getComputedStyle(path).fill,
        };
      });
      assert.deepEqual(icon, { size: [size * 1.25, size], centre: [21, 19], drawn: true, fill: 'rgb(255, 255, 255)' }, id);
    }
    for (const [id, colour] of [
      ['#minimise', 'rgb(77, 77, 77)'],
      ['#maximise', 'rgb(77, 77, 77)'],
      ['#close', 'rgb(232, 17, 35)'],
    ]) {
      await page.hover(id);
      assert.equal((await style(page, id, ['background-color']))['background-color'], colour, id);
    }
    await page.hover('#close');
    await page.mouse.down();
    assert.equal((await style(page, '#close', ['filter'])).filter, 'brightness(0.92)');
    await page.mouse.up();
    await page.done();
  });

  test('document, cover and frame', async () => {
    app.hold();
    try {
      const page = await open(browser, site.origin, { data: uiData(`${app.origin}/app/`) });
      await page.waitForSelector('#app');
      assert.deepEqual(await style(page, 'html', ['background-color', 'color', 'text-align']), {
        'background-color': 'rgb(27, 38, 54)',
        color: 'rgb(255, 255, 255)',
        'text-align': 'center',
      });
      assert.deepEqual(await style(page, 'body', ['margin', 'overflow-y', 'color']), {
        margin: '0px',
        'overflow-y': 'hidden',
        color: 'rgb(255, 255, 255)',
      });
      assert.deepEqual(
        await style(page, '#loading', ['position', 'top', 'left', 'width', 'height', 'z-index', 'background-color']),
        {
          position: 'absolute',
          top: '38px',
          left: '0px',
          width: '1288px',
          height: '780px',
          'z-index': '1000',
          'background-color': 'rgb(26, 26, 26)',
        },
      );
      // The picture sits in the middle of the cover.
      const picture = await page.$eval('#loading img', (img) => {
        const r = img.getBoundingClientRect();
        return { height: r.height, centre: [r.x + r.width / 2, r.y + r.height / 2], box: img.parentElement.offsetWidth };
      });
      assert.deepEqual(picture, { height: 200, centre: [644, 38 + 390], box: 600 });
      assert.deepEqual(
        await style(page, '#app', ['display', 'width', 'height', 'background-color', 'border-top-width']),
        {
          display: 'block',
          width: '1288px',
          height: '780px',
          'background-color': 'rgb(0, 0, 0)',
          'border-top-width': '0px',
        },
      );
      app.release();
      await coverGone(page);
      await page.done();
    } finally {
      app.release();
    }
  });
});

describe('transfer', () => {
  test('what the page fetches stays within 400 KB', async (t) => {
    const start = site.served.length;
    const page = await open(browser, site.origin, { data: uiData(`${app.origin}/app/`), fresh: true });
    await coverGone(page);
    // Show the restore glyph too, so that whatever it needs is fetched.
    await page.click('#maximise');
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(200);
    const served = site.served.slice(start);
    const total = served.reduce((sum, s) => sum + s.bytes, 0);
    const summary = `page transfer: ${total} bytes in ${served.length} files (${served.map((s) => `${s.path} ${s.bytes}`).join(', ')})`;
    t.diagnostic(summary);
    console.log(summary);
    assert.ok(total <= 409600, summary);
    assert.ok(!served.some((s) => s.path.includes('brands')), 'the unused brands face is not fetched');
    // The glyphs are inline drawings: the one font fetched is the text's.
    assert.deepEqual(
      served.filter((s) => /\.(woff2?|ttf|otf)$/.test(s.path)).map((s) => s.path),
      ['/assets/nunito-latin-400-normal.woff2'],
    );
    await page.done();
  });
});
