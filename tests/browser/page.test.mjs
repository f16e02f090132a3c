// The page in Debian's headless Chromium, opened from file:// and from a static server: files
// given to it show the cells the native vornhost reads from them, the files it saves hold
// vornhost's bytes, a file it cannot read gets a message, the keyboard reaches what the mouse
// does, and no request leaves the machine.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import puppeteer from 'puppeteer-core';

import { corpus, native, root, vorndif } from '../js/native.mjs';

const web = process.env.VORNDIF_WEB ?? path.join(root, 'build-wasm/web');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vorndif-page-'));
const budget = path.join(root, 'examples/budget.wk1');
const unicode = path.join(corpus, 'peers/multiline/gnumeric_from_unicode.dif');
const table = path.join(corpus, 'peers/source_table.csv');

function chromium() {
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const file = path.join(dir, name);
      if (fs.existsSync(file)) return file;
    }
  }
  throw new Error('no chromium on the PATH (Debian: apt-get install chromium)');
}

// RFC 4180 as vornhost writes it: CR LF after each row.
function parseCsv(text) {
  const rows = [];
  let row = [];
  let field = '';
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (c === '"' && field === '') {
      for (++i; i < text.length; ++i) {
        if (text[i] === '"' && text[i + 1] === '"') field += '"', ++i;
        else if (text[i] === '"') break;
        else field += text[i];
      }
    } else if (c === ',') {
      row.push(field), (field = '');
    } else if (c === '\r' && text[i + 1] === '\n') {
      row.push(field), rows.push(row), (row = []), (field = ''), ++i;
    } else {
      field += c;
    }
  }
  return rows;
}

// The cells vornhost reads from `file` as the page shows them: a DIF's CSV, or the CSV of its
// UTF-8 DIF export for the others.
function expectedCells(file) {
  let dif = file;
  if (!file.endsWith('.dif')) {
    const exported = native(file, ['export', '--to-code', 'utf-8'], 'out.dif');
    dif = path.join(work, `${path.basename(file)}.dif`);
    fs.writeFileSync(dif, exported.bytes);
  }
  return parseCsv(Buffer.from(native(dif, ['import', '--csv'], 'out.csv').bytes).toString('utf8'));
}

let browser;
const requests = [];

async function openPage(url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const own = url.startsWith('http:') && new URL(request.url()).origin === new URL(url).origin;
    if (/^(file|data|blob):/.test(request.url()) || own) {
      request.continue();
    } else {
      requests.push(request.url());
      request.abort();
    }
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  page.errors = errors;
  return page;
}

async function give(page, files) {
  const before = await page.$$eval('.sheet', (s) => s.length);
  await (await page.$('#files')).uploadFile(...files);
  await page.waitForFunction((n) => document.querySelectorAll('.sheet[data-state]').length === n,
    { timeout: 60000 }, before + files.length);
}

// The sheets on the page by file name: state, error, cells shown (as text), report.
function sheets(page) {
  return page.$$eval('.sheet', (views) => Object.fromEntries(views.map((v) => [
    v.querySelector('.sheet-name').textContent,
    {
      state: v.dataset.state,
      error: v.querySelector('.error').textContent,
      cells: [...v.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent)),
      report: [...v.querySelectorAll('.report-lines li')].map((li) => li.textContent),
    },
  ])));
}

// Saves the named file's sheet with the form set to `choices`, and returns the bytes downloaded.
async function save(page, name, choices) {
  const dir = fs.mkdtempSync(path.join(work, 'download-'));
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: dir });
  const index = await page.$$eval('.sheet', (views, n) =>
    views.findIndex((v) => v.querySelector('.sheet-name').textContent === n), name);
  const form = (await page.$$('.sheet'))[index];
  for (const [field, value] of Object.entries(choices)) {
    if (field === 'bom') {
      await form.$eval('[name=bom]', (box, v) => { box.checked = v; }, value);
    } else {
      await form.$eval(`[name=${field}]`, (select, v) => {
        select.value = v;
        select.dispatchEvent(new Event('change'));
      }, value);
    }
  }
  await form.$eval('.save button[type=submit]', (b) => b.click());
  for (let i = 0; i < 200; ++i) {
    const done = fs.readdirSync(dir).filter((f) => !f.endsWith('.crdownload'));
    if (done.length) return new Uint8Array(fs.readFileSync(path.join(dir, done[0])));
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`no download of ${name}: ${await form.$eval('.save-status', (p) => p.textContent)}`);
}

before(async () => {
  const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', `--user-data-dir=${fs.mkdtempSync(path.join(work, 'profile-'))}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: chromium(), headless: true, args });
});

after(async () => {
  await browser?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

describe('the page from file://', () => {
  let page;
  const bigRows = 1000;
  const big = path.join(work, 'big.dif');
  const notDif = path.join(work, 'notes.dif');
  const picture = path.join(work, 'picture.png');
  const wks = fs.readdirSync(path.join(corpus, 'wild/wk')).find((f) => f.endsWith('.wks'));
  const files = [budget, unicode, table, path.join(corpus, 'wild/wk', wks), big, notDif, picture];

  before(async () => {
    let text = `TABLE\r\n0,1\r\n"big"\r\nVECTORS\r\n0,2\r\n""\r\nTUPLES\r\n0,${bigRows}\r\n""\r\nDATA\r\n0,0\r\n""\r\n`;
    for (let r = 0; r < bigRows; ++r) text += `-1,0\r\nBOT\r\n0,${r}\r\nV\r\n1,0\r\n"row ${r + 1}"\r\n`;
    fs.writeFileSync(big, `${text}-1,0\r\nEOD\r\n`);
    fs.writeFileSync(notDif, 'Shopping: milk, bread\n');
    fs.writeFileSync(picture, Buffer.from([0x89, 0x50, 0x4e, 0x47]));
    page = await openPage(pathToFileURL(path.join(web, 'index.html')).href);
    await give(page, files);
  });

  test('each file shows the cells vornhost reads from it', async () => {
    const shown = await sheets(page);
    for (const file of files.slice(0, 4)) {
      const s = shown[path.basename(file)];
      assert.equal(s.state, 'shown', `${file}: ${s.error}`);
      const expected = expectedCells(file);
      assert.deepEqual(s.cells, expected.slice(0, s.cells.length), file);
      assert.ok(s.cells.length === Math.min(expected.length, 200), file);
    }
    assert.deepEqual(shown['budget.wk1'].report, ['rounded 1 number to six decimals, which read back as other values']);
  });

  test('a file it cannot read is refused with a message', async () => {
    const shown = await sheets(page);
    assert.equal(shown['notes.dif'].state, 'refused');
    assert.equal(shown['notes.dif'].error, 'Could not read notes.dif: not a DIF file: it does not begin with TABLE');
    assert.equal(shown['picture.png'].state, 'refused');
    assert.match(shown['picture.png'].error, /not a file this page reads/);
  });

  test('the first rows at once, the rest as it is scrolled or asked for by keyboard', async () => {
    const rowsOf = () => page.$$eval('.sheet', (views) => views.find((v) =>
      v.querySelector('.sheet-name').textContent === 'big.dif').querySelectorAll('tbody tr').length);
    assert.equal(await rowsOf(), 200);
    const view = (await page.$$('.sheet'))[4];
    await (await view.$('.more')).focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction((n) => [...document.querySelectorAll('.sheet')][4].querySelectorAll('tbody tr').length > n, {}, 200);
    assert.equal(await rowsOf(), 400);
    await view.$eval('.table-scroll', (s) => s.scrollTo(0, s.scrollHeight));
    await page.waitForFunction(() => [...document.querySelectorAll('.sheet')][4].querySelectorAll('tbody tr').length > 400);
    const row = await view.$eval('tbody tr:nth-child(350)', (tr) => [...tr.children].map((c) => c.textContent));
    assert.deepEqual(row, ['350', '349', 'row 350']);
  });

  test('saved files hold the bytes vornhost writes', async () => {
    const latin1 = (bytes) => Buffer.from(bytes).toString('latin1');
    // A Lotus file as DIF: vornhost's export of it.
    assert.equal(latin1(await save(page, 'budget.wk1', { type: 'dif' })), latin1(native(budget, ['export'], 'out.dif').bytes));
    // A DIF as CSV with another separator and set, and as TSV.
    assert.equal(latin1(await save(page, path.basename(unicode), { type: 'csv', separator: ';', encoding: 'cp1252' })),
      latin1(native(unicode, ['import', '--csv'], 'out.csv', ['--sep', ';', '--to-code', 'cp1252']).bytes));
    assert.equal(latin1(await save(page, path.basename(unicode), { type: 'tsv', encoding: '', bom: true })),
      latin1(native(unicode, ['import', '--csv'], 'out.tsv', ['--bom']).bytes));
    // A CSV as DIF in UTF-8.
    assert.equal(latin1(await save(page, 'source_table.csv', { type: 'dif', encoding: 'utf-8' })),
      latin1(native(table, ['export', '--to-code', 'utf-8'], 'out.dif').bytes));
  });

  test('nothing is requested of any address, and no script fails', async () => {
    await page.screenshot({ path: path.join(web, '..', 'page-test.png'), fullPage: true });
    assert.deepEqual(requests, []);
    assert.deepEqual(page.errors, []);
  });
});

test('the page, and the package in a module worker, from a static server', async (t) => {
  // The build's directory: the page in web/, the package in js/.
  const served = path.dirname(web);
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
  const server = http.createServer((request, response) => {
    const file = path.join(served, path.normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)));
    if (!file.startsWith(served) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  const origin = `http://127.0.0.1:${server.address().port}`;
  const page = await openPage(`${origin}/${path.basename(web)}/index.html`);
  // The keyboard reaches the file chooser first.
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'files');
  await give(page, [budget]);
  const shown = await sheets(page);
  assert.equal(shown['budget.wk1'].state, 'shown');
  assert.deepEqual(shown['budget.wk1'].cells, expectedCells(budget));

  // The ES module itself, imported in a module worker: readDif off the page's thread.
  const sales = fs.readFileSync(path.join(root, 'examples/sales.dif'), 'latin1');
  const rows = await page.evaluate((from, text) => {
    const source = `self.onmessage = async ({ data }) => {
        const { readDif } = await import('${from}/js/vorndif.js');
        self.postMessage((await readDif(new TextEncoder().encode(data))).rows);
      };`;
    const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })), { type: 'module' });
    return new Promise((resolve, reject) => {
      worker.onmessage = ({ data }) => resolve(data);
      worker.onerror = (e) => reject(new Error(e.message || 'the worker failed'));
      worker.postMessage(text);
    });
  }, origin, sales);
  assert.deepEqual(rows, (await vorndif.readDif(new TextEncoder().encode(sales))).rows);
  assert.deepEqual(requests, []);
  assert.deepEqual(page.errors, []);
});
