// Writes the page's worker as one classic script, kept in a string the page starts its worker
// from (a page opened from file:// may start a worker only from a blob, and load no module):
//   node bundle.mjs ENGINE_LOADER VORNDIF_JS WORKER_JS OUT
// ENGINE_LOADER is emscripten's loader (it defines createVorndifEngine), VORNDIF_JS the
// package's module, whose import of the engine and whose export marks are dropped.
import fs from 'node:fs';

const [loader, vorndif, worker, out] = process.argv.slice(2);
const api = fs
  .readFileSync(vorndif, 'utf8')
  .replace(/^import createVorndifEngine from '\.\/engine\.js';$/m, '')
  .replace(/^export (async function|function) /gm, '$1 ');
if (/^\s*(import|export)\b/m.test(api)) throw new Error(`${vorndif}: an import or export is left`);
const source = [fs.readFileSync(loader, 'utf8'), api, fs.readFileSync(worker, 'utf8')].join('\n');
fs.writeFileSync(out, `// Made by bundle.mjs from the engine, the package and the page's worker.\nvar vorndifWorkerSource = ${JSON.stringify(source)};\n`);
