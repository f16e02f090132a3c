// The package's declarations (js/vorndif.d.ts) as a TypeScript program uses them: compiled
// with tsc --noEmit by scripts/check; a declaration that no longer matches its use fails.
import { csvToDif, difToCsv, lotusToDif, readDif, sheetStreamToDif, toDif } from '../../js/vorndif.js';
import type { Cell, ConversionError, Converted, Sheet } from '../../js/vorndif.js';

export async function uses(bytes: Uint8Array): Promise<number> {
  const sheet: Sheet = await readDif(bytes, { encoding: 'cp1252', name: 'a.dif' });
  const first: Cell = sheet.rows[0]?.[0] ?? null;
  const dif: Converted = await toDif([[1, 'a', null, true]], { title: sheet.title, encoding: 'utf-8' });
  const csv = await difToCsv(dif.bytes, { separator: ';', decimal: ',', bom: true, outputEncoding: 'utf-8' });
  await csvToDif(csv.bytes.buffer, { thousands: '.', name: 'b.csv' });
  await lotusToDif(new DataView(bytes.buffer), { encoding: 'cp437', verbose: true });
  await sheetStreamToDif(bytes, { outputEncoding: 'cp850' });
  try {
    await readDif(new Uint8Array(0));
  } catch (e) {
    return (e as ConversionError).report.length;
  }
  return typeof first === 'number' ? first : csv.report.length;
}
