// The page: files dropped or chosen go to the worker (worker.js, started from the string
// worker_source.js holds), which converts them; each is shown as a table, its first rows at
// once and the rest as the reader scrolls, with the report of what was read beside it, and can be
// saved as CSV, TSV or DIF. Nothing is sent anywhere: the bytes go from the file to the worker
// and back to a download.
'use strict';

(() => {
  const pageRows = 200;
  const worker = new Worker(URL.createObjectURL(new Blob([vorndifWorkerSource], { type: 'text/javascript' })));
  const waiting = new Map();
  let nextId = 1;

  worker.onmessage = ({ data }) => {
    const w = waiting.get(data.id);
    waiting.delete(data.id);
    if (data.error) w.reject(new Error(data.error));
    else w.resolve(data);
  };
  worker.onerror = (event) => {
    for (const w of waiting.values()) w.reject(new Error(event.message || 'the converter stopped'));
    waiting.clear();
  };

  function ask(message, transfer = []) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      waiting.set(id, { resolve, reject });
      worker.postMessage({ id, ...message }, transfer);
    });
  }

  const status = document.getElementById('status');
  const sheets = document.getElementById('sheets');
  const template = document.getElementById('sheet-template');
  const inputEncoding = document.getElementById('input-encoding');
  let views = 0;

  function columnName(k) {
    let name = '';
    for (let n = k + 1; n > 0; n = Math.floor((n - 1) / 26)) name = String.fromCharCode(65 + ((n - 1) % 26)) + name;
    return name;
  }

  // A cell as vornhost's CSV shows it.
  function cellText(v) {
    if (v === null) return '';
    if (typeof v !== 'number') return v;
    if (Number.isNaN(v)) return '#ERROR';
    return Object.is(v, -0) ? '0' : String(v);
  }

  function appendRows(tbody, rows, start) {
    const lines = document.createDocumentFragment();
    rows.forEach((row, i) => {
      const tr = document.createElement('tr');
      tr.setAttribute('aria-rowindex', String(start + i + 2));
      const head = document.createElement('th');
      head.scope = 'row';
      head.textContent = String(start + i + 1);
      tr.append(head);
      for (const v of row) {
        const td = document.createElement('td');
        td.textContent = cellText(v);
        if (typeof v === 'number') td.className = 'number';
        tr.append(td);
      }
      lines.append(tr);
    });
    tbody.append(lines);
  }

  // The bytes of `file`, read in pieces so that the bar shows how far the reading has come.
  async function readBytes(file, progress) {
    const bytes = new Uint8Array(file.size);
    const reader = file.stream().getReader();
    let at = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      bytes.set(value, at);
      at += value.length;
      progress.value = file.size ? at / file.size : 1;
    }
    return bytes.subarray(0, at);
  }

  function download(name, bytes) {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  function showSheet(view, opened) {
    const { file, title, rowCount, columns } = opened;
    const name = view.querySelector('.sheet-name').textContent;
    const table = view.querySelector('table');
    const scroll = view.querySelector('.table-scroll');
    const tbody = table.querySelector('tbody');
    const shown = view.querySelector('.shown');
    const more = view.querySelector('.more');
    table.querySelector('caption').textContent = title ? `${name}: ${title}` : name;
    table.setAttribute('aria-rowcount', String(rowCount + 1));
    table.setAttribute('aria-colcount', String(columns + 1));
    scroll.setAttribute('aria-label', `Cells of ${name}`);
    const head = table.querySelector('thead tr');
    head.append(document.createElement('td'));
    for (let k = 0; k < columns; ++k) {
      const th = document.createElement('th');
      th.scope = 'col';
      th.textContent = columnName(k);
      head.append(th);
    }
    let loaded = 0;
    let loading = false;
    const update = () => {
      shown.textContent = `Showing ${loaded} of ${rowCount} rows, ${columns} columns.`;
      more.hidden = loaded >= rowCount;
    };
    const add = (rows) => {
      appendRows(tbody, rows, loaded);
      loaded += rows.length;
      update();
    };
    const loadMore = async () => {
      if (loading || loaded >= rowCount) return;
      loading = true;
      try {
        add((await ask({ rows: { file, start: loaded, count: pageRows } })).rows);
      } finally {
        loading = false;
      }
    };
    add(opened.rows);
    more.addEventListener('click', loadMore);
    scroll.addEventListener('scroll', () => {
      if (scroll.scrollTop + scroll.clientHeight > scroll.scrollHeight - 400) loadMore();
    });

    const lines = view.querySelector('.report-lines');
    for (const line of opened.report.length ? opened.report : ['Read as it stands: nothing to report.']) {
      const li = document.createElement('li');
      li.textContent = line;
      lines.append(li);
    }

    const form = view.querySelector('.save');
    const saveStatus = view.querySelector('.save-status');
    const csvOnly = () => {
      const csv = form.elements.type.value === 'csv';
      for (const p of form.querySelectorAll('.csv-only')) p.hidden = !csv;
    };
    form.elements.type.addEventListener('change', csvOnly);
    csvOnly();
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      const e = form.elements;
      const type = e.type.value;
      const options = { encoding: e.encoding.value, separator: e.separator.value, decimal: e.decimal.value, bom: e.bom.checked };
      saveStatus.textContent = `Writing ${type.toUpperCase()}…`;
      try {
        const { saved } = await ask({ save: { file, type, options } });
        download(saved.name, saved.bytes);
        saveStatus.textContent = [`Saved ${saved.name} (${saved.bytes.length} bytes).`, ...saved.report].join(' ');
      } catch (error) {
        saveStatus.textContent = `Could not save: ${error.message}`;
      }
    });
  }

  async function openFile(file) {
    const view = template.content.firstElementChild.cloneNode(true);
    const id = `sheet-${++views}`;
    const heading = view.querySelector('.sheet-name');
    heading.id = id;
    heading.textContent = file.name;
    view.setAttribute('aria-labelledby', id);
    const progress = view.querySelector('.progress');
    progress.setAttribute('aria-label', `Reading ${file.name}`);
    sheets.append(view);
    try {
      const bytes = await readBytes(file, progress);
      progress.removeAttribute('value');  // converting: no measure of how far
      progress.setAttribute('aria-label', `Converting ${file.name}`);
      const { opened } = await ask({ open: { name: file.name, bytes, encoding: inputEncoding.value } }, [bytes.buffer]);
      showSheet(view, opened);
      view.querySelector('.sheet-body').hidden = false;
      view.dataset.state = 'shown';
    } catch (error) {
      const message = view.querySelector('.error');
      // The converter's messages begin with the file's name, which the heading shows.
      const why = error.message.startsWith(`${file.name}: `) ? error.message.slice(file.name.length + 2) : error.message;
      message.textContent = `Could not read ${file.name}: ${why}`;
      message.hidden = false;
      view.dataset.state = 'refused';
    } finally {
      progress.remove();
    }
  }

  async function openFiles(files) {
    const list = [...files];
    if (!list.length) return;
    status.textContent = `Opening ${list.length} file${list.length > 1 ? 's' : ''}…`;
    for (const file of list) await openFile(file);
    status.textContent = `Opened ${list.length} file${list.length > 1 ? 's' : ''}.`;
  }

  const input = document.getElementById('files');
  input.addEventListener('change', () => {
    openFiles(input.files);
    input.value = '';
  });
  const drop = document.getElementById('drop');
  drop.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (event) => {
    event.preventDefault();
    event.stopPropagation();
    drop.classList.remove('over');
    openFiles(event.dataTransfer.files);
  });
  // A file dropped beside the zone opens too, rather than the browser leaving the page for it.
  window.addEventListener('dragover', (event) => event.preventDefault());
  window.addEventListener('drop', (event) => {
    event.preventDefault();
    openFiles(event.dataTransfer.files);
  });
})();
