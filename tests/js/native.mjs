// What the tests of the JavaScript package compare it with: the native build's vornhost, run on
// the same file, and the package as the WebAssembly build assembled it.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const vornhostPath = process.env.VORNHOST ?? path.join(root, 'build/vornhost');
export const packageDir = path.resolve(process.env.VORNDIF_JS ?? path.join(root, 'build-wasm/js'));
export const corpus = path.join(root, 'tests/corpus');

export const vorndif = await import(path.join(packageDir, 'vorndif.js'));

// Every file of the corpus, by its type as vornhost's convert reads it from the name.
export function corpusFiles() {
  const files = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(file);
      else files.push(file);
    }
  };
  walk(corpus);
  return files.sort().map((file) => ({ file, type: path.extname(file).slice(1).toLowerCase() }));
}

// vornhost's output and messages for `file`: run where the file lies, with its bare name, so
// that its messages name the file as the package's do. `args` come before the input's name.
export function native(file, args, outName, after = []) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vorndif-js-'));
  const out = path.join(work, outName);
  const run = spawnSync(vornhostPath, [...args, path.basename(file), '-o', out, ...after], {
    cwd: path.dirname(file),
    encoding: 'utf8',
  });
  if (run.error) throw run.error;
  const prefix = `vornhost: ${path.basename(file)}: `;
  const lines = run.stderr.split('\n').filter((line) => line !== '');
  const result = {
    status: run.status,
    bytes: fs.existsSync(out) ? new Uint8Array(fs.readFileSync(out)) : null,
    messages: lines.map((line) => line.replace(/^vornhost: /, '')),
    report: lines.map((line) => (line.startsWith(prefix) ? line.slice(prefix.length) : line)),
  };
  fs.rmSync(work, { recursive: true, force: true });
  return result;
}

// The package's conversion of `file`, as {status, bytes, messages, report} to set beside
// native's: status 1 and the error's lines where it throws.
export async function packaged(convert, file, options = {}) {
  const bytes = fs.readFileSync(file);
  try {
    const r = await convert(bytes, { name: path.basename(file), ...options });
    return { status: 0, bytes: r.bytes, report: r.report };
  } catch (e) {
    if (!e.report) throw e;
    return { status: 1, bytes: null, messages: e.message.split('\n'), report: e.report };
  }
}

// Rows as vornhost's CSV writes cells: numbers in JavaScript's shortest form (-0 as 0), error
// values #ERROR, fields quoted where they hold a comma, a quote, CR or LF or begin or end with a
// space or tab; CR LF after every row.
export function csvOfRows(rows) {
  const field = (v) => {
    if (v === null) return '';
    if (typeof v === 'number') {
      if (!Number.isFinite(v)) return Number.isNaN(v) ? '#ERROR' : v > 0 ? 'inf' : '-inf';
      return Object.is(v, -0) ? '0' : String(v);
    }
    return /[",\r\n]|^[ \t]|[ \t]$/.test(v) ? `"${v.replaceAll('"', '""')}"` : v;
  };
  return rows.map((row) => `${row.map(field).join(',')}\r\n`).join('');
}
