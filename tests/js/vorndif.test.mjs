// The JavaScript package against the native build: every corpus file converts to vornhost's
// bytes with vornhost's report (or fails with its message), readDif gives the cells vornhost's
// CSV shows, and tables go through DIF and back.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { corpus, corpusFiles, csvOfRows, native, packaged, vorndif } from './native.mjs';

const { readDif, toDif, difToCsv, csvToDif, lotusToDif, sheetStreamToDif } = vorndif;
const latin1 = (bytes) => Buffer.from(bytes).toString('latin1');

function assertSame(js, nat) {
  assert.equal(js.status, nat.status === 0 ? 0 : 1, `status; native said ${nat.messages}`);
  if (nat.status === 0) {
    assert.equal(latin1(js.bytes), latin1(nat.bytes));
    assert.deepEqual(js.report, nat.report);
  } else {
    assert.deepEqual(js.messages, nat.messages);
  }
}

// How each type of file is converted, natively and by the package.
const conversions = {
  dif: { args: ['import', '--csv'], out: 'out.csv', convert: difToCsv },
  wk1: { args: ['export'], out: 'out.dif', convert: lotusToDif },
  wks: { args: ['export'], out: 'out.dif', convert: lotusToDif },
  csv: { args: ['export'], out: 'out.dif', convert: csvToDif },
  tsv: { args: ['export'], out: 'out.dif', convert: csvToDif },
};

describe('every corpus file converts as vornhost converts it', () => {
  for (const { file, type } of corpusFiles()) {
    const c = conversions[type];
    if (!c) continue;
    test(path.relative(corpus, file), async () => {
      assertSame(await packaged(c.convert, file), native(file, c.args, c.out));
    });
  }
});

describe('readDif gives the cells vornhost shows', () => {
  for (const { file, type } of corpusFiles()) {
    if (type !== 'dif') continue;
    test(path.relative(corpus, file), async () => {
      const nat = native(file, ['import', '--csv'], 'out.csv');
      const bytes = fs.readFileSync(file);
      if (nat.status !== 0) {
        await assert.rejects(readDif(bytes, { name: path.basename(file) }), { message: nat.messages.join('\n') });
        return;
      }
      const sheet = await readDif(bytes, { name: path.basename(file) });
      // A number cell whose value is NaN is NaN, as an error value is.
      const shown = Buffer.from(nat.bytes).toString('utf8').replace(/(^|,)nan(?=,|\r\n)/gm, '$1#ERROR');
      assert.equal(csvOfRows(sheet.rows), shown);
      const said = nat.report.map((line) =>
        line.replace('with --from-code', 'with the encoding option'));
      assert.deepEqual(sheet.report, said);
    });
  }
});

describe('options as vornhost takes them', () => {
  const sales = path.join(corpus, '../../examples/sales.dif');
  const table = path.join(corpus, 'peers/source_table.csv');
  const budget = path.join(corpus, '../../examples/budget.wk1');
  const cases = [
    { file: sales, convert: difToCsv, options: { separator: ';' }, args: ['import', '--csv'], after: ['--sep', ';'], out: 'out.csv' },
    { file: sales, convert: difToCsv, options: { separator: '\t', bom: true }, args: ['import', '--csv'], after: ['--sep', 'tab', '--bom'], out: 'out.tsv' },
    { file: sales, convert: difToCsv, options: { outputEncoding: 'utf-16le', verbose: true }, args: ['import', '--csv'], after: ['--to-code', 'utf-16le', '--verbose'], out: 'out.csv' },
    { file: sales, convert: difToCsv, options: { separator: ';', decimal: ';' }, args: ['import', '--csv'], after: ['--sep', ';', '--decimal', ';'], out: 'out.csv' },
    { file: table, convert: csvToDif, options: { outputEncoding: 'utf-8', verbose: true }, args: ['export'], after: ['--to-code', 'utf-8', '--verbose'], out: 'out.dif' },
    { file: table, convert: csvToDif, options: { separator: ';', decimal: ',' }, args: ['export'], after: ['--sep', ';', '--decimal', ','], out: 'out.dif' },
    { file: budget, convert: lotusToDif, options: { verbose: true, encoding: 'cp437' }, args: ['export'], after: ['--verbose', '--from-code', 'cp437'], out: 'out.dif' },
  ];
  for (const c of cases) {
    test(`${path.basename(c.file)} ${JSON.stringify(c.options)}`, async () => {
      const nat = native(c.file, c.args, c.out, c.after);
      const js = await packaged(c.convert, c.file, c.options);
      if (nat.status === 2) {
        assert.equal(js.status, 1);
        assert.deepEqual(js.messages, [nat.messages[0]]);
      } else {
        assertSame(js, nat);
      }
    });
  }

  test('a sheet stream exports as vornhost exports it', async (t) => {
    const dir = fs.mkdtempSync(path.join(fs.realpathSync('/tmp'), 'vorndif-js-'));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const vorn = path.join(dir, 'sales.vorn');
    const made = native(sales, ['import'], 'x.vorn');
    fs.writeFileSync(vorn, made.bytes);
    assertSame(await packaged(sheetStreamToDif, vorn), native(vorn, ['export'], 'out.dif'));
  });
});

describe('round trips', () => {
  const rows = [
    ['name', 'price', 'count', 'note'],
    ['Äpfel – grün', 1.25, 3, null],
    ['naïve "quoted", with comma', -0.000001, 1e15, 'line one two'],
    [null, 123456.654321, NaN, '#N/A'],
    ['', 0, -42, '  padded  '],
  ];
  // What DIF text keeps: an empty string is no cell.
  const kept = rows.map((row) => row.map((v) => (v === '' ? null : v)));

  test('toDif then readDif gives the rows back', async () => {
    const dif = await toDif(rows, { encoding: 'utf-8' });
    assert.deepEqual(dif.report, []);
    const back = await readDif(dif.bytes, { encoding: 'utf-8' });
    assert.deepEqual(back.rows, kept);
    assert.equal(back.title, 'Sheet1');
  });

  test('readDif of the Windows-1252 text it writes by default', async () => {
    const dif = await toDif(rows);
    assert.deepEqual((await readDif(dif.bytes)).rows, kept);
  });

  test('CSV to DIF and back is the CSV vornhost writes', async () => {
    const csv = csvOfRows(kept);
    const dif = await csvToDif(new TextEncoder().encode(csv), { name: 'rows.csv' });
    const again = await difToCsv(dif.bytes, { name: 'rows.dif' });
    assert.equal(Buffer.from(again.bytes).toString('utf8'), csv);
  });

  test('what DIF cannot carry is reported, as vornhost reports it', async () => {
    const dif = await toDif([[1.23456789, Infinity, 'a\nb', '€ and ☃']], { title: 'Prices' });
    assert.deepEqual(dif.report, [
      'rounded 1 number to six decimals, which read back as other values',
      'wrote 1 infinity or NaN as DIF error values (0,0 then ERROR), since DIF has no number for them',
      'wrote the line breaks of 1 label as spaces, since a DIF string is one line',
      '1 character that cp1252 lacks became ?',
      'the title "Prices" is not carried: the export writes Sheet1',
    ]);
    assert.deepEqual((await readDif(dif.bytes)).rows, [[1.234568, NaN, 'a b', '€ and ?']]);
  });

  test('every corpus DIF read, written and read again keeps its cells', async () => {
    for (const { file, type } of corpusFiles()) {
      if (type !== 'dif') continue;
      let first;
      try {
        first = await readDif(fs.readFileSync(file));
      } catch {
        continue;  // refused: compared with vornhost above
      }
      const dif = await toDif(first.rows, { encoding: 'utf-8' });
      const second = await readDif(dif.bytes, { encoding: 'utf-8' });
      const sixDecimals = (v) => (typeof v === 'number' && Number.isFinite(v) ? Number(v.toFixed(6)) : v);
      const flat = (v) => (typeof v === 'string' ? v.replace(/[\r\n]/g, ' ') : v);
      const expected = first.rows.map((row) => row.map((v) => flat(sixDecimals(v))));
      // Rows and columns without cells at the end are not written.
      assert.deepEqual(second.rows, expected.slice(0, second.rows.length).map((r) => r.slice(0, second.rows[0]?.length ?? 0)), path.relative(corpus, file));
    }
  });
});

describe('errors say what vornhost says', () => {
  const text = (s) => new TextEncoder().encode(s);
  test('not DIF', async () => {
    await assert.rejects(readDif(text('hello')), { message: 'table.dif: not a DIF file: it does not begin with TABLE' });
    await assert.rejects(difToCsv(text('hello'), { name: 'x.dif' }), {
      message: 'x.dif: not a DIF file: it does not begin with TABLE',
    });
  });
  test('another kind of table is named, with what converts it', async () => {
    const budget = fs.readFileSync(path.join(corpus, '../../examples/budget.wk1'));
    await assert.rejects(readDif(new Uint8Array(budget)), {
      message: 'table.dif: not a DIF file: it does not begin with TABLE; it is a Lotus worksheet: lotusToDif converts it',
    });
    await assert.rejects(readDif(text('a,b\n1,2\n')), {
      message: 'table.dif: not a DIF file: it does not begin with TABLE; it reads as CSV text: csvToDif converts it',
    });
  });
  test('not a Lotus worksheet', async () => {
    // Text is read as CSV whatever its name, as vornhost reads it; bytes that are no text are not.
    const bytes = new Uint8Array([7, 0, 9, 0, 0, 255]);
    await assert.rejects(lotusToDif(bytes, { name: 'x.wk1' }), { message: /^x.wk1: not a Lotus worksheet/ });
  });
  test('UTF-16 must be named', async () => {
    const utf16 = new Uint8Array(Buffer.from('\ufeffTABLE\r\n0,1\r\n"Größe"\r\n', 'utf16le'));
    await assert.rejects(readDif(utf16), { message: /UTF-16 text/ });
    assert.equal((await readDif(utf16, { encoding: 'utf-16' })).title, 'Größe');
  });
  test('unknown character sets and separators', async () => {
    await assert.rejects(readDif(text('TABLE\n'), { encoding: 'klingon' }), /no character set 'klingon' is known/);
    await assert.rejects(toDif([[1]], { encoding: 'klingon' }), /no character set 'klingon' is known/);
    await assert.rejects(difToCsv(text('TABLE\n'), { outputEncoding: 'klingon' }), /klingon/);
    await assert.rejects(difToCsv(text('TABLE\n'), { separator: 'x' }), /a separator is/);
  });
  test('inputs that are not bytes or rows', async () => {
    await assert.rejects(readDif('TABLE'), TypeError);
    await assert.rejects(toDif('rows'), TypeError);
  });
});
