// The WebAssembly engines beside the native module, in one run: the module's import of the 22 MB
// mixed table in WebAssembly under Node (the portable build and, where built, the one on
// WebAssembly SIMD) against the same import built natively (conversions_bench's
// import/mixed/22MB lines, with and without its output's page faults);
// then what the JavaScript package's calls cost on the same table (readDif into rows, toDif of
// those rows, difToCsv). Rounds alternate native and WebAssembly; each figure is the median of
// its runs, the ratio of a round its WebAssembly time over the native one (below 2: within 2x).
//
//   cmake --build --preset default -j && cmake --preset bench && cmake --build --preset bench
//   cmake --preset wasm && cmake --build --preset wasm      (and wasm-simd likewise)
//   node bench/wasm_bench.mjs [--runs N] [--rounds N]
//
// The table is the C++ benchmarks' own (build/bench_tables mixed 22), written to /dev/shm where
// there is one, and removed afterwards.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const runs = option('--runs', 7);
const rounds = option('--rounds', 3);
const nativeBench = path.join(root, 'build-bench/conversions_bench');
const packageDir = path.join(root, 'build-wasm/js');
const simdDir = path.join(root, 'build-wasm-simd/js');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The median time (ms) of `runs` calls of `work`, each awaited.
async function timed(work) {
  const times = [];
  for (let i = 0; i < runs; ++i) {
    const start = performance.now();
    await work();
    times.push(performance.now() - start);
  }
  return median(times);
}

// conversions_bench's median real times (ms) of the named lines.
function nativeLines(names) {
  const run = spawnSync(nativeBench, [
    `--benchmark_filter=^(${names.join('|')})$`, `--benchmark_repetitions=${runs}`,
    '--benchmark_report_aggregates_only=true', '--benchmark_format=json',
  ], { encoding: 'utf8', maxBuffer: 1 << 26 });
  if (run.status !== 0) throw new Error(`${nativeBench}: ${run.stderr || run.error}`);
  const medians = {};
  for (const b of JSON.parse(run.stdout).benchmarks) {
    if (b.aggregate_name === 'median') medians[b.run_name] = b.real_time;
  }
  return medians;
}

const dir = fs.mkdtempSync(path.join(fs.existsSync('/dev/shm') ? '/dev/shm' : os.tmpdir(), 'vorndif-bench-'));
try {
  const file = path.join(dir, 'mixed_22MB.dif');
  const made = spawnSync(path.join(root, 'build/bench_tables'), ['mixed', '22', file], { stdio: 'inherit' });
  if (made.status !== 0) throw new Error('build/bench_tables failed');
  const bytes = new Uint8Array(fs.readFileSync(file));

  // Each engine built: the portable one (wasm preset) and, where built, the one on WebAssembly
  // SIMD (wasm-simd preset), with the text in its memory once, as conversions_bench hands its
  // table over each time.
  const engines = [];
  for (const [what, dir] of [['portable', packageDir], ['SIMD', simdDir]]) {
    if (!fs.existsSync(path.join(dir, 'engine.js'))) continue;
    const { default: createEngine } = await import(path.join(dir, 'engine.js'));
    const engine = await createEngine({ print() {}, printErr() {} });
    const input = engine._malloc(bytes.length);
    engine.HEAPU8.set(bytes, input);
    const run = () => {
      if (engine._vorndif_import_only(input, bytes.length) <= 0) throw new Error('no stream');
    };
    run();  // the engine's memory grown once, as a host's allocator would be warm
    engines.push({ what, run });
  }

  const lines = ['import/mixed/22MB', 'import_prefaulted/mixed/22MB'];
  console.log(`22 MB mixed table (${bytes.length} bytes), median of ${runs} runs, ${rounds} rounds\n`);
  console.log('| round | native import (ms) | native, output prefaulted (ms) | WebAssembly import (ms) | over native | over prefaulted |');
  console.log('|---|---|---|---|---|---|');
  const ratios = new Map(engines.map((e) => [e.what, []]));
  for (let round = 1; round <= rounds; ++round) {
    const n = nativeLines(lines);
    for (const e of engines) {
      const w = await timed(e.run);
      ratios.get(e.what).push(w / n[lines[0]]);
      console.log(`| ${round} | ${n[lines[0]].toFixed(1)} | ${n[lines[1]].toFixed(1)} | ${e.what}: ${w.toFixed(1)} | ${(w / n[lines[0]]).toFixed(2)} | ${(w / n[lines[1]]).toFixed(2)} |`);
    }
  }
  for (const [what, r] of ratios) {
    console.log(`\n${what} WebAssembly import over the native import: ${median(r).toFixed(2)} (median of the rounds)`);
  }
  console.log('');

  const vorndif = await import(path.join(packageDir, 'vorndif.js'));
  let sheet;
  const read = await timed(async () => { sheet = await vorndif.readDif(bytes); });
  const written = await timed(() => vorndif.toDif(sheet.rows));
  const csv = await timed(() => vorndif.difToCsv(bytes, { name: 'mixed.dif' }));
  const cells = sheet.rows.reduce((n, row) => n + row.filter((v) => v !== null).length, 0);
  console.log(`| package call (${sheet.rows.length} rows, ${cells} cells) | ms |`);
  console.log('|---|---|');
  console.log(`| readDif: the table's rows | ${read.toFixed(1)} |`);
  console.log(`| toDif: those rows to DIF text | ${written.toFixed(1)} |`);
  console.log(`| difToCsv: vornhost's CSV of the table | ${csv.toFixed(1)} |`);
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
