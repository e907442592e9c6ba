// The committed loading picture: what its generator makes, and a GIF of
// 240 × 240 with six frames of 80 ms that loops for ever.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { loadingGif } from '../scripts/loading-gif.mjs';

const committed = readFileSync(new URL('../src/assets/startup-loading.gif', import.meta.url));

// The blocks of a GIF file: size, loop count, and each frame's delay (ms) and size.
function parse(gif) {
  const u16 = (at) => gif[at] | (gif[at + 1] << 8);
  assert.equal(gif.subarray(0, 6).toString(), 'GIF89a');
  const info = { width: u16(6), height: u16(8), loops: null, frames: [] };
  let at = 13 + (gif[10] & 0x80 ? 3 << ((gif[10] & 7) + 1) : 0);
  let delay = null;
  const skipSubBlocks = () => {
    while (gif[at] !== 0) at += gif[at] + 1;
    at++;
  };
  for (;;) {
    const block = gif[at];
    if (block === 0x3b) break;
    if (block === 0x21) {
      const label = gif[at + 1];
      if (label === 0xf9) delay = u16(at + 4) * 10;
      if (label === 0xff && gif.subarray(at + 3, at + 14).toString() === 'NETSCAPE2.0') info.loops = u16(at + 16);
      at += 2;
      skipSubBlocks();
    } else if (block === 0x2c) {
      info.frames.push({ delay, width: u16(at + 5), height: u16(at + 7) });
      const packed = gif[at + 9];
      at += 10 + (packed & 0x80 ? 3 << ((packed & 7) + 1) : 0) + 1;
      skipSubBlocks();
    } else {
      assert.fail(`unknown block 0x${block.toString(16)} at ${at}`);
    }
  }
  return info;
}

test('the committed picture is what the generator makes', () => {
  assert.ok(committed.equals(loadingGif()), 'run npm run loading-gif and commit its output');
});

test('240 × 240, six frames of 80 ms, looping for ever', () => {
  const frame = { delay: 80, width: 240, height: 240 };
  assert.deepEqual(parse(committed), { width: 240, height: 240, loops: 0, frames: Array(6).fill(frame) });
});
