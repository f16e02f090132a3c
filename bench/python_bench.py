"""The Python package beside pandas' own readers and writers, in one run: read_dif of the 22 MB
mixed and numbers-only tables against pandas.read_csv of the same tables as CSV (vornhost's CSV
of them), in time and in peak memory, to_dif against DataFrame.to_csv of one frame, reads on
four threads against one, and the Dask read of 64 files on 8 worker processes against the same
files read in one process. Each line is the median wall time of several runs, with the ratio to
its baseline (above 1: the package is faster); a peak line is the median of the resident set
that one read adds to a fresh interpreter (the packages loaded), with the package's peak over
read_csv's (below 1: the package holds less).

    cmake --build --preset default -j
    build/python/python bench/python_bench.py [--runs N] [--dir DIR] [--keep]

The tables are the C++ benchmarks' own (build/bench_tables), written to /dev/shm where there is
one; what the run made is removed unless --keep.
"""

import argparse
import concurrent.futures
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import warnings

import pandas as pd

import vorndif
import vorndif.dask

BUILD = pathlib.Path(__file__).resolve().parents[1] / "build"
DASK_FILES, DASK_FILE_MB, DASK_WORKERS = 64, 4, 8


def median_ms(runs, work):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def line(what, ms, baseline_what, baseline_ms):
    print(f"| {what:<38} | {ms:8.1f} | {baseline_what:<34} | {baseline_ms:8.1f} | "
          f"{baseline_ms / ms:5.2f}x |")


def table(directory, shape, mb, name=None):
    dif = directory / f"{name or shape + '_' + str(mb) + 'MB'}.dif"
    if not dif.exists():
        subprocess.run([BUILD / "bench_tables", shape, str(mb), dif], check=True)
    csv = dif.with_suffix(".csv")
    if not csv.exists():
        subprocess.run([BUILD / "vornhost", "import", "--csv", dif, "-o", csv], check=True,
                       stderr=subprocess.DEVNULL)
    return dif, csv


# One read in a fresh interpreter: the peak resident set it adds to the interpreter with the
# packages loaded, in MB. The kernel's high-water mark of this process's memory (VmHWM; a child's
# ru_maxrss starts at its parent's size), set back to what is resident before the read.
PEAK = """
import sys
import pandas as pd
import vorndif
def high_water():
    with open("/proc/self/status") as status:
        return next(int(l.split()[1]) for l in status if l.startswith("VmHWM:"))
with open("/proc/self/clear_refs", "w") as refs:
    refs.write("5")
before = high_water()
frame = vorndif.read_dif(sys.argv[2], header=None) if sys.argv[1] == "dif" else \\
    pd.read_csv(sys.argv[2], header=None)
print((high_water() - before) / 1024)
"""


def peak_mb(runs, kind, path):
    return statistics.median(
        float(subprocess.run([sys.executable, "-c", PEAK, kind, path], check=True,
                             capture_output=True, text=True).stdout)
        for _ in range(runs))


def memory_line(what, dif, csv, runs):
    ours, theirs = peak_mb(runs, "dif", dif), peak_mb(runs, "csv", csv)
    print(f"| {what:<38} | {ours:8.1f} | {'read_csv of it as CSV, peak MB':<34} | {theirs:8.1f} | "
          f"{ours / theirs:5.2f}x |")


def thread_line(dif, runs):
    """The conversions run without the GIL: eight reads on four threads against one thread."""
    data = dif.read_bytes()
    one = median_ms(runs, lambda: [vorndif.read_dif(data) for _ in range(8)])
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        four = median_ms(runs, lambda: list(pool.map(vorndif.read_dif, [data] * 8)))
    line("read_dif x 8, numbers-only, 4 threads", four, "the same on one thread", one)


def dask_lines(directory, runs):
    distributed = __import__("distributed")
    files = directory / "dask"
    files.mkdir(exist_ok=True)
    dif, _ = table(directory, "mixed", DASK_FILE_MB)
    paths = []
    for i in range(DASK_FILES):
        path = files / f"part{i:02d}.dif"
        if not path.exists():
            os.link(dif, path)
        paths.append(str(path))
    one = median_ms(runs, lambda: pd.concat([vorndif.read_dif(p) for p in paths]))
    with distributed.LocalCluster(n_workers=DASK_WORKERS, threads_per_worker=1,
                                  processes=True, host="127.0.0.1",
                                  dashboard_address="127.0.0.1:0",
                                  worker_dashboard_address="127.0.0.1:0") as cluster, \
            distributed.Client(cluster) as client:
        client.run(lambda: __import__("vorndif") and None)  # every worker has loaded it

        def read_on_workers():
            frame = vorndif.dask.read_dif(paths).persist()
            distributed.wait(frame)
            del frame

        workers = median_ms(runs, read_on_workers)
    line(f"dask {DASK_FILES} x {DASK_FILE_MB} MB, {DASK_WORKERS} workers", workers,
         "the same files in one process", one)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--dir")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    directory = pathlib.Path(args.dir or tempfile.mkdtemp(prefix="vorndif_python_bench_", dir=base))
    directory.mkdir(parents=True, exist_ok=True)
    print(f"{os.cpu_count()} cores; pandas {pd.__version__}; median of {args.runs} runs, ms")
    print("| package                                |       ms | baseline                           "
          "|       ms | ratio |")
    print("|---|---|---|---|---|")
    try:
        for shape, what in (("mixed", "mixed"), ("numeric", "numbers-only")):
            dif, csv = table(directory, shape, 22)
            mb = dif.stat().st_size / 2**20
            line(f"read_dif, {what} {mb:.0f} MB",
                 median_ms(args.runs, lambda: vorndif.read_dif(dif, header=None)),
                 "read_csv of it as CSV",
                 median_ms(args.runs, lambda: pd.read_csv(csv, header=None)))
            memory_line(f"read_dif, {what}, peak MB", dif, csv, args.runs)
        # The rows a worksheet record stream holds, with the header row.
        frame = vorndif.read_dif(table(directory, "mixed", 22)[0]).iloc[:32767]
        frame.attrs.clear()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", vorndif.DifLossWarning)
            to_dif = median_ms(args.runs, lambda: vorndif.to_dif(frame))
        line(f"to_dif, mixed {frame.shape[0]} x {frame.shape[1]}", to_dif,
             "DataFrame.to_csv of it", median_ms(args.runs, lambda: frame.to_csv()))
        thread_line(table(directory, "numeric", 22)[0], args.runs)
        dask_lines(directory, args.runs)
    finally:
        if not args.keep and not args.dir:
            shutil.rmtree(directory, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
