"""The vorndif package against vornhost and the module: reading, writing, errors, threads and a
distributed cluster. Run from the build: PYTHONPATH=<build>/python VORNHOST=<build>/vornhost."""

import io
import math
import os
import pathlib
import random
import re
import subprocess
import threading
import warnings

import numpy as np
import pandas as pd
import pytest

import vorndif
import vorndif.dask

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = sorted((ROOT / "tests" / "corpus").rglob("*.dif")) + [ROOT / "examples" / "sales.dif"]
SALES = ROOT / "examples" / "sales.dif"


def dif(*rows, title="Sheet1"):
    """A DIF text in UTF-8 of rows of values: floats, strings, "NA", "ERROR" or None (an empty
    entry)."""
    lines = ["TABLE", "0,1", f'"{title}"', "DATA", "0,0", '""']
    for row in rows:
        lines += ["-1,0", "BOT"]
        for v in row:
            if v is None:
                lines += ["1,0", '""']
            elif v in ("NA", "ERROR"):
                lines += ["0,0", v]
            elif isinstance(v, str):
                lines += ["1,0", '"' + v + '"']
            else:
                lines += [f"0,{v}", "V"]
    lines += ["-1,0", "EOD"]
    return ("\n".join(lines) + "\n").encode("utf-8")


# --- every corpus file as vornhost shows its sheet stream ---

CELL = re.compile(r"cell \S+ \(row (\d+), column (\d+)\): (number (\S+)|string \"(.*)\"|status \d+ \((#N/A|#ERROR)\))$")


def unescape(text):
    return re.sub(
        r"\\(x[0-9a-f]{2}|.)",
        lambda m: {"r": "\r", "n": "\n", "t": "\t"}.get(m[1], chr(int(m[1][1:], 16)) if m[1][0] == "x" and len(m[1]) == 3 else m[1]),
        text,
    )


class Mark(str):
    """A not-available or error value, apart from a string of the same text."""


def dumped_cells(path, tmp_path):
    """{(row, column): value} of vornhost's import of `path`, the later of two cells at one place
    winning: floats, strings, and the marks #N/A and #ERROR."""
    vornhost = os.environ["VORNHOST"]
    stream = tmp_path / "stream.vorn"
    if subprocess.run([vornhost, "import", str(path), "-o", str(stream)],
                      capture_output=True).returncode != 0:
        return None
    listing = subprocess.run([vornhost, "dump", "--records", str(stream)], check=True,
                             capture_output=True, text=True).stdout
    cells = {}
    for line in listing.splitlines():
        m = CELL.search(line)
        if not m:
            assert " cell " not in line, line
            continue
        at = (int(m[1]), int(m[2]))
        cells[at] = float(m[4]) if m[4] else unescape(m[5]) if m[5] is not None else Mark(m[6])
    return cells


@pytest.mark.parametrize("path", CORPUS, ids=lambda p: p.name)
def test_corpus_reads_as_vornhost_dumps_it(path, tmp_path):
    cells = dumped_cells(path, tmp_path)
    if cells is None:  # vornhost refuses it: not DIF
        with pytest.raises(ValueError, match=f"{path.name}: not a DIF file"):
            vorndif.read_dif(path)
        return
    kept = vorndif.read_dif(path, errors="keep")
    plain = vorndif.read_dif(path)
    rows = 1 + max((r for r, _ in cells), default=-1)
    columns = 1 + max((c for _, c in cells), default=-1)
    assert kept.shape == plain.shape == (rows, columns)
    for c in range(columns):
        values = [cells.get((r, c)) for r in range(rows)]
        has_text = any(type(v) is str for v in values)
        has_mark = any(isinstance(v, Mark) for v in values)
        assert kept.dtypes.iloc[c] == (object if has_text or has_mark else np.float64)
        assert plain.dtypes.iloc[c] == (object if has_text else np.float64)
        for r, v in enumerate(values):
            got, got_plain = kept.iat[r, c], plain.iat[r, c]
            if v is None:
                assert isinstance(got, float) and math.isnan(got), (r, c, got)
            elif isinstance(v, float):
                assert type(got) in (float, np.float64), (r, c, got)
                assert got == v or math.isnan(got) and math.isnan(v), (r, c, got, v)
            else:
                # vornhost's stream holds cp850, where a character it lacks is '?'; the frame
                # has every character, read through the module as UTF-8.
                in_cp850 = got.encode("cp850", "replace").decode("cp850")
                assert type(got) is str and in_cp850 == v, (r, c, got, v)
            if isinstance(v, Mark):
                assert math.isnan(got_plain)
            elif v is not None:
                assert got_plain == got or got != got and got_plain != got_plain


def test_sales_frame():
    df = vorndif.read_dif(SALES, header=0)
    assert list(df.columns) == ["Region", "Q1", "Q2", "Q3", "Q4"]
    assert df.attrs["title"] == "Sales 2026"
    assert df["Q1"].dtype == np.float64 and math.isnan(df.at[2, "Q1"])  # the East row's NA
    assert df.at[1, "Q3"] != df.at[1, "Q3"]  # South's empty string makes no cell
    assert df.at[3, "Q4"] == 1710.75
    plain = vorndif.read_dif(SALES)
    assert list(plain.columns) == ["A", "B", "C", "D", "E"] and plain.iat[0, 0] == "Region"


@pytest.mark.parametrize("title, kept", [
    ("Größenübersicht", "Größenübersi"),  # the import keeps 15 bytes
    ("abcdefghijklmnö", "abcdefghijklmn"),  # a character cut in two is dropped whole
    ("abcdefghijkl\U0001F600x", "abcdefghijkl"),
])
def test_title_cut_by_the_import_is_whole_characters(title, kept):
    assert vorndif.read_dif(dif(["x"], title=title)).attrs["title"] == kept


@pytest.mark.parametrize("source", ["path", "pathlike", "bytes", "bytearray", "file"])
def test_every_kind_of_source(source):
    make = {
        "path": lambda: str(SALES),
        "pathlike": lambda: SALES,
        "bytes": lambda: SALES.read_bytes(),
        "bytearray": lambda: bytearray(SALES.read_bytes()),
        "file": lambda: io.BytesIO(SALES.read_bytes()),
    }[source]
    pd.testing.assert_frame_equal(vorndif.read_dif(make()), vorndif.read_dif(SALES))


def test_header_names_as_read_csv_makes_them():
    df = vorndif.read_dif(dif(["x", None, "x", 2020.0], [1.0, 2.0, 3.0, 4.0]), header=0)
    assert list(df.columns) == ["x", "Unnamed: 1", "x.1", 2020]
    assert df.dtypes.tolist() == [np.float64] * 4 and df.shape == (1, 4)


def test_empty_column_is_float_nan():
    df = vorndif.read_dif(dif(["a", None, 1.0], ["b", None, 2.0]))
    assert df["B"].dtype == np.float64 and df["B"].isna().all()
    assert df["A"].dtype == object and df["C"].dtype == np.float64


def test_sheet_stream_reads_as_the_dif():
    stream = vorndif.import_dif(SALES.read_bytes())
    assert stream.startswith(b"Vorn QRT")
    pd.testing.assert_frame_equal(vorndif.read_sheet_stream(stream), vorndif.read_dif(SALES))


# --- writing ---

def test_to_dif_then_read_dif_gives_the_frame_back():
    df = pd.DataFrame({
        "number": [1.5, -2.25, np.nan, 1234567.125, 0.000001],
        "text": ['say "hi"', "plain", None, "a, b", ""],
        "mixed": [1.0, "two", np.nan, 4.0, "five"],
        "empty": [np.nan] * 5,
        "integer": [1, 2, 3, -4, 5],
    })
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # nothing here is lost
        text = vorndif.to_dif(df)
    back = vorndif.read_dif(text, header=0)
    expected = df.assign(integer=df["integer"].astype(float))
    expected.loc[4, "text"] = np.nan  # an empty string makes no cell
    expected.loc[2, "text"] = np.nan
    pd.testing.assert_frame_equal(back, expected, check_exact=False, atol=5e-7)
    assert back.attrs["title"] == "Sheet1"


def test_losses_are_warned_once_per_kind_with_their_count(tmp_path):
    df = pd.DataFrame({"a": ["one\ntwo", "x\r\ny", "z"], "b": [1 / 3, 2 / 3, 1.0],
                       "c": [1e-9, math.inf, 2.0]})
    df.attrs["title"] = "Budget"
    with pytest.warns(vorndif.DifLossWarning) as caught:
        vorndif.to_dif(df, tmp_path / "out.dif")
    lines = {str(w.message): w.message.count for w in caught}
    assert len(lines) == len(caught) == 5, lines
    def one(word):
        [(line, count)] = [(k, v) for k, v in lines.items() if word in k]
        return count
    assert one("line breaks") == 2
    assert one("six decimals") == 2
    assert one("0.0000005") == 1
    assert one("infinit") == 1
    assert one("Budget") == 1
    back = vorndif.read_dif(tmp_path / "out.dif", header=0, errors="keep")
    assert back["a"].tolist() == ["one two", "x  y", "z"]
    assert back["c"].tolist() == [0.0, "#ERROR", 2.0]  # the infinity is DIF's error value


def test_index_header_and_targets(tmp_path):
    df = pd.DataFrame({"v": [1.0, 2.0]}, index=pd.Index(["r1", "r2"], name="row"))
    target = io.BytesIO()
    assert vorndif.to_dif(df, target, index=True) is None
    back = vorndif.read_dif(target.getvalue(), header=0)
    assert back.to_dict("list") == {"row": ["r1", "r2"], "v": [1.0, 2.0]}
    assert vorndif.read_dif(vorndif.to_dif(df, header=False))["A"].tolist() == [1.0, 2.0]
    with pytest.raises(OSError):
        vorndif.to_dif(df, tmp_path / "no such directory" / "out.dif")


def test_characters_come_back_through_the_sets():
    df = pd.DataFrame({"t": ["Größe €", "ça", "Straße", "it’s „so“…"]})
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # to_dif's own cp1252 reads back as written, unsaid
        back = vorndif.read_dif(vorndif.to_dif(df), header=0)
    pd.testing.assert_frame_equal(back, df)
    assert vorndif.to_dif(df, encoding="utf-8").count("Größe €".encode()) == 1
    wide = pd.DataFrame({"t": ["Ωmega 日本"]})
    with pytest.warns(vorndif.DifLossWarning, match="3 characters") as caught:
        text = vorndif.to_dif(wide)
    assert caught[0].message.count == 3 and b'"?mega ??"' in text
    back = vorndif.read_dif(vorndif.to_dif(wide, encoding="utf-8"), header=0)
    pd.testing.assert_frame_equal(back, wide)


def test_read_dif_takes_the_set_vornhost_takes(tmp_path):
    cells = ["Größe", "ça"]
    lines = ["TABLE", "0,1", '"Sheet1"', "DATA", "0,0", '""', "-1,0", "BOT"]
    lines += [f'1,0\n"{c}"' for c in cells] + ["-1,0", "EOD", ""]
    for encoding, mark in (("cp1252", b""), ("cp850", b""), ("utf-8", b""),
                           ("utf-8", b"\xef\xbb\xbf")):
        data = mark + "\n".join(lines).encode(encoding)
        assert vorndif.read_dif(data, encoding=encoding).iloc[0].tolist() == cells
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            assert vorndif.read_dif(data).iloc[0].tolist() == cells
        said = [str(w.message) for w in caught if w.category is vorndif.DifImportWarning]
        guessed = [] if encoding == "utf-8" else [
            f"<bytes>: read as {encoding}, guessed from its characters; encoding= names its set"]
        assert said == guessed, encoding
    # Cyrillic, and the euro that LibreOffice's cp850 writes at 0xD5 (cp858's code).
    for text, encoding, guessed in (("Привет, мир", "cp1251", "cp1251"),
                                    ("Цена 5 €", "cp1251", "cp1251"),
                                    ("Preis 5 €", "cp858", "cp850")):
        one = dif(["x"]).replace(b'"x"', b'"' + text.encode(encoding) + b'"')
        with pytest.warns(vorndif.DifImportWarning, match=f"read as {guessed}, guessed"):
            assert vorndif.read_dif(one).iat[0, 0] == text
    with pytest.warns(UnicodeWarning, match="<bytes>: 1 character that cp1252 does not read"):
        text = dif(["a"]).replace(b"a", b"\x81")  # a byte Windows-1252 leaves undefined
        assert vorndif.read_dif(text, encoding="cp1252").iat[0, 0] == "?"
    with pytest.raises(ValueError, match="UTF-16"):
        vorndif.read_dif("TABLE\n".encode("utf-16"))
    with pytest.raises(ValueError, match="unknown encoding"):
        vorndif.read_dif(SALES, encoding="no-such-set")
    # A host's sheet stream holds cp850, the set it declares, as vornhost's import writes it.
    source = tmp_path / "letters.dif"
    source.write_bytes(data)
    subprocess.run([os.environ["VORNHOST"], "import", str(source), "-o", str(tmp_path / "l.vorn")],
                   check=True, capture_output=True)
    assert vorndif.read_sheet_stream(tmp_path / "l.vorn").iloc[0].tolist() == cells


# --- refusals ---

def test_not_dif_raises_naming_the_file(tmp_path):
    path = tmp_path / "picture.dif"
    path.write_bytes(b"\x89PNG\r\n\x1a\n")
    with pytest.raises(ValueError, match="picture.dif: not a DIF file"):
        vorndif.read_dif(path)
    with pytest.raises(ValueError, match="not a DIF file"):
        vorndif.import_dif(b"")
    with pytest.raises(OSError):
        vorndif.read_dif(tmp_path / "missing.dif")
    with pytest.raises(OSError):
        vorndif.read_dif(tmp_path)  # a directory
    with pytest.raises(ValueError, match="broken sheet stream"):
        vorndif.read_sheet_stream(b"Vorn QRT\x01\x02")
    with pytest.raises(TypeError):
        vorndif.read_dif(io.StringIO("TABLE"))


@pytest.mark.filterwarnings("ignore::UnicodeWarning")  # damaged text may hold such bytes
@pytest.mark.filterwarnings("ignore::vorndif.DifImportWarning")  # and have its set guessed
def test_damaged_bytes_raise_or_read_never_crash():
    base = SALES.read_bytes()
    stream = vorndif.import_dif(base)
    rng = random.Random(22)
    for _ in range(400):
        cut = bytearray(base[: rng.randrange(len(base) + 1)])
        for _ in range(rng.randrange(6)):
            if cut:
                cut[rng.randrange(len(cut))] = rng.randrange(256)
        try:
            vorndif.read_dif(bytes(cut), header=rng.choice([None, 0]))
        except ValueError:
            pass
        broken = bytearray(stream)
        for _ in range(rng.randrange(1, 4)):
            broken[rng.randrange(len(broken))] = rng.randrange(256)
        try:
            vorndif.read_sheet_stream(bytes(broken[: rng.randrange(len(broken) + 1)]))
        except ValueError:
            pass
        vorndif.export_records(bytes(broken))  # the module takes any bytes as a record stream


def test_a_huge_empty_table_is_refused():
    # One row of 65535 entries and 40000 rows below it ask for 2.6 billion cells.
    text = dif(["x"] * 65535) [: -len(b"-1,0\nEOD\n")] + b"-1,0\nBOT\n" * 40000 + b"0,1\nV\n"
    with pytest.raises(ValueError, match="more than the 1073741824 cells"):
        vorndif.read_dif(text)
    # A host's stream of one cell at row 100,000,000: a frame of that many NaN is not built.
    stream = bytearray(vorndif.import_dif(dif([1.0])))
    cell = stream.index(bytes([3, 23, 0]))  # the number cell: type 3, length 23
    stream[cell + 8: cell + 12] = (10**8).to_bytes(4, "little")
    with pytest.raises(ValueError, match="only 1 cells"):
        vorndif.read_sheet_stream(bytes(stream))


# --- threads and processes ---

def test_two_threads_convert_at_once():
    rows = [[f"r{i}", float(i), i / 8] for i in range(20000)]
    texts = [dif(*rows), dif(*[[v if isinstance(v, str) else -v for v in r] for r in rows])]
    expected = [vorndif.read_dif(t) for t in texts]
    results, errors = [None, None], []
    def convert(k):
        try:
            for _ in range(5):
                results[k] = vorndif.read_dif(texts[k])
                vorndif.to_dif(results[k])
        except Exception as e:  # noqa: BLE001: reported below
            errors.append(e)
    threads = [threading.Thread(target=convert, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for got, want in zip(results, expected):
        pd.testing.assert_frame_equal(got, want)


def write_files(directory, count):
    paths = []
    for i in range(count):
        path = directory / f"part{i:02d}.dif"
        path.write_bytes(dif(["name", "value", "note"],
                             *[[f"n{i}-{r}", i * 100.0 + r, "x" if r % 3 else None]
                               for r in range(50)]))
        paths.append(path)
    return paths


def test_dask_on_a_local_cluster_reads_as_concat(tmp_path):
    distributed = pytest.importorskip("distributed")
    paths = write_files(tmp_path, 64)
    expected = pd.concat([vorndif.read_dif(p, header=0) for p in paths])
    # Every server of the cluster, its HTTP servers too, on the loopback only.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                  worker_dashboard_address="127.0.0.1:0") as cluster, \
            distributed.Client(cluster):
        frame = vorndif.dask.read_dif(str(tmp_path / "*.dif"), header=0)
        assert frame.npartitions == 64
        got = frame.compute()
    pd.testing.assert_frame_equal(got, expected)


def test_dask_files_of_other_columns_raise_naming_them(tmp_path):
    import dask

    paths = write_files(tmp_path, 2)
    odd = tmp_path / "odd.dif"
    odd.write_bytes(dif(["name", "other"], ["a", 1.0]))
    texty = tmp_path / "texty.dif"
    texty.write_bytes(dif(["name", "value", "note"], ["a", "not a number", "b"]))
    with dask.config.set(scheduler="sync"):
        frame = vorndif.dask.read_dif(paths + [odd], header=0)
        assert list(frame.columns) == ["name", "value", "note"]
        with pytest.raises(ValueError, match="odd.dif: its columns"):
            frame.compute()
        with pytest.raises(ValueError, match="texty.dif: column 'value' holds text"):
            vorndif.dask.read_dif(paths + [texty], header=0).compute()
        meta = vorndif.read_dif(paths[0], header=0).iloc[:0].astype(object)
        got = vorndif.dask.read_dif(paths + [texty], header=0, meta=meta).compute()
        assert got["value"].tolist()[-1] == "not a number"
