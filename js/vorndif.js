// vorndif: DIF files read and written by the VORNDIF filter module, built to WebAssembly with
// vornhost's conversions around it, so that a program in a browser, a Web Worker or Node gets
// the bytes, cells and reports vornhost gives. Nothing here touches the page or the network:
// every function takes bytes and gives bytes or cells, and runs as well in a worker.
import createVorndifEngine from './engine.js';

let started;

// The engine, made once: compiling its WebAssembly takes a few milliseconds, and the first call
// waits for it.
function engine() {
  started ??= createVorndifEngine({ print() {}, printErr() {} }).then((m) => {
    m.FS.mkdir('/in');
    m.FS.mkdir('/out');
    m.FS.chdir('/in');
    return m;
  });
  return started;
}

const utf8 = new TextDecoder('utf-8');
const encoder = new TextEncoder();

// The kind of each cell the engine takes and gives: CellKind of formats/sheet_stream.h.
const cellKind = { number: 0, string: 1, notAvailable: 2, error: 3 };

// What the last engine call left: see vorndif_result in engine.cpp.
function resultOf(m) {
  const at = m._vorndif_result() >>> 2;
  const f = m.HEAPU32.slice(at, at + 15);
  return {
    status: f[0], rows: f[1], columns: f[2], cells: f[3],
    positions: f[4], kinds: f[5], numbers: f[6], texts: f[7], textsLength: f[8],
    title: f[9], titleLength: f[10], messages: f[11], messagesLength: f[12],
    output: f[13], outputLength: f[14],
  };
}

function text(m, at, length) {
  return utf8.decode(m.HEAPU8.subarray(at, at + length));
}

// vornhost's lines, without its name: "sales.wk1: left out 2 cells ..."
function messageLines(m, r) {
  return text(m, r.messages, r.messagesLength)
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => line.replace(/^vornhost: /, ''));
}

// The last call's result and its report: the lines about the file `name` without the name
// before them (every line where no file is named). Where the call failed, an Error of its lines
// that carries the report.
function outcome(m, name) {
  const r = resultOf(m);
  const lines = messageLines(m, r);
  const prefix = `${name}: `;
  const report = name === undefined
    ? lines
    : lines.map((line) => (line.startsWith(prefix) ? line.slice(prefix.length) : line));
  if (r.status !== 0) {
    const error = new Error(lines.join('\n') || 'the conversion failed');
    error.report = report;
    throw error;
  }
  return { r, report };
}

function asBytes(input) {
  if (input instanceof Uint8Array) return input;
  const shared = typeof SharedArrayBuffer !== 'undefined' && input instanceof SharedArrayBuffer;
  if (input instanceof ArrayBuffer || shared) return new Uint8Array(input);
  if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  throw new TypeError('bytes are expected: a Uint8Array, an ArrayBuffer or another view of one');
}

// A zero-terminated copy of `s` in the engine's memory, to free with m._free.
function cString(m, s) {
  const bytes = encoder.encode(`${s}\0`);
  const at = m._malloc(bytes.length);
  m.HEAPU8.set(bytes, at);
  return at;
}

// A file name as the engine's file system takes it: the last part of a path, never empty, no
// slash, no control character.
function fileName(name, fallback) {
  const last = String(name ?? '').split(/[\\/]/).pop().replace(/[\u0000-\u001f\u007f]/g, '_');
  return last === '' || last === '.' || last === '..' ? fallback : last;
}

function withExtension(name, extension) {
  const dot = name.lastIndexOf('.');
  return (dot > 0 ? name.slice(0, dot) : name) + extension;
}

const separators = { ',': ',', ';': ';', '\t': 'tab', tab: 'tab', '|': '|' };

// vornhost's options of a conversion, from the package's; `reads` where the input's set may be
// named (a sheet stream's is always cp850).
function commandOptions(options, reads = true) {
  const args = [];
  if (options.separator !== undefined) {
    const sep = separators[options.separator];
    if (!sep) throw new Error(`a separator is ',', ';', tab or '|', not ${JSON.stringify(options.separator)}`);
    args.push('--sep', sep);
  }
  if (options.decimal !== undefined) args.push('--decimal', String(options.decimal));
  if (options.thousands !== undefined) args.push('--thousands', String(options.thousands));
  if (reads && options.encoding) args.push('--from-code', String(options.encoding));
  if (options.outputEncoding) args.push('--to-code', String(options.outputEncoding));
  if (options.bom) args.push('--bom');
  if (options.verbose) args.push('--verbose');
  return args;
}

// One of vornhost's conversions of `bytes`, named `name` in the engine's file system: `command`
// and `options` as vornhost's command line has them, the output with `extension`.
async function run(bytes, name, extension, command, options) {
  const m = await engine();
  const input = asBytes(bytes);
  const output = `/out/${withExtension(name, extension)}`;
  const args = ['vornhost', ...command, name, '-o', output, ...options];
  m.FS.writeFile(name, input);
  const strings = args.map((a) => cString(m, a));
  const argv = m._malloc(4 * strings.length);
  m.HEAPU32.set(strings, argv >>> 2);
  try {
    m._vorndif_run(args.length, argv);
    const { report } = outcome(m, name);
    return { bytes: m.FS.readFile(output), report };
  } finally {
    strings.forEach((s) => m._free(s));
    m._free(argv);
    for (const file of [name, output]) {
      try {
        m.FS.unlink(file);
      } catch {
        // not made
      }
    }
    m._vorndif_clear();
  }
}

// DIF text to CSV, as `vornhost import FILE --csv` makes it: UTF-8 unless outputEncoding names
// another set, the separator ',' (or separator: ';', '\t', '|'), the decimal mark '.' (',' with
// ';'), a byte-order mark first with bom.
export async function difToCsv(bytes, options = {}) {
  const name = fileName(options.name, 'table.dif');
  const tab = options.separator === '\t' || options.separator === 'tab';
  return run(bytes, name, tab ? '.tsv' : '.csv', ['import', '--csv'], commandOptions(options));
}

// CSV (or, named *.tsv or with separator '\t', tab-separated values) to DIF text, as
// `vornhost export FILE.csv`: the separator guessed unless given, decimal and thousands marks as
// vornhost reads them, the DIF in Windows-1252 unless outputEncoding names another set.
export async function csvToDif(bytes, options = {}) {
  const name = fileName(options.name, 'table.csv');
  return run(bytes, name, '.dif', ['export', '--csv'], commandOptions(options));
}

// A Lotus 1-2-3 worksheet (.wk1, .wks) or a worksheet record stream to DIF text, as
// `vornhost export FILE.wk1`; encoding names the labels' set (LICS by default).
export async function lotusToDif(bytes, options = {}) {
  const name = fileName(options.name, 'sheet.wk1');
  return run(bytes, name, '.dif', ['export'], commandOptions(options));
}

// A sheet stream (.vorn) to DIF text, as `vornhost export FILE.vorn`.
export async function sheetStreamToDif(bytes, options = {}) {
  const name = fileName(options.name, 'sheet.vorn');
  return run(bytes, name, '.dif', ['export'], commandOptions(options, false));
}

// The cells of a DIF text: {title, rows, report}; `name` is the file's, for the messages. Rows
// run from the first to the last that holds a cell, each as wide as the widest: numbers, strings
// and null for an empty cell. An error value is NaN and a not-available value the string "#N/A",
// as vornhost's CSV writes it. The text is read in `encoding`, or without one as vornhost reads a
// text nobody named (UTF-8 where it is, else Windows-1252 or cp850, whichever reads its letters
// better; UTF-16 must be named).
export async function readDif(bytes, options = {}) {
  const m = await engine();
  const input = asBytes(bytes);
  const name = fileName(options.name, 'table.dif');
  const at = m._malloc(Math.max(input.length, 1));
  const strings = [cString(m, options.encoding ?? ''), cString(m, name)];
  try {
    m.HEAPU8.set(input, at);
    m._vorndif_read_dif(at, input.length, ...strings, options.verbose ? 1 : 0);
    const { r, report } = outcome(m, name);
    return { title: text(m, r.title, r.titleLength), rows: rowsOf(m, r), report };
  } finally {
    m._free(at);
    strings.forEach((s) => m._free(s));
    m._vorndif_clear();
  }
}

function rowsOf(m, r) {
  const positions = m.HEAPU32.subarray(r.positions >>> 2, (r.positions >>> 2) + 2 * r.cells);
  const kinds = m.HEAPU8.subarray(r.kinds, r.kinds + r.cells);
  const numbers = m.HEAPF64.subarray(r.numbers >>> 3, (r.numbers >>> 3) + r.cells);
  const texts = text(m, r.texts, r.textsLength).split('\0');
  const rows = new Array(r.rows);
  for (let i = 0; i < r.rows; ++i) rows[i] = new Array(r.columns).fill(null);
  for (let i = 0, t = 0; i < r.cells; ++i) {
    const kind = kinds[i];
    rows[positions[2 * i]][positions[2 * i + 1]] =
      kind === cellKind.number ? numbers[i]
        : kind === cellKind.string ? texts[t++]
          : kind === cellKind.notAvailable ? '#N/A' : NaN;
  }
  return rows;
}

// DIF text of `rows` through the module's export: {bytes, report}, the report saying what the
// text cannot carry (vornhost's lines). Numbers, strings (other values as String() writes them,
// booleans as 1 and 0), null or undefined for no cell, NaN for an error value. The text is in
// Windows-1252 unless `encoding` names another set; the module writes every title as Sheet1.
export async function toDif(rows, options = {}) {
  if (!Array.isArray(rows)) throw new TypeError('rows are expected: an array of arrays of cells');
  const m = await engine();
  let cells = 0;
  let textChars = 0;
  for (const row of rows) {
    if (!Array.isArray(row)) throw new TypeError('each row is expected to be an array of cells');
    for (const v of row) {
      if (v === null || v === undefined) continue;
      ++cells;
      if (typeof v !== 'number' && typeof v !== 'boolean' && typeof v !== 'bigint') {
        textChars += String(v).length;
      }
    }
  }
  const positionsAt = m._malloc(8 * cells + 8);
  const kindsAt = m._malloc(cells + 1);
  const numbersAt = m._malloc(8 * cells + 8);
  const textsAt = m._malloc(3 * textChars + 1);
  const lengthsAt = m._malloc(4 * cells + 4);
  const encoding = cString(m, options.encoding ?? '');
  try {
    // The views are made once every block is allocated: an allocation may grow the memory.
    const positions = m.HEAPU32.subarray(positionsAt >>> 2, (positionsAt >>> 2) + 2 * cells);
    const kinds = m.HEAPU8.subarray(kindsAt, kindsAt + cells);
    const numbers = m.HEAPF64.subarray(numbersAt >>> 3, (numbersAt >>> 3) + cells);
    const lengths = m.HEAPU32.subarray(lengthsAt >>> 2, (lengthsAt >>> 2) + cells);
    const texts = m.HEAPU8.subarray(textsAt, textsAt + 3 * textChars);
    let i = 0;
    let labels = 0;
    let written = 0;
    for (let row = 0; row < rows.length; ++row) {
      const cellsOfRow = rows[row];
      for (let column = 0; column < cellsOfRow.length; ++column) {
        const v = cellsOfRow[column];
        if (v === null || v === undefined) continue;
        positions[2 * i] = row;
        positions[2 * i + 1] = column;
        if (typeof v === 'number' || typeof v === 'boolean' || typeof v === 'bigint') {
          const n = Number(v);
          kinds[i] = Number.isNaN(n) ? cellKind.error : cellKind.number;
          numbers[i] = n;
        } else {
          kinds[i] = cellKind.string;
          const done = encoder.encodeInto(String(v), texts.subarray(written));
          lengths[labels++] = done.written;
          written += done.written;
        }
        ++i;
      }
    }
    m._vorndif_to_dif(cells, positionsAt, kindsAt, numbersAt, textsAt, lengthsAt, encoding,
      options.verbose ? 1 : 0);
    const { r, report } = outcome(m);
    if (options.title !== undefined && String(options.title) !== 'Sheet1') {
      report.push(`the title ${JSON.stringify(String(options.title))} is not carried: the export writes Sheet1`);
    }
    return { bytes: m.HEAPU8.slice(r.output, r.output + r.outputLength), report };
  } finally {
    for (const at of [positionsAt, kindsAt, numbersAt, textsAt, lengthsAt, encoding]) m._free(at);
    m._vorndif_clear();
  }
}
