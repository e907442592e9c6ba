// Builds the page twice into <out> (default: this folder):
//   <out>/dist         the multi-file build, exactly the files of files.cmake
//   <out>/dist-single  index.html alone, everything inlined
//
//   node scripts/build.mjs [out]      (npm run build -- [out])
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const root = fileURLToPath(new URL('..', import.meta.url));
const out = path.resolve(process.argv[2] ?? root);

function listed() {
  const text = readFileSync(path.join(root, 'files.cmake'), 'utf8');
  const body = text.match(/set\(TOLVAR_PAGE_FILES([\s\S]*?)\)/);
  if (!body) throw new Error('files.cmake: no set(TOLVAR_PAGE_FILES ...)');
  return body[1]
    .split('\n')
    .map((line) => line.replace(/#.*/, '').trim())
    .filter(Boolean)
    .sort();
}

function files(dir, prefix = '') {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    return statSync(full).isDirectory() ? files(full, `${prefix}${name}/`) : [`${prefix}${name}`];
  });
}

async function run(mode, dir) {
  await build({ root, configFile: path.join(root, 'vite.config.js'), mode, build: { outDir: dir } });
  return files(dir).sort();
}

const multi = await run('production', path.join(out, 'dist'));
const want = listed();
if (multi.join('\n') !== want.join('\n')) {
  console.error(`build: the files differ from files.cmake\n  made:   ${multi.join(' ')}\n  listed: ${want.join(' ')}`);
  process.exit(1);
}
const single = await run('single', path.join(out, 'dist-single'));
if (single.join() !== 'index.html') {
  console.error(`build: the single-file build made ${single.join(' ')}`);
  process.exit(1);
}
const size = (p) => statSync(p).size;
const total = multi.reduce((sum, name) => sum + size(path.join(out, 'dist', name)), 0);
console.log(`page: dist ${multi.length} files, ${total} bytes; dist-single ${size(path.join(out, 'dist-single/index.html'))} bytes`);
