// Writes a gzip copy (name.gz) beside every text file of dist, which the
// program sends to browsers that take gzip; a copy that would not be smaller
// is left out. Run after `vite build`.
import { readdirSync, readFileSync, statSync, unlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { constants, gzipSync } from 'node:zlib';

const root = new URL('../dist/', import.meta.url).pathname;
const compressible = /\.(js|css|html|svg|json|webmanifest|txt)$/;
let before = 0;
let after = 0;

function walk(dir) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      walk(path);
      continue;
    }
    if (name.endsWith('.gz')) {
      unlinkSync(path);
      continue;
    }
    if (!compressible.test(name)) continue;
    const data = readFileSync(path);
    const packed = gzipSync(data, { level: constants.Z_BEST_COMPRESSION });
    if (packed.length >= data.length) continue;
    writeFileSync(`${path}.gz`, packed);
    before += data.length;
    after += packed.length;
  }
}

walk(root);
console.log(`precompress: ${before} bytes of text files, ${after} gzipped`);
