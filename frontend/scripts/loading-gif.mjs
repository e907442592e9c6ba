// Draws the loading picture, src/assets/startup-loading.gif: a ring of twelve
// dots on the title bar's colour, where a bright head and its fading tail go
// round once every six frames of 80 ms, looping for ever.
//
//   node scripts/loading-gif.mjs [output]
//
// The output is committed; run this again only to change the drawing.
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const SIZE = 240;
const FRAMES = 6;
const DELAY_CS = 8; // hundredths of a second: 80 ms
const DOTS = 12;
const RING = 78; // radius of the ring of dot centres
const DOT = 13; // dot radius
const SAMPLES = 4; // supersampling per axis, for smooth edges

const background = [0x1a, 0x1a, 0x1a];
const accent = [0x3d, 0x9b, 0xff];
const LEVELS = 64; // palette: background to accent in 64 steps

function palette() {
  const bytes = [];
  for (let i = 0; i < LEVELS; i++) {
    const t = i / (LEVELS - 1);
    for (let c = 0; c < 3; c++) bytes.push(Math.round(background[c] + (accent[c] - background[c]) * t));
  }
  return bytes;
}

// The brightness of dot d in frame f: the head moves two dots a frame and the
// dots behind it fade out; the rest keep a dim base so the ring stays visible.
function brightness(d, f) {
  const head = (f * DOTS) / FRAMES;
  const behind = (head - d + DOTS) % DOTS;
  return Math.max(0.18, 1 - behind / 7);
}

function frame(f) {
  const pixels = new Uint8Array(SIZE * SIZE);
  const centres = [];
  for (let d = 0; d < DOTS; d++) {
    const a = (d / DOTS) * 2 * Math.PI - Math.PI / 2;
    centres.push([SIZE / 2 + RING * Math.cos(a), SIZE / 2 + RING * Math.sin(a), brightness(d, f)]);
  }
  for (let y = 0; y < SIZE; y++) {
    for (let x = 0; x < SIZE; x++) {
      let level = 0;
      for (const [cx, cy, b] of centres) {
        if (Math.abs(x + 0.5 - cx) > DOT + 1 || Math.abs(y + 0.5 - cy) > DOT + 1) continue;
        let inside = 0;
        for (let sy = 0; sy < SAMPLES; sy++) {
          for (let sx = 0; sx < SAMPLES; sx++) {
            const px = x + (sx + 0.5) / SAMPLES - cx;
            const py = y + (sy + 0.5) / SAMPLES - cy;
            if (px * px + py * py <= DOT * DOT) inside++;
          }
        }
        level = Math.max(level, (b * inside) / (SAMPLES * SAMPLES));
      }
      pixels[y * SIZE + x] = Math.round(level * (LEVELS - 1));
    }
  }
  return pixels;
}

// GIF's variable-width LZW, packed into sub-blocks of at most 255 bytes.
function lzw(pixels, minCodeSize) {
  const clear = 1 << minCodeSize;
  const end = clear + 1;
  const out = [];
  let bits = 0;
  let acc = 0;
  let width = minCodeSize + 1;
  const emit = (code) => {
    acc |= code << bits;
    bits += width;
    while (bits >= 8) {
      out.push(acc & 0xff);
      acc >>>= 8;
      bits -= 8;
    }
  };
  let table = new Map();
  let next = end + 1;
  emit(clear);
  let prefix = pixels[0];
  for (let i = 1; i < pixels.length; i++) {
    const k = pixels[i];
    const key = prefix * 256 + k;
    const known = table.get(key);
    if (known !== undefined) {
      prefix = known;
      continue;
    }
    emit(prefix);
    if (next === 4096) {
      emit(clear);
      table = new Map();
      next = end + 1;
      width = minCodeSize + 1;
    } else {
      table.set(key, next++);
      if (next > 1 << width && width < 12) width++;
    }
    prefix = k;
  }
  emit(prefix);
  emit(end);
  if (bits > 0) out.push(acc & 0xff);
  const blocks = [minCodeSize];
  for (let i = 0; i < out.length; i += 255) {
    const chunk = out.slice(i, i + 255);
    blocks.push(chunk.length, ...chunk);
  }
  blocks.push(0);
  return blocks;
}

export function loadingGif() {
  const u16 = (v) => [v & 0xff, v >> 8];
  const bytes = [...Buffer.from('GIF89a'), ...u16(SIZE), ...u16(SIZE)];
  bytes.push(0xf0 | 5, 0, 0); // global colour table of 2^(5+1) = 64 entries
  bytes.push(...palette());
  // NETSCAPE2.0 application extension: loop count 0 = for ever.
  bytes.push(0x21, 0xff, 11, ...Buffer.from('NETSCAPE2.0'), 3, 1, ...u16(0), 0);
  for (let f = 0; f < FRAMES; f++) {
    bytes.push(0x21, 0xf9, 4, 0x04, ...u16(DELAY_CS), 0, 0); // graphic control: keep, delay
    bytes.push(0x2c, ...u16(0), ...u16(0), ...u16(SIZE), ...u16(SIZE), 0);
    for (const b of lzw(frame(f), 6)) bytes.push(b);
  }
  bytes.push(0x3b);
  return Buffer.from(bytes);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const out = process.argv[2] ?? fileURLToPath(new URL('../src/assets/startup-loading.gif', import.meta.url));
  const gif = loadingGif();
  writeFileSync(out, gif);
  console.log(`${out}: ${gif.length} bytes`);
}
