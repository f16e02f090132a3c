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


class Label(str):
    """A string entry whatever its text, "NA" included."""


def dif(*rows, title="Sheet1"):
    """A DIF text in UTF-8 of rows of values: floats, strings, "NA", "ERROR" (DIF's values),
    Label("NA") (the string) or None (an empty entry)."""
    lines = ["TABLE", "0,1", f'"{title}"', "DATA", "0,0", '""']
    for row in rows:
        lines += ["-1,0", "BOT"]
        for v in row:
            if v is None:
                lines += ["1,0", '""']
            elif v in ("NA", "ERROR") and not isinstance(v, Label):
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
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vorndif.DifImportWarning)
        kept = vorndif.read_dif(path, header=None, errors="keep", keep_default_na=False)
        plain = vorndif.read_dif(path, header=None, keep_default_na=False)
    rows = 1 + max((r for r, _ in cells), default=-1)
    columns = 1 + max((c for _, c in cells), default=-1)
    assert kept.shape == plain.shape == (rows, columns)
    for c in range(columns):
        values = [cells.get((r, c)) for r in range(rows)]
        has_text = any(type(v) is str for v in values)
        has_mark = any(isinstance(v, Mark) for v in values)
        whole = all(isinstance(v, float) and v.is_integer() and abs(v) < 2**63 for v in values)
        number = np.int64 if whole and values else np.float64
        assert kept.dtypes.iloc[c] == (object if has_text or has_mark else number)
        assert plain.dtypes.iloc[c] == (object if has_text else number)
        if plain.dtypes.iloc[c] == object and set(plain.iloc[:, c].dropna()) <= {"TRUE", "FALSE"}:
            continue  # the words of truth read as bool: the bool tests below
        for r, v in enumerate(values):
            got, got_plain = kept.iat[r, c], plain.iat[r, c]
            if v is None:
                assert isinstance(got, float) and math.isnan(got), (r, c, got)
            elif isinstance(v, float):
                assert type(got) in (float, np.float64, np.int64), (r, c, got)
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
    df = vorndif.read_dif(SALES)
    assert list(df.columns) == ["Region", "Q1", "Q2", "Q3", "Q4"]
    assert df.attrs["title"] == "Sales 2026"
    assert df["Q1"].dtype == np.float64 and math.isnan(df.at[2, "Q1"])  # the East row's NA
    assert df.at[1, "Q3"] != df.at[1, "Q3"]  # South's empty string makes no cell
    assert df.at[3, "Q4"] == 1710.75
    plain = vorndif.read_dif(SALES, header=None)
    assert list(plain.columns) == [0, 1, 2, 3, 4] and plain.iat[0, 0] == "Region"
    with pytest.raises(TypeError, match="bool to header"):
        vorndif.read_dif(SALES, header=False)


@pytest.mark.parametrize("title, kept", [
    ("Größenübersicht", "Größenübersi"),  # the import keeps 15 bytes
    ("abcdefghijklmnö", "abcdefghijklmn"),  # a character cut in two is dropped whole
    ("abcdefghijkl\U0001F600x", "abcdefghijkl"),
])
def test_title_cut_by_the_import_is_whole_characters(title, kept):
    with pytest.warns(vorndif.DifImportWarning, match="cut the title to the 15 characters"):
        assert vorndif.read_dif(dif(["x"], title=title)).attrs["title"] == kept


def compressed(method, data):
    import bz2, gzip, lzma, zipfile
    if method == "zip":
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w") as archive:
            archive.writestr("sales.dif", data)
        return out.getvalue()
    return {"gz": gzip.compress, "bz2": bz2.compress, "xz": lzma.compress}[method](data)


@pytest.mark.parametrize("source", ["path", "pathlike", "bytes", "bytearray", "file", "text file",
                                    "StringIO", "gz", "bz2", "xz", "zip", "gz bytes",
                                    "gz without its name"])
def test_every_kind_of_source(source, tmp_path):
    data = SALES.read_bytes()
    def named(suffix, content):
        path = tmp_path / f"sales{suffix}"
        path.write_bytes(content)
        return path
    make = {
        "path": lambda: str(SALES),
        "pathlike": lambda: SALES,
        "bytes": lambda: data,
        "bytearray": lambda: bytearray(data),
        "file": lambda: io.BytesIO(data),
        "text file": lambda: open(SALES, encoding="ascii"),
        "StringIO": lambda: io.StringIO(data.decode()),
        "gz": lambda: named(".dif.gz", compressed("gz", data)),
        "bz2": lambda: named(".dif.bz2", compressed("bz2", data)),
        "xz": lambda: named(".dif.xz", compressed("xz", data)),
        "zip": lambda: named(".zip", compressed("zip", data)),
        "gz bytes": lambda: compressed("gz", data),
        "gz without its name": lambda: named(".dif", compressed("gz", data)),
    }[source]
    pd.testing.assert_frame_equal(vorndif.read_dif(make()), vorndif.read_dif(SALES))


def test_a_text_object_is_read_as_its_characters():
    text = dif(["t"], ["Größe €"]).decode()
    assert vorndif.read_dif(io.StringIO(text))["t"].tolist() == ["Größe €"]
    with pytest.raises(ValueError, match="not a readable gzip"):
        vorndif.read_dif(b"\x1f\x8b not gzip")
    assert vorndif.read_dif(SALES.read_bytes(), compression=None).shape == (4, 5)


def test_header_names_as_read_csv_makes_them():
    df = vorndif.read_dif(dif(["x", None, "x", 2020.0, 0.5], [1.0, 2.0, 3.0, 4.0, 5.5]))
    assert list(df.columns) == ["x", "Unnamed: 1", "x.1", "2020", "0.5"]
    assert df.dtypes.tolist() == [np.int64] * 4 + [np.float64] and df.shape == (1, 5)


def test_empty_column_is_float_nan():
    df = vorndif.read_dif(dif(["a", None, 1.0], ["b", None, 2.5]), header=None)
    assert df[1].dtype == np.float64 and df[1].isna().all()
    assert df[0].dtype == object and df[2].dtype == np.float64


def test_sheet_stream_reads_as_the_dif():
    stream = vorndif.import_dif(SALES.read_bytes())
    assert stream.startswith(b"Vorn QRT")
    pd.testing.assert_frame_equal(vorndif.read_sheet_stream(stream), vorndif.read_dif(SALES))
    options = {"index_col": "Region", "nrows": 3, "usecols": ["Region", "Q1", "Q4"],
               "skiprows": [2], "na_values": [980]}
    pd.testing.assert_frame_equal(vorndif.read_sheet_stream(io.BytesIO(stream), **options),
                                  vorndif.read_dif(SALES, **options))


def many_pieces_table():
    """A text of several of the pieces read_dif reads on its threads, whose columns change what
    they hold in a later piece than the first: numbers then a string, words of truth then
    another word, words of truth with one missing, a column met only in the last rows, NA
    values among numbers."""
    rows = []
    for r in range(40000):
        row = [float(r), float(r) / 4 if r != 39000 else "text",
               ("True", "False")[r % 2] if r != 39500 else "maybe",
               ("TRUE", "false")[r % 3 % 2] if r != 20000 else None,
               float(r) if r >= 39900 else None, "NA" if r % 7 == 0 else float(-r)]
        rows.append(row)
    return dif(*rows, title="Pieces")


@pytest.mark.parametrize("options", [
    {}, {"header": None}, {"skiprows": [1, 5, 30000]}, {"skiprows": lambda r: r % 1000 == 7},
    {"nrows": 25000}, {"header": 2, "nrows": 39990}, {"errors": "keep"},
    {"na_values": ["text"]}, {"true_values": ["maybe"]}, {"keep_default_na": False},
])
def test_a_text_read_in_pieces_gives_the_frame_of_its_one_piece_stream(options):
    text = many_pieces_table()
    assert len(vorndif._vorndif.dif_blocks(text, 384 << 10)) > 4  # read in several pieces
    pd.testing.assert_frame_equal(vorndif.read_dif(text, **options),
                                  vorndif.read_sheet_stream(vorndif.import_dif(text), **options))


# --- read_dif against read_csv of vornhost's CSV of the same file ---

TABLE = dif(
    ["id", "amount", "name", "flag", "when", "note"],
    [1.0, 1250.5, "North", "TRUE", "2024-01-15", Label("NA")],
    [2.0, "NA", "South", "FALSE", "2/19/14", "x"],
    [3.0, 980.25, "East, big", "TRUE", "2024-03-10", "-"],
    [4.0, 7.0, 'say "hi"', "FALSE", "2024-04-30", "n/a"],
    [5.0, 2.5, "West", "TRUE", "2024-05-05", "y"],
    title="Options",
)


@pytest.fixture(scope="module")
def table_files(tmp_path_factory):
    directory = tmp_path_factory.mktemp("options")
    source = directory / "table.dif"
    source.write_bytes(TABLE)
    csv = directory / "table.csv"
    subprocess.run([os.environ["VORNHOST"], "import", str(source), "--csv", "-o", str(csv)],
                   check=True, capture_output=True)
    return source, csv


READ_OPTIONS = [
    {},
    {"header": None, "skiprows": 1},
    {"header": 1},
    {"names": ["a", "b", "c", "d", "e", "f"], "skiprows": 1},
    {"names": ["a", "b", "c", "d", "e", "f"], "header": 0},
    {"names": ["c", "d", "e", "f"], "header": 0},  # fewer names: the first columns are the index
    {"index_col": 0},
    {"index_col": "name"},
    {"index_col": ["id", "name"]},
    {"index_col": False},
    {"usecols": ["id", "name"]},
    {"usecols": [0, 2]},
    {"usecols": lambda name: name != "note"},
    {"nrows": 2},
    {"nrows": 0},
    {"skiprows": [2]},
    {"skiprows": 1},
    {"skiprows": lambda r: r == 3},
    {"skiprows": [1], "nrows": 2, "header": 0},
    {"dtype": {"amount": "float32", "id": float}},
    {"dtype": str},
    {"na_values": ["-"]},
    {"na_values": {"note": ["x"]}},
    {"na_values": [7]},
    {"keep_default_na": False, "usecols": ["id", "name", "note"]},
    {"keep_default_na": False, "na_values": ["NA"], "usecols": ["id", "note"]},
    {"parse_dates": ["when"]},
    {"parse_dates": [4], "index_col": "when"},
    {"parse_dates": True, "index_col": "when"},
    {"true_values": ["y"], "false_values": ["x", "-"], "usecols": ["id", "note"],
     "na_values": ["n/a"]},
]


@pytest.mark.parametrize("options", READ_OPTIONS, ids=lambda o: repr(o)[:60])
def test_read_options_give_read_csvs_frame(options, table_files):
    source, csv = table_files
    expected = pd.read_csv(csv, **options)
    got = vorndif.read_dif(source, **options)
    pd.testing.assert_frame_equal(got, expected)
    assert got.attrs["title"] == "Options"


@pytest.mark.parametrize("options", [{}, {"index_col": 0}, {"nrows": 1}, {"usecols": ["Q2", "Q1"]},
                                     {"header": None, "skiprows": 1}])
def test_the_example_reads_as_read_csv_reads_vornhosts_csv(options, tmp_path):
    csv = tmp_path / "sales.csv"
    subprocess.run([os.environ["VORNHOST"], "import", str(SALES), "--csv", "-o", str(csv)],
                   check=True, capture_output=True)
    expected = pd.read_csv(csv, **options)
    pd.testing.assert_frame_equal(vorndif.read_dif(SALES, **options), expected)


def test_read_options_that_read_csv_refuses_are_refused():
    for options, error in [({"header": True}, TypeError), ({"header": [0, 1]}, ValueError),
                           ({"names": ["a", "a"]}, ValueError), ({"usecols": ["nope"]}, ValueError),
                           ({"nrows": -1}, ValueError), ({"header": 9}, ValueError),
                           ({"compression": "rar"}, ValueError), ({"errors": "ignore"}, ValueError)]:
        with pytest.raises(error):
            vorndif.read_dif(TABLE, **options)


def test_whole_numbers_are_int64_unless_one_is_missing_or_out_of_range():
    df = vorndif.read_dif(dif(["a", "b", "c", "d"], [1.0, 1.0, 1.0, 2.0**63],
                              [-2.0, None, 1.5, 1.0]))
    assert df.dtypes.tolist() == [np.int64, np.float64, np.float64, np.float64]
    assert df["a"].tolist() == [1, -2]


def test_words_of_truth_are_bool_as_read_csv_reads_them():
    df = vorndif.read_dif(dif(["a", "b", "c", "d"], ["TRUE", "true", "TRUE", "False"],
                              ["false", None, 1.0, "no"]))
    assert df["a"].dtype == bool and df["a"].tolist() == [True, False]
    assert df["b"].dtype == object and df["b"].iat[0] is True and math.isnan(df["b"].iat[1])
    assert df["c"].tolist() == ["TRUE", 1.0] and df["d"].tolist() == ["False", "no"]
    assert vorndif.read_dif(dif(["d"], ["yes"], ["no"]), true_values=["yes"],
                            false_values=["no"])["d"].tolist() == [True, False]
    assert vorndif.read_dif(dif(["a"], ["TRUE"]), dtype={"a": str})["a"].tolist() == ["TRUE"]


# --- warnings: the import report vornhost prints ---

def long_string_table():
    return dif(["x" * 40000])


REPORTED = {
    "zero byte": lambda: dif(["a"]) + b"\0 after",
    "no EOD": lambda: dif(["a", 1.0])[: -len(b"-1,0\nEOD\n")],
    "cut inside a string": lambda: dif(["North", 5.0], ["South"])[: -len(b'th"\n-1,0\nEOD\n')],
    "title cut": lambda: dif(["a"], title="A title far longer than fifteen"),
    "string cut": long_string_table,
    "several lines": lambda: dif(["one\ntwo"]),
    "past declared": lambda: dif(["a", "b"]).replace(b"DATA", b"VECTORS\n0,1\n\"\"\nDATA"),
    "guessed set": lambda: dif(["caf\xe9 cr\xe8me"]).decode().encode("cp1252"),
    "unread characters": lambda: dif(["a"]).replace(b'"a"', b'"\x81b"'),
}


def vornhost_notes(path, *options):
    """The lines vornhost's import prints of `path` on standard error, less its own prefix."""
    done = subprocess.run([os.environ["VORNHOST"], "import", str(path), "--csv", "-o", "-",
                           *options], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return [line.removeprefix("vornhost: ") for line in done.stderr.splitlines()]


@pytest.mark.parametrize("case", REPORTED)
def test_every_report_line_is_a_warning_in_vornhosts_words(case, tmp_path):
    path = tmp_path / f"{case.replace(' ', '_')}.dif"
    path.write_bytes(REPORTED[case]())
    encoding = "cp1252" if case == "unread characters" else "auto"
    options = ["--from-code", "cp1252"] if case == "unread characters" else []
    expected = [line.replace("--from-code", "encoding=")
                for line in vornhost_notes(path, *options)]
    assert expected, "the case reports nothing"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        vorndif.read_dif(path, header=None, encoding=encoding)
    got = [str(w.message) for w in caught if w.category is vorndif.DifImportWarning]
    assert got == expected
    assert all(line.startswith(f"{path}: ") for line in got)
    assert caught[0].filename == __file__  # said where read_dif was called
    with pytest.raises(vorndif.DifImportError, match=re.escape(expected[0])):
        vorndif.read_dif(path, header=None, encoding=encoding, errors="raise")
    assert issubclass(vorndif.DifImportError, ValueError)


def test_a_truncated_file_always_warns(tmp_path):
    whole = dif(["region", "note"], ["North", "one two three"])
    for cut in range(len(whole) - len(b"-1,0\nEOD\n") - 1, len(whole) // 2, -1):
        with pytest.warns(vorndif.DifImportWarning):
            vorndif.read_dif(whole[:cut])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        vorndif.read_dif(whole)


def test_python_codec_names_beside_iconvs():
    text = dif(["Größe", "ça"])
    for name in ("latin-1", "utf-8-sig", "utf_8", "cp1252", "LATIN1", "mac_roman"):
        data = text.decode().encode(name if name != "LATIN1" else "latin-1")
        assert vorndif.read_dif(data, encoding=name, header=None).iloc[0].tolist() == \
            ["Größe", "ça"], name
    with pytest.raises(ValueError, match="unknown encoding"):
        vorndif.read_dif(text, encoding="no-such-set")
    for name in ("ascii", "utf_8"):  # iconv's name, and one iconv does not know
        with pytest.warns(vorndif.DifImportWarning,
                          match="<bytes>: 1 character that .* does not read became ?"):
            got = vorndif.read_dif(dif(["a"]).replace(b'"a"', b'"\xff"'), encoding=name)
        assert got.columns.tolist() == ["?"], name


# --- writing ---

ROUND_TRIPS = {
    "NaN rows": pd.DataFrame({"a": [1.5, np.nan, np.nan], "b": [np.nan, np.nan, np.nan]}),
    "int64": pd.DataFrame({"i": np.array([1, -2, 2**53, 0], dtype=np.int64)}),
    "bool": pd.DataFrame({"b": [True, False, True]}),
    "text": pd.DataFrame({"t": ['say "hi"', "a, b", "'quoted'", None, "\"\"\""]}),
    "mixed": pd.DataFrame({"m": [1.5, "two", np.nan, 4.0]}),
    "named index": pd.DataFrame({"v": [1, 2]}, index=pd.Index(["r1", "r2"], name="row")),
    "no rows": pd.DataFrame({"a": pd.Series([], dtype=float), "b": pd.Series([], dtype=float)}),
}


@pytest.mark.parametrize("case", ROUND_TRIPS)
def test_to_dif_then_read_dif_gives_the_frame_back(case):
    df = ROUND_TRIPS[case]
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # nothing here is lost
        text = vorndif.to_dif(df)
    assert isinstance(text, str)
    back = vorndif.read_dif(io.StringIO(text), index_col=0)
    pd.testing.assert_frame_equal(back, df, check_index_type=False,
                                  check_dtype=case != "no rows")
    if case != "mixed":  # read_csv has only text: its mixed column holds "1.5", not 1.5
        pd.testing.assert_frame_equal(back, pd.read_csv(io.StringIO(df.to_csv()), index_col=0),
                                      check_index_type=False)


def test_dates_and_line_breaks_round_trip_as_to_csv_writes_them():
    df = pd.DataFrame({"d": pd.to_datetime(["2024-01-15", "2024-02-29", None]),
                       "t": ["one\ntwo", "plain", "x"]})
    with pytest.warns(vorndif.DifLossWarning, match="line breaks"):
        text = vorndif.to_dif(df)
    back = vorndif.read_dif(io.StringIO(text), index_col=0, parse_dates=["d"])
    pd.testing.assert_frame_equal(back, df.assign(t=["one two", "plain", "x"]))


def test_done_when_a_pandas_users_first_tries_work(tmp_path):
    df = vorndif.read_dif(SALES)
    assert list(df.columns) == ["Region", "Q1", "Q2", "Q3", "Q4"] and df["Q4"].dtype == np.float64
    gz = tmp_path / "x.dif.gz"
    gz.write_bytes(compressed("gz", SALES.read_bytes()))
    pd.testing.assert_frame_equal(vorndif.read_dif(gz), df)
    with pytest.warns(vorndif.DifImportWarning, match="no EOD"):
        vorndif.read_dif(SALES.read_bytes()[:-40])
    df.attrs.clear()
    text = vorndif.to_dif(df)
    pd.testing.assert_frame_equal(vorndif.read_dif(io.StringIO(text), index_col=0), df)


FRAME = pd.DataFrame({"a": [1, 2, 3], "b": [1.5, np.nan, -2.25], "c": ["x", None, 'q"uote'],
                      "d": pd.to_datetime(["2024-01-15", "2024-01-16 10:30", "2024-01-17"])})
WRITE_OPTIONS = [
    ({}, {"index_col": 0}),
    ({"index": False}, {}),
    ({"header": False}, {"header": None, "index_col": 0}),
    ({"header": False, "index": False}, {"header": None}),
    ({"header": ["w", "x", "y", "z"]}, {"index_col": 0}),
    ({"columns": ["c", "a"]}, {"index_col": 0}),
    ({"na_rep": "-", "columns": ["c"]}, {"index_col": 0, "keep_default_na": False}),
    ({"index_label": "key"}, {"index_col": "key"}),
    ({"date_format": "%d.%m.%Y"}, {"index_col": 0}),
]


@pytest.mark.parametrize("written, read", WRITE_OPTIONS, ids=lambda o: repr(o)[:50])
def test_write_options_mean_what_they_mean_to_to_csv(written, read):
    text = vorndif.to_dif(FRAME, **written)
    expected = pd.read_csv(io.StringIO(FRAME.to_csv(**written)), **read)
    pd.testing.assert_frame_equal(vorndif.read_dif(io.StringIO(text), **read), expected)


def test_object_cells_are_written_by_what_they_are():
    from decimal import Decimal
    df = pd.DataFrame({"o": pd.Series([np.int64(5), np.float32(1.5), "a", Decimal("2.5"),
                                       np.True_, 2**70 + 1, 10**400, complex(1, 2)], dtype=object)})
    with pytest.warns(vorndif.DifLossWarning, match=f"1 integer .*\\({2**70 + 1} as "):
        text = vorndif.to_dif(df, index=False)
    back = vorndif.read_dif(io.StringIO(text))["o"].tolist()
    assert back == [5.0, 1.5, "a", 2.5, "True", float(2**70), str(10**400), "(1+2j)"]


def test_targets_and_a_series(tmp_path):
    df = pd.DataFrame({"v": [1.5, 2.5]})
    binary, text = io.BytesIO(), io.StringIO()
    assert vorndif.to_dif(df, binary) is None and vorndif.to_dif(df, text) is None
    assert binary.getvalue().decode("cp1252") == text.getvalue() == vorndif.to_dif(df)
    for name in ("out.dif", "out.dif.gz", "out.dif.bz2", "out.dif.xz", "out.zip"):
        vorndif.to_dif(df, tmp_path / name)
        pd.testing.assert_frame_equal(vorndif.read_dif(tmp_path / name, index_col=0), df)
    with open(tmp_path / "text.dif", "w", encoding="utf-8") as f:
        vorndif.to_dif(df, f)
    assert (tmp_path / "text.dif").read_text() == vorndif.to_dif(df)
    with pytest.raises(OSError):
        vorndif.to_dif(df, tmp_path / "no such directory" / "out.dif")
    series = pd.Series([1.5, np.nan], name="s")
    assert vorndif.to_dif(series) == vorndif.to_dif(series.to_frame())
    back = vorndif.read_dif(io.StringIO(vorndif.to_dif(pd.Series([3, 4]))), index_col=0)
    assert back.columns.tolist() == ["0"] and back["0"].tolist() == [3, 4]
    with pytest.raises(ValueError, match="2 cols but got 1 aliases"):
        vorndif.to_dif(pd.DataFrame({"a": [1], "b": [2]}), header=["x"])


def test_a_frame_without_rows_writes_a_header_only_dif():
    df = pd.DataFrame(columns=["a", "b"])
    text = vorndif.to_dif(df, index=False)
    assert "TUPLES\n0,1\n" in text and '"a"' in text
    back = vorndif.read_dif(io.StringIO(text))
    assert back.shape == (0, 2) and back.columns.tolist() == ["a", "b"]


def test_to_dif_of_more_rows_than_a_record_stream_holds_writes_every_row():
    rows = 125_000
    df = pd.DataFrame({
        "n": np.arange(rows, dtype=float) * 0.5,
        "s": [f"r{k}" for k in range(rows)],
    })
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no row is left out, nothing is lost
        text = vorndif.to_dif(df, index=False)
    assert "TUPLES\n0,125001\n" in text[:200]  # the header row and every row of the frame
    back = vorndif.read_dif(text.encode())
    pd.testing.assert_frame_equal(back, df)


def test_losses_are_warned_once_per_kind_with_their_count(tmp_path):
    df = pd.DataFrame({"a": ["one\ntwo", "x\r\ny", "z"], "b": [1 / 3, 2 / 3, 1.0],
                       "c": [1e-9, math.inf, 2.0], "d": np.array([2**53 + 1, 3, 2**62 + 1])})
    df.attrs["title"] = "Budget"
    with pytest.warns(vorndif.DifLossWarning) as caught:
        vorndif.to_dif(df, tmp_path / "out.dif", index=False)
    lines = {str(w.message): w.message.count for w in caught}
    assert len(lines) == len(caught) == 6, lines
    def one(word):
        [(line, count)] = [(k, v) for k, v in lines.items() if word in k]
        return count
    assert one("line breaks") == 2
    assert one("six decimals") == 2
    assert one("0.0000005") == 1
    assert one("infinit") == 1
    assert one("Budget") == 1
    assert one("9007199254740993 as 9007199254740992") == 2
    back = vorndif.read_dif(tmp_path / "out.dif", errors="keep")
    assert back["a"].tolist() == ["one two", "x  y", "z"]
    assert back["c"].tolist() == [0.0, "#ERROR", 2.0]  # the infinity is DIF's error value
    with pytest.raises(vorndif.DifLossError, match="0.0000005"):
        vorndif.to_dif(df, errors="raise")
    assert issubclass(vorndif.DifLossError, ValueError)


def test_characters_come_back_through_the_sets():
    df = pd.DataFrame({"t": ["Größe €", "ça", "Straße", "it’s „so“…"]})
    target = io.BytesIO()
    vorndif.to_dif(df, target, index=False)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # to_dif's own cp1252 reads back as written, unsaid
        back = vorndif.read_dif(target.getvalue())
    pd.testing.assert_frame_equal(back, df)
    target = io.BytesIO()
    vorndif.to_dif(df, target, encoding="utf-8")
    assert target.getvalue().count("Größe €".encode()) == 1
    wide = pd.DataFrame({"t": ["Ωmega 日本"]})
    with pytest.warns(vorndif.DifLossWarning, match="3 characters") as caught:
        vorndif.to_dif(wide, target := io.BytesIO())
    assert caught[0].message.count == 3 and b'"?mega ??"' in target.getvalue()
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a str holds every character
        back = vorndif.read_dif(io.StringIO(vorndif.to_dif(wide)), index_col=0)
    pd.testing.assert_frame_equal(back, wide)


def test_read_dif_takes_the_set_vornhost_takes(tmp_path):
    cells = ["Größe", "ça"]
    lines = ["TABLE", "0,1", '"Sheet1"', "DATA", "0,0", '""', "-1,0", "BOT"]
    lines += [f'1,0\n"{c}"' for c in cells] + ["-1,0", "EOD", ""]
    for encoding, mark in (("cp1252", b""), ("cp850", b""), ("utf-8", b""),
                           ("utf-8", b"\xef\xbb\xbf")):
        data = mark + "\n".join(lines).encode(encoding)
        assert vorndif.read_dif(data, encoding=encoding, header=None).iloc[0].tolist() == cells
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            assert vorndif.read_dif(data, header=None).iloc[0].tolist() == cells
        said = [str(w.message) for w in caught if w.category is vorndif.DifImportWarning]
        assert said == ([] if encoding == "utf-8" else [
            f"<bytes>: read as {encoding}, guessed from its characters; name another with "
            "encoding="]), encoding
    # A UTF-8 mark before a text in a set that is named is no text of it (it once made the
    # first keyword unreadable).
    marked = b"\xef\xbb\xbf" + "\n".join(lines).encode("cp1252")
    assert vorndif.read_dif(marked, encoding="cp1252", header=None).iloc[0].tolist() == cells
    # Cyrillic, and the euro that LibreOffice's cp850 writes at 0xD5 (cp858's code).
    for text, encoding, guessed in (("Привет, мир", "cp1251", "cp1251"),
                                    ("Цена 5 €", "cp1251", "cp1251"),
                                    ("Preis 5 €", "cp858", "cp850")):
        one = dif(["x"]).replace(b'"x"', b'"' + text.encode(encoding) + b'"')
        with pytest.warns(vorndif.DifImportWarning, match=f"read as {guessed}, guessed"):
            assert vorndif.read_dif(one, header=None).iat[0, 0] == text
    with pytest.warns(vorndif.DifImportWarning,
                      match="<bytes>: 1 character that cp1252 does not read"):
        text = dif(["a"]).replace(b"a", b"\x81")  # a byte Windows-1252 leaves undefined
        assert vorndif.read_dif(text, encoding="cp1252", header=None).iat[0, 0] == "?"
    with pytest.raises(ValueError, match="UTF-16"):
        vorndif.read_dif("TABLE\n".encode("utf-16"))
    # A host's sheet stream holds cp850, the set it declares, as vornhost's import writes it.
    source = tmp_path / "letters.dif"
    source.write_bytes(data)
    subprocess.run([os.environ["VORNHOST"], "import", str(source), "-o", str(tmp_path / "l.vorn")],
                   check=True, capture_output=True)
    assert vorndif.read_sheet_stream(tmp_path / "l.vorn", header=None).iloc[0].tolist() == cells


# --- what the extension is handed ---

def interleaved(data):
    """`data` in every other byte of a buffer twice its size."""
    out = bytearray(2 * len(data))
    out[::2] = data
    out[1::2] = b"#" * len(data)
    return bytes(out)


VIEWS = {
    "reversed memoryview": lambda d: memoryview(bytearray(d[::-1]))[::-1],
    "memoryview of every other byte": lambda d: memoryview(interleaved(d))[::2],
    "numpy view of every other byte": lambda d: np.frombuffer(interleaved(d), np.uint8)[::2],
    "reversed numpy view": lambda d: np.frombuffer(d[::-1], np.uint8)[::-1],
    "numpy column of a 2-D array": lambda d: np.frombuffer(interleaved(d), np.uint8)
    .reshape(-1, 2)[:, 0],
}


@pytest.mark.parametrize("view", VIEWS)
def test_every_entry_point_reads_a_views_elements_in_order(view):
    text = SALES.read_bytes()
    stream = vorndif.import_dif(text)
    assert vorndif.import_dif(VIEWS[view](text)) == stream
    pd.testing.assert_frame_equal(vorndif.read_dif(VIEWS[view](text)), vorndif.read_dif(text))
    pd.testing.assert_frame_equal(vorndif.read_sheet_stream(VIEWS[view](stream)),
                                  vorndif.read_sheet_stream(stream))
    assert vorndif.export_records(VIEWS[view](stream)) == vorndif.export_records(stream)


def test_buffers_of_wider_items_are_refused():
    for entry in (vorndif.import_dif, vorndif.export_records, vorndif.read_dif,
                  vorndif.read_sheet_stream):
        with pytest.raises(TypeError, match="buffer of bytes"):
            entry(np.zeros(8, np.int32))
        with pytest.raises(TypeError, match="buffer of bytes"):
            entry(np.zeros(8, np.float64)[::2])


def test_the_extension_takes_columns_only_as_they_are_read():
    from vorndif import _vorndif
    good = np.array([1.0, 2.0]), np.zeros(2, bool)
    _vorndif.to_dif([good], 2, None, "utf-8")
    wide = np.arange(4.0)
    for values, missing, error in [
        (np.array([1.0, 2.0], np.float32), good[1], TypeError),
        (wide[::2], good[1], TypeError),
        (good[0], np.zeros(4, bool)[::2], TypeError),
        (good[0], np.zeros(2, np.uint8), TypeError),
        (np.array([1, 2], np.int32), good[1], TypeError),
        (np.array([1.0, 2.0, 3.0]), np.zeros(3, bool), ValueError),  # not 2 rows
        (np.ones((2, 1)), good[1], ValueError),
    ]:
        with pytest.raises(error):
            _vorndif.to_dif([(values, missing)], 2, None, "utf-8")


def test_to_dif_writes_float32_and_views_by_their_values():
    grid = np.arange(12.0).reshape(3, 4)
    df = pd.DataFrame(grid[:, ::2], columns=["a", "b"])  # columns of a strided view
    df["f"] = np.array([0.5, 1.5, -2.5], np.float32)
    df["i"] = np.array([7, 8, 9], np.int16)
    df["n"] = pd.array([1, None, 3], dtype="Int64")
    back = vorndif.read_dif(io.StringIO(vorndif.to_dif(df)), index_col=0)
    assert back["a"].tolist() == [0, 4, 8] and back["b"].tolist() == [2, 6, 10]
    assert back["f"].tolist() == [0.5, 1.5, -2.5] and back["i"].tolist() == [7, 8, 9]
    assert back["n"].tolist()[::2] == [1.0, 3.0] and math.isnan(back["n"][1])


# --- refusals ---

def test_not_dif_raises_naming_the_file(tmp_path):
    path = tmp_path / "picture.dif"
    path.write_bytes(b"\x89PNG\r\n\x1a\n")
    with pytest.raises(ValueError, match="picture.dif: not a DIF file"):
        vorndif.read_dif(path)
    with pytest.raises(ValueError, match="not a DIF file"):
        vorndif.import_dif(b"")
    # Another kind of table is named by its first bytes, with what reads it, whatever its name.
    for kind, data, reader in (
            ("a sheet stream", vorndif.import_dif(dif(["x"])), "read_sheet_stream"),
            ("a Lotus worksheet", (ROOT / "tests" / "corpus" / "peers" / "source_records.wk1").read_bytes(),
             "vornhost convert"),
            ("CSV text", b"a,b\n1,2\n", "pandas.read_csv")):
        path.write_bytes(data)
        with pytest.raises(ValueError, match=f"picture.dif: not a DIF file: .*; it (is|reads "
                                             f"as) {kind}: {reader}"):
            vorndif.read_dif(path)
    with pytest.raises(OSError):
        vorndif.read_dif(tmp_path / "missing.dif")
    with pytest.raises(OSError):
        vorndif.read_dif(tmp_path)  # a directory
    with pytest.raises(ValueError, match="broken sheet stream"):
        vorndif.read_sheet_stream(b"Vorn QRT\x01\x02")
    with pytest.raises(TypeError):
        vorndif.read_dif(42)


@pytest.mark.filterwarnings("ignore::vorndif.DifImportWarning")  # damaged text is reported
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


def test_a_frames_cells_are_bounded_by_its_input():
    # One row of 20000 entries, then 20000 rows of one entry: 200 KB of text for 4 * 10^8 cells.
    text = dif(["x"] * 20000)[: -len(b"-1,0\nEOD\n")] + b"-1,0\nBOT\n0,1\nV\n" * 20000
    with pytest.raises(ValueError, match="cells a frame of .* bytes is built of"):
        vorndif.read_dif(text, header=None)
    # A table whose rows hold their entries is read whatever its size.
    assert vorndif.read_dif(dif(*[[float(r)] * 300 for r in range(200)]), header=None).shape == \
        (200, 300)
    # A host's stream of one cell at row 100,000,000: a frame of that many NaN is not built.
    stream = bytearray(vorndif.import_dif(dif([1.0])))
    cell = stream.index(bytes([3, 23, 0]))  # the number cell: type 3, length 23
    stream[cell + 8: cell + 12] = (10**8).to_bytes(4, "little")
    with pytest.raises(ValueError, match="rows a frame of this input is built of"):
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
