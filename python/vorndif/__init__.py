"""DIF files into pandas DataFrames and back, through the VORNDIF filter module.

The package is a host of the module, as vornhost is: every DIF text is read by the module's
import and written by its export. The module is the one the package was built or installed
with, found from the package's own location. read_dif and to_dif take the options of
pandas.read_csv and DataFrame.to_csv that mean something for DIF, with the same meanings.
"""

from __future__ import annotations

import bz2
import codecs
import gzip
import io
import lzma
import os
import threading
import warnings
import zipfile
from typing import IO, Any, Callable, Hashable, Iterable, Mapping, Sequence, Union

import numpy as np
import pandas as pd

from . import _location, _vorndif

__all__ = [
    "DifImportError",
    "DifImportWarning",
    "DifLossError",
    "DifLossWarning",
    "export_records",
    "import_dif",
    "read_dif",
    "read_sheet_stream",
    "to_dif",
]

__version__: str = _location.VERSION

_vorndif.load(
    os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), _location.MODULE))
)

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, IO[bytes], IO[str]]
Target = Union[str, "os.PathLike[str]", IO[bytes], IO[str], None]


class DifImportWarning(UserWarning):
    """A line of the import report vornhost prints for the same input: what the import read
    otherwise than the text stands, or passed over."""


class DifImportError(ValueError):
    """read_dif(..., errors="raise"): the first line of the import report."""


class DifLossWarning(UserWarning):
    """What a DIF text does not carry of a frame: one warning per kind, with its count."""

    def __init__(self, message: str, count: int = 1):
        super().__init__(message)
        self.count = count


class DifLossError(ValueError):
    """to_dif(..., errors="raise"): the first thing the text would not carry."""

    def __init__(self, message: str, count: int = 1):
        super().__init__(message)
        self.count = count


# --- sources ---

_MAGIC = [(b"\x1f\x8b", "gzip"), (b"BZh", "bz2"), (b"\xfd7zXZ\x00", "xz"), (b"PK\x03\x04", "zip")]
_SUFFIXES = {".gz": "gzip", ".bz2": "bz2", ".xz": "xz", ".zip": "zip"}
_STREAMS = {"gzip": gzip, "bz2": bz2, "xz": lzma}  # each with decompress() and open(); zip apart


def _compression_method(compression, name: str | None) -> str | None:
    if isinstance(compression, Mapping):
        compression = compression.get("method")
    if compression == "infer":
        if name:
            return _SUFFIXES.get(os.path.splitext(name)[1].lower(), "infer")
        return "infer"
    if compression not in (None, "gzip", "bz2", "xz", "zip"):
        raise ValueError(f"compression must be 'infer', None, 'gzip', 'bz2', 'xz' or 'zip', not "
                         f"{compression!r}")
    return compression


def _decompressed(data, method: str | None, name: str):
    if method == "infer":  # no telling name: the bytes' own magic
        head = bytes(data[:6])
        method = next((m for magic, m in _MAGIC if head.startswith(magic)), None)
    if method is None:
        return data
    try:
        if method in _STREAMS:
            return _STREAMS[method].decompress(data)
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            members = archive.namelist()
            if len(members) != 1:
                raise ValueError(f"{name}: a zip of one file is expected, not of {len(members)}")
            return archive.read(members[0])
    except (OSError, EOFError, lzma.LZMAError, zipfile.BadZipFile) as e:
        raise ValueError(f"{name}: not a readable {method} file: {e}") from None


def _input(source, compression) -> tuple[Any, str, bool]:
    """The bytes of `source`, the name that messages give it, and whether they are characters
    that a text object gave (UTF-8, never to be guessed)."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        name, data = "<bytes>", source
    elif isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        name = os.fsdecode(path)
        with open(path, "rb") as f:
            data = f.read()
    elif hasattr(source, "read"):
        name = str(getattr(source, "name", "<file>"))
        data = source.read()
        if isinstance(data, str):
            return data.encode("utf-8", "surrogatepass"), name, True
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"the file object's read() gave {type(data).__name__}, not bytes "
                            "or str")
    else:
        try:
            memoryview(source).release()  # any buffer: the extension takes its bytes
        except TypeError:
            raise TypeError("source must be a path, an os.PathLike, bytes, a buffer or a file "
                            "object, not " + type(source).__name__) from None
        name, data = "<bytes>", source
    method = _compression_method(compression, name if name[:1] != "<" else None)
    return _decompressed(data, method, name), name, False


_unread = threading.local()  # the bytes the codec of this thread's decoding did not read


def _count_unread(error: UnicodeDecodeError):
    _unread.count += error.end - error.start
    return "?" * (error.end - error.start), error.end


codecs.register_error("vorndif.unread", _count_unread)


def _as_utf8(data, encoding: str, from_text: bool) -> tuple[Any, str, list[str]]:
    """The bytes and the set the extension reads them in: iconv's names as vornhost takes
    them, and where iconv knows no such name, Python's codec of it, decoded here."""
    if from_text or encoding == "auto" or _vorndif.code_set_known(encoding):
        return data, "utf-8" if from_text else encoding, []
    try:
        codec = codecs.lookup(encoding)
    except LookupError:
        _vorndif.code_set_known(encoding, True)  # raises, naming the usual sets
        raise
    _unread.count = 0
    text = codec.decode(bytes(data), "vorndif.unread")[0]
    notes = [_vorndif.unread_characters_note(_unread.count, codec.name)] if _unread.count else []
    return text.encode("utf-8", "surrogatepass"), "utf-8", notes


def _report(lines: Iterable[str], name: str, errors: str) -> None:
    for line in lines:
        message = f"{name}: {line}"
        if errors == "raise":
            raise DifImportError(message)
        warnings.warn(DifImportWarning(message), stacklevel=3)


# --- options as read_csv takes them ---

try:
    from pandas._libs.parsers import STR_NA_VALUES as _DEFAULT_NA
except ImportError:  # the list of pandas 1.5
    _DEFAULT_NA = {"", "#N/A", "#N/A N/A", "#NA", "-1.#IND", "-1.#QNAN", "-NaN", "-nan",
                   "1.#IND", "1.#QNAN", "<NA>", "N/A", "NA", "NULL", "NaN", "n/a", "nan", "null"}

_TRUE = {"True", "TRUE", "true"}
_FALSE = {"False", "FALSE", "false"}


def _header_row(header, names) -> int:
    if isinstance(header, bool):
        raise TypeError("Passing a bool to header is invalid. Use header=None for no header or "
                        "header=int or list-like of ints to specify the row(s) making up the "
                        "column names")
    if isinstance(header, str) and header == "infer":
        return 0 if names is None else -1
    if header is None:
        return -1
    if isinstance(header, (int, np.integer)) and header >= 0:
        return int(header)
    raise ValueError(f"header must be 'infer', None or a row number (an int >= 0), not "
                     f"{header!r}: a header of several rows is not read")


def _skipped(skiprows):
    if skiprows is None:
        return None
    if callable(skiprows):
        return skiprows
    if isinstance(skiprows, (int, np.integer)) and not isinstance(skiprows, bool):
        if skiprows < 0:
            raise ValueError("skiprows must be >= 0")
        return list(range(int(skiprows)))
    return sorted({int(r) for r in skiprows})


def _missing_values(na_values, keep_default_na):
    """(texts, numbers) that are missing values in every column, and the lists per column."""
    texts = set(_DEFAULT_NA) if keep_default_na else set()
    per_column = None
    if isinstance(na_values, Mapping):
        per_column = {k: _as_list(v) for k, v in na_values.items()}
    elif na_values is not None:
        texts |= {str(v) for v in _as_list(na_values)}
    return texts, _numbers(texts), per_column


def _as_list(values):
    if isinstance(values, (str, bytes)) or not isinstance(values, Iterable):
        return [values]
    return list(values)


def _numbers(texts):
    numbers = []
    for text in texts:
        try:
            v = float(text)
        except (TypeError, ValueError):
            continue
        if v == v:
            numbers.append(v)
    return numbers


def _number_name(v: float) -> str:
    """A number in a header row as a column name: its text as vornhost's CSV writes it, which
    read_csv takes as the name."""
    if v.is_integer() and abs(v) < 1e21:
        return str(int(v))
    return repr(v)


def _column_names(names: Sequence) -> list:
    """Header values as column names, the way pandas.read_csv makes them: an empty cell is
    'Unnamed: k', a repeated name gets '.1', '.2', ... and a number is its text."""
    made, seen = [], {}
    for k, name in enumerate(names):
        if name is None:
            name = f"Unnamed: {k}"
        elif isinstance(name, float):
            name = _number_name(name)
        base, n = name, seen.get(name, 0)
        while name in seen:
            n += 1
            name = f"{base}.{n}"
        seen[base] = n
        seen[name] = 0
        made.append(name)
    return made


def _settled(column: pd.Series) -> pd.Series:
    """A column after values were taken out of it: numbers only as float64, whole numbers with
    none missing as int64, as the extension types a column it reads."""
    if column.dtype == object:
        present = column.dropna()
        if all(isinstance(v, (float, int)) and not isinstance(v, bool) for v in present):
            column = column.astype(np.float64)
    if column.dtype == np.float64 and len(column) and column.notna().all():
        values = column.to_numpy()
        if (np.abs(values) < 2.0**63).all() and (values == np.trunc(values)).all():
            column = column.astype(np.int64)
    return column


def _booleans(column: pd.Series, true_words: set, false_words: set) -> pd.Series:
    """A text column of only the words of truth as bool (object where a value is missing), as
    read_csv reads True, TRUE and true: where the extension was not asked to (with dtype=)."""
    present = column.dropna()
    if not len(present) or not isinstance(present.iat[0], str):
        return column
    words = true_words | false_words
    if not all(isinstance(v, str) and v in words for v in present):
        return column
    flags = column.map(lambda v: v in true_words if isinstance(v, str) else v)
    return flags.astype(bool) if len(present) == len(column) else flags


def _as_dtype(column: pd.Series, dtype) -> pd.Series:
    if dtype in (str, "str") or (dtype is object and column.dtype != object):
        def text(v):
            if isinstance(v, float):
                return _number_name(v)
            return str(v)
        return column.map(text, na_action="ignore").astype(object)
    return column.astype(dtype)


def _positions(wanted, names: list, what: str) -> list[int]:
    """The places of columns named by position or by name, in the order of the frame."""
    if callable(wanted):
        return [k for k, n in enumerate(names) if wanted(n)]
    wanted = _as_list(wanted)
    if all(isinstance(w, (int, np.integer)) and not isinstance(w, bool) for w in wanted):
        bad = [w for w in wanted if not 0 <= w < len(names)]
        if bad:
            raise ValueError(f"{what} {bad} out of the {len(names)} columns")
        return sorted({int(w) for w in wanted})
    missing = [w for w in wanted if w not in names]
    if missing:
        raise ValueError(f"{what} do not match columns, columns expected but not found: "
                         f"{missing}")
    return sorted({names.index(w) for w in wanted})


def _frame(title, header, arrays, *, names, index_col, usecols, dtype, parse_dates, dayfirst,
           per_column_na, true_values, false_values) -> pd.DataFrame:
    count = len(arrays)
    rows = len(arrays[0]) if arrays else 0
    if names is not None:
        names = list(names)
        if len(set(names)) != len(names):
            raise ValueError("Duplicate names are not allowed.")
        # As read_csv: more names than columns add empty columns; fewer make the columns
        # before them the index.
        arrays = list(arrays) + [np.full(rows, np.nan)] * max(len(names) - count, 0)
        header_given = [True] * len(names)
        if len(names) < count and index_col is None:
            leading = count - len(names)
            index_col = list(range(leading))
            names = [f"Unnamed: {k}" for k in range(leading)] + names
            header_given = [False] * leading + header_given
        labels = names
    elif header is not None:
        labels = _column_names(header)
        header_given = [v is not None for v in header]
    else:
        labels, header_given = list(range(count)), [True] * count
    keep = list(range(len(arrays))) if usecols is None else _positions(usecols, labels, "Usecols")
    labels = [labels[k] for k in keep]
    header_given = [header_given[k] for k in keep]
    # copy=False: each column stays the array the extension made, not copied into a block of
    # its dtype (which would hold the frame twice at once).
    frame = pd.DataFrame({i: arrays[k] for i, k in enumerate(keep)}, index=pd.RangeIndex(rows),
                         copy=False)
    frame.columns = labels
    truth = _TRUE | set(true_values or ()), _FALSE | set(false_values or ())
    typed = {} if dtype is None else dtype if isinstance(dtype, Mapping) else \
        {label: dtype for label in labels}
    for k in range(frame.shape[1]):
        column = original = frame.iloc[:, k]
        label = labels[k]
        if per_column_na and label in per_column_na:
            na = _as_list(per_column_na[label])
            missing = column.isin([str(v) for v in na] + _numbers(map(str, na)))
            column = _settled(column.mask(missing))
        if label in typed:
            column = _as_dtype(column, typed[label])
        elif not rows:
            column = column.astype(object)  # as read_csv types a column of no values
        elif dtype is not None and column.dtype == object:
            column = _booleans(column, *truth)
        if column is not original:
            frame.isetitem(k, column)
    if not rows:
        frame.index = pd.Index([], dtype=object)  # as read_csv indexes a frame of no rows
    index_names = []
    if index_col is not None and index_col is not False:
        places = _positions(index_col, labels, "index_col")
        if isinstance(index_col, (list, tuple)):  # in the order given
            places = [labels.index(c) if not isinstance(c, (int, np.integer)) else int(c)
                      for c in index_col]
        index_names = [labels[k] if header_given[k] else None for k in places]
        frame = frame.set_index([labels[k] for k in places])
        frame.index.names = index_names
    if parse_dates:
        if parse_dates is True:
            targets = ["index"]
        else:
            targets = _as_list(parse_dates)
        for target in targets:
            _parse_dates(frame, target, labels, dayfirst)
    frame.attrs["title"] = title
    return frame


def _dates(values, dayfirst):
    """Text values as datetimes as pd.to_datetime reads them, or None where any does not read."""
    if not pd.api.types.is_object_dtype(values):
        return None
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", UserWarning)  # pandas' "could not infer format"
            return pd.to_datetime(values, dayfirst=dayfirst)
    except (ValueError, TypeError, OverflowError):
        return None


def _parse_dates(frame, target, labels, dayfirst):
    if target == "index":
        parsed = _dates(frame.index, dayfirst)
        if parsed is not None:
            frame.index = parsed
        return
    if isinstance(target, (int, np.integer)) and target not in frame.columns:
        target = labels[target]
    if target in frame.columns:
        parsed = _dates(frame[target], dayfirst)
        if parsed is not None:
            frame[target] = parsed
    elif target in (frame.index.names or []):
        level = frame.index.names.index(target)
        parsed = _dates(frame.index.get_level_values(level), dayfirst)
        if parsed is not None:
            if frame.index.nlevels == 1:
                frame.index = parsed.rename(target)
            else:
                frame.index = pd.MultiIndex.from_arrays(
                    [parsed if i == level else frame.index.get_level_values(i)
                     for i in range(frame.index.nlevels)], names=frame.index.names)
    else:
        raise ValueError(f"Missing column provided to 'parse_dates': '{target}'")


def _check_errors(errors):
    if errors not in ("nan", "keep", "raise"):
        raise ValueError(f"errors must be 'nan', 'keep' or 'raise', not {errors!r}")


def _read(read, header, names, skiprows, nrows, na_values, keep_default_na, errors, **frame):
    """The frame of `read`'s table with read_csv's options: the rows, missing values and words
    of truth chosen in the extension (the words in Python where dtype= may keep a column as
    text), the rest here."""
    _check_errors(errors)
    truth = (set(), set())
    if frame["dtype"] is None:
        truth = (_TRUE | set(frame["true_values"] or ()), _FALSE | set(frame["false_values"] or ()))
    row = _header_row(header, names)
    if nrows is not None and (isinstance(nrows, bool) or int(nrows) < 0):
        raise ValueError("nrows must be an integer >= 0")
    texts, numbers, per_column = _missing_values(na_values, keep_default_na)
    title, header_values, arrays = read(row, _skipped(skiprows),
                                        -1 if nrows is None else int(nrows),
                                        errors == "keep", texts, numbers, *truth)
    return _frame(title, header_values, arrays, names=names, per_column_na=per_column, **frame)


def read_dif(
    filepath_or_buffer: Source,
    *,
    header: int | None | str = "infer",
    names: Sequence[Hashable] | None = None,
    index_col: int | str | Sequence[int | str] | None | bool = None,
    usecols: Sequence[int | str] | Callable[[Hashable], bool] | None = None,
    dtype: Any = None,
    true_values: Sequence[str] | None = None,
    false_values: Sequence[str] | None = None,
    skiprows: int | Sequence[int] | Callable[[int], bool] | None = None,
    nrows: int | None = None,
    na_values: Any = None,
    keep_default_na: bool = True,
    parse_dates: bool | Sequence[int | str] = False,
    dayfirst: bool = False,
    compression: str | Mapping[str, Any] | None = "infer",
    encoding: str = "auto",
    errors: str = "nan",
) -> pd.DataFrame:
    """The table of a DIF file as a DataFrame, with read_csv's options in read_csv's meaning.

    filepath_or_buffer: a path, an os.PathLike, bytes, or a binary or text file object (a text
        object's characters are read as they are, never guessed).
    header: the row of column names among the rows not skipped (default the first, or none
        when names are given); None for none (the columns are then named 0, 1, ...).
    names, index_col, usecols, dtype, true_values, false_values, skiprows, nrows, na_values,
        keep_default_na, parse_dates, dayfirst: as read_csv takes them. A row is a DIF row (a
        BOT); a string cell whose text is a missing value, or a number cell equal to one, is NaN.
    compression: "infer" (by the name's .gz .bz2 .xz .zip, else by the bytes' magic), a
        method, or None.
    encoding: the text's character set, as iconv names it or as Python's codecs do ("auto": as
        vornhost takes a text nobody named: UTF-8 where it is, otherwise the likeliest reading
        among cp1252, cp850, cp437, latin9, cp1251 and koi8-r, warned; a DIF that to_dif or
        vornhost wrote reads back as the cp1252 they write, unwarned).
    errors: DIF's NA and ERROR values are NaN ("nan"), the strings #N/A and #ERROR ("keep"), or
        NaN with every line of the import report raised as DifImportError ("raise") instead of
        warned as DifImportWarning.

    A column of whole numbers that int64 holds, none missing, is int64; of numbers, float64; of
    the words True and False only, bool; with any other text, object (floats, strings, NaN). The
    table's title is df.attrs["title"]. What vornhost's import report says of the same input is
    warned, one DifImportWarning per line, naming the file.
    """
    data, name, from_text = _input(filepath_or_buffer, compression)
    report = []
    if encoding is _SHEET_STREAM:
        if from_text:
            raise TypeError("a sheet stream is binary: open it in binary mode ('rb')")
        def read(*options):
            return _vorndif.read_sheet_stream(data, *options)
    else:
        data, encoding, notes = _as_utf8(data, encoding, from_text)
        def read(*options):
            table, lines = _vorndif.read_dif(data, encoding, *options)
            report.extend(notes + list(lines))
            return table

    def named(*options):
        try:
            return read(*options)
        except ValueError as e:
            raise ValueError(f"{name}: {e}") from None

    frame = _read(named, header, names, skiprows, nrows, na_values, keep_default_na, errors,
                  index_col=index_col, usecols=usecols, dtype=dtype, parse_dates=parse_dates,
                  dayfirst=dayfirst, true_values=true_values, false_values=false_values)
    _report(report, name, errors)
    return frame


_SHEET_STREAM = object()  # read_dif's encoding for a sheet stream, which declares its own


def read_sheet_stream(filepath_or_buffer: Source, **options: Any) -> pd.DataFrame:
    """The table of a host's sheet stream (.vorn) as a DataFrame, with read_dif's options but
    encoding: the text is read in the code page the stream declares."""
    if "encoding" in options:
        raise TypeError("read_sheet_stream() takes no encoding: a sheet stream declares its own")
    return read_dif(filepath_or_buffer, encoding=_SHEET_STREAM, **options)


def import_dif(data: bytes | bytearray | memoryview) -> bytes:
    """The module's sheet stream of a DIF text, as bytes."""
    return _vorndif.import_dif(data)


def export_records(data: bytes | bytearray | memoryview) -> bytes:
    """The module's DIF text of a worksheet record stream, as bytes."""
    return _vorndif.export_records(data)


# --- writing ---

def _cells(values, na_rep, date_format) -> tuple[np.ndarray, np.ndarray]:
    """A column as the extension takes it: float64 for numbers, int64 for integers, bool, or
    object for the rest (dates as to_csv writes them), each contiguous, with the missing cells
    marked."""
    if isinstance(values, pd.Index):
        values = values.to_series(index=pd.RangeIndex(len(values)))
    missing = np.ascontiguousarray(pd.isna(values).to_numpy(), dtype=bool)
    dtype = values.dtype
    if isinstance(dtype, pd.CategoricalDtype):
        return _cells(pd.Series(np.asarray(values)), na_rep, date_format)
    out = None
    if pd.api.types.is_bool_dtype(dtype) and not missing.any():
        out = values.to_numpy(dtype=bool)
    elif pd.api.types.is_integer_dtype(dtype):
        filled = values.to_numpy(dtype=object, na_value=0) if missing.any() else values.to_numpy()
        try:
            out = np.asarray(filled).astype(np.int64, casting="safe" if filled.dtype != object
                                            else "unsafe")
        except (TypeError, OverflowError):
            out = None  # unsigned past int64: written from Python's ints
    elif pd.api.types.is_float_dtype(dtype):
        out = values.to_numpy(dtype=np.float64, na_value=np.nan)
    elif pd.api.types.is_datetime64_any_dtype(dtype) or pd.api.types.is_timedelta64_dtype(dtype) \
            or isinstance(dtype, pd.PeriodDtype):
        if date_format and pd.api.types.is_datetime64_any_dtype(dtype):
            text = values.dt.strftime(date_format)
        else:
            text = values.astype(str)
        out = text.to_numpy(dtype=object)
    if out is None:
        out = values.to_numpy(dtype=object)
    if na_rep is not None and missing.any():
        out = out.astype(object)
        out[missing] = na_rep
        missing = np.zeros(len(out), dtype=bool)
    return np.ascontiguousarray(out), missing


def _is_text_buffer(target) -> bool:
    if isinstance(target, io.TextIOBase):
        return True
    if isinstance(target, (io.RawIOBase, io.BufferedIOBase)):
        return False
    mode = getattr(target, "mode", "")
    return isinstance(mode, str) and mode != "" and "b" not in mode


def _write_path(path: str, data: bytes, compression) -> None:
    method = _compression_method(compression, path)
    if method in _STREAMS:
        with _STREAMS[method].open(path, "wb") as f:
            f.write(data)
    elif method == "zip":
        inner = os.path.basename(path)[:-4] if path.lower().endswith(".zip") else "data.dif"
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr(inner, data)
    else:
        with open(path, "wb") as f:
            f.write(data)


def to_dif(
    df: pd.DataFrame | pd.Series,
    path_or_buf: Target = None,
    *,
    columns: Sequence[Hashable] | None = None,
    header: bool | Sequence[str] = True,
    index: bool = True,
    index_label: str | Sequence[str] | bool | None = None,
    na_rep: str | None = None,
    date_format: str | None = None,
    encoding: str = "cp1252",
    compression: str | Mapping[str, Any] | None = "infer",
    errors: str = "warn",
) -> str | None:
    """Writes the frame as DIF text through the module's export, with to_csv's options in
    to_csv's meaning.

    path_or_buf: a path or os.PathLike (compressed by its .gz .bz2 .xz .zip name with
        compression="infer"), a binary file object (written in `encoding`), a text file object,
        or None: the text is returned as str. A text object or str holds every character.
    columns, header (bool, or a list of names for the columns), index (default True: the index
        as the first column(s)), index_label, date_format: as to_csv takes them.
    na_rep: None writes a missing value (NaN, None, NaT) as DIF's NA value, so that the frame's
        shape survives read_dif; a string writes it as that text ("" as no cell).
    encoding: the character set of the bytes written to a path or binary file object.
    errors: "warn" warns of what the text cannot carry as DifLossWarning, one per kind with its
        count; "raise" raises DifLossError at the first instead.

    A Series is written as a one-column frame. Booleans are the texts True and False, as to_csv
    writes them; int64 values a double cannot hold are written rounded, warned.
    """
    if errors not in ("warn", "raise"):
        raise ValueError(f"errors must be 'warn' or 'raise', not {errors!r}")
    if isinstance(df, pd.Series):
        df = df.to_frame()
    if columns is not None:
        df = df[list(columns)]
    names: list[str] = [str(c) for c in df.columns]
    if not isinstance(header, bool):
        names = [str(n) for n in header]
        if len(names) != df.shape[1]:
            raise ValueError(f"Writing {df.shape[1]} cols but got {len(names)} aliases")
    series, index_names = [], []
    if index:
        levels = [df.index.get_level_values(k) for k in range(df.index.nlevels)]
        series += levels
        if index_label is None:
            index_names = ["" if n is None else str(n) for n in df.index.names]
        elif index_label is False:
            index_names = [""] * len(levels)
        else:
            index_names = [str(n) for n in _as_list(index_label)]
            if len(index_names) != len(levels):
                raise ValueError(f"index_label names {len(index_names)} columns, the index has "
                                 f"{len(levels)}")
    series += [df.iloc[:, k] for k in range(df.shape[1])]
    cells = [_cells(s, na_rep, date_format) for s in series]
    as_text = path_or_buf is None or (hasattr(path_or_buf, "write") and
                                      _is_text_buffer(path_or_buf))
    heading = index_names + names if header is not False else None
    text, losses = _vorndif.to_dif(cells, len(df), heading, "utf-8" if as_text else encoding)
    title = df.attrs.get("title")
    if title and title != _vorndif.EXPORT_TITLE:
        losses.append((f'the title "{title}" is not carried: the export names every table '
                       + _vorndif.EXPORT_TITLE, 1))
    for line, count in losses:
        if errors == "raise":
            raise DifLossError(line, count)
        warnings.warn(DifLossWarning(line, count), stacklevel=2)
    if as_text:
        text = text.decode("utf-8", "surrogateescape")
    if path_or_buf is None:
        return text
    if hasattr(path_or_buf, "write"):
        path_or_buf.write(text)
    else:
        _write_path(os.fspath(path_or_buf), text, compression)
    return None
