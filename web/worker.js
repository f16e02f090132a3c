// The page's worker: the conversions of the vorndif package, off the page's thread. The build
// puts the engine and the package before this (see bundle.mjs). It keeps each opened file's
// sheet, and answers the page's messages:
//   {id, open: {name, bytes, encoding}}  -> {id, opened: {file, title, rowCount, columns, rows, report}}
//   {id, rows: {file, start, count}}     -> {id, rows: [...]}
//   {id, save: {file, type, options}}    -> {id, saved: {name, bytes, report}}
// and {id, error: message} where a step fails.
const sheets = new Map();
const firstRows = 200;

function typeOf(name) {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

// What the page shows of each file is the DIF the module reads: the file itself for a DIF, the
// module's export of the others, in UTF-8 so that every character is kept on the way.
const toDifText = {
  wk1: lotusToDif,
  wks: lotusToDif,
  csv: csvToDif,
  tsv: csvToDif,
  vorn: sheetStreamToDif,
};

// `encoding` names the input's character set, or is empty for vornhost's guess (Lotus: LICS).
async function open({ name, bytes, encoding }) {
  const type = typeOf(name);
  const convert = toDifText[type];
  if (type !== 'dif' && !convert) {
    throw new Error(`${name}: not a file this page reads: DIF, WK1, WKS, CSV, TSV or VORN`);
  }
  let dif = bytes;
  let report = [];
  // The DIF's name and set, as readDif and difToCsv are to take them.
  let difOptions = { name, encoding: encoding || undefined };
  if (convert) {
    const exported = await convert(bytes, { name, encoding: encoding || undefined, outputEncoding: 'utf-8' });
    dif = exported.bytes;
    report = exported.report;
    difOptions = { name: `${name}.dif`, encoding: 'utf-8' };
  }
  const sheet = await readDif(dif, difOptions);
  const file = { name, type, bytes, dif, difOptions, encoding, rows: sheet.rows };
  sheets.set(sheets.size + 1, file);
  return {
    file: sheets.size,
    title: sheet.title,
    rowCount: sheet.rows.length,
    columns: sheet.rows.length ? sheet.rows[0].length : 0,
    rows: sheet.rows.slice(0, firstRows),
    report: report.concat(sheet.report),
  };
}

// The file in `type` (csv, tsv or dif): CSV of the DIF the page shows; DIF as vornhost exports
// the file (or, for a DIF, as the module exports its cells) in the set chosen.
async function save({ file, type, options }) {
  const f = sheets.get(file);
  if (!f) throw new Error('no such file is open');
  const name = withExtension(f.name, `.${type}`);  // the package's helper, bundled before this
  if (type === 'dif') {
    const encoding = options.encoding || undefined;
    const done = f.type === 'dif'
      ? await toDif(f.rows, { encoding })
      : await toDifText[f.type](f.bytes, { name: f.name, encoding: f.encoding || undefined, outputEncoding: encoding });
    return { name, bytes: done.bytes, report: done.report };
  }
  const done = await difToCsv(f.dif, {
    ...f.difOptions,
    separator: type === 'tsv' ? '\t' : options.separator || ',',
    decimal: options.decimal || undefined,
    outputEncoding: options.encoding || undefined,
    bom: !!options.bom,
  });
  return { name, bytes: done.bytes, report: done.report };
}

self.onmessage = async ({ data }) => {
  const { id } = data;
  try {
    if (data.open) {
      self.postMessage({ id, opened: await open(data.open) });
    } else if (data.rows) {
      const f = sheets.get(data.rows.file);
      self.postMessage({ id, rows: f ? f.rows.slice(data.rows.start, data.rows.start + data.rows.count) : [] });
    } else if (data.save) {
      const saved = await save(data.save);
      self.postMessage({ id, saved }, [saved.bytes.buffer]);
    }
  } catch (e) {
    self.postMessage({ id, error: e instanceof Error ? e.message : String(e) });
  }
};
