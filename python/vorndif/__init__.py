"""DIF files into pandas DataFrames and back, through the VORNDIF filter module.

The package is a host of the module, as vornhost is: every DIF text is read by the module's
import and written by its export. The module is the one the package was built or installed
with, found from the package's own location.
"""

import os
import warnings

import numpy as np
import pandas as pd

from . import _location, _vorndif

__all__ = [
    "DifLossWarning",
    "export_records",
    "import_dif",
    "read_dif",
    "read_sheet_stream",
    "to_dif",
]

_vorndif.load(
    os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), _location.MODULE))
)


class DifLossWarning(UserWarning):
    """What a DIF text does not carry of a frame: one warning per kind, with its count."""

    def __init__(self, message, count=1):
        super().__init__(message)
        self.count = count


def _input(source):
    """The bytes of `source` and the name that messages give it."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return source, "<bytes>"
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        with open(path, "rb") as f:
            return f.read(), os.fsdecode(path)
    if hasattr(source, "read"):
        data = source.read()
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError("the file object must be opened in binary mode ('rb')")
        return data, str(getattr(source, "name", "<file>"))
    raise TypeError(
        "source must be a path, an os.PathLike, bytes or a binary file object, not "
        + type(source).__name__
    )


def _column_names(names):
    """Header values as column names, the way pandas.read_csv makes them: an empty cell is
    'Unnamed: k', a repeated name gets '.1', '.2', ... and a whole number loses its '.0'."""
    made, seen = [], {}
    for k, name in enumerate(names):
        if name is None:
            name = f"Unnamed: {k}"
        elif isinstance(name, float):
            name = int(name) if name.is_integer() and abs(name) < 2**53 else name
        base, n = name, seen.get(name, 0)
        while name in seen:
            n += 1
            name = f"{base}.{n}"
        seen[base] = n
        seen[name] = 0
        made.append(name)
    return made


def _frame(title, names, columns):
    frame = pd.DataFrame(dict(enumerate(columns)),
                         index=pd.RangeIndex(len(columns[0]) if columns else 0))
    frame.columns = _column_names(names)
    frame.attrs["title"] = title
    return frame


def _check_options(header, errors):
    if header not in (None, 0):
        raise ValueError(f"header must be None or 0, not {header!r}")
    if errors not in ("nan", "keep"):
        raise ValueError(f"errors must be 'nan' or 'keep', not {errors!r}")


def read_dif(source, header=None, encoding="auto", errors="nan"):
    """The table of a DIF file as a DataFrame.

    source: a path, an os.PathLike, bytes or a binary file object.
    header: 0 takes the first row as the column names; None names the columns A, B, ...
    encoding: the text's character set, as iconv names it ("auto": as vornhost takes a text
        nobody named: UTF-8 where it is, otherwise Windows-1252 or cp850, whichever reads its
        high bytes as more letters).
    errors: "nan" reads the NA and ERROR values as NaN, "keep" as the strings #N/A and #ERROR.

    A column of numbers only is float64 (NaN where empty); a column with any string is object,
    holding floats, strings and NaN. The table's title is df.attrs["title"].
    """
    _check_options(header, errors)
    data, name = _input(source)
    try:
        table, unread, read_as = _vorndif.read_dif(data, header == 0, errors == "keep", encoding)
    except ValueError as e:
        raise ValueError(f"{name}: {e}") from None
    if unread:
        characters = "1 character" if unread == 1 else f"{unread} characters"
        warnings.warn(f"{name}: {characters} that {read_as} does not read became ?",
                      UnicodeWarning, stacklevel=2)
    return _frame(*table)


def read_sheet_stream(source, header=None, errors="nan"):
    """The table of a host's sheet stream (.vorn) as a DataFrame, as read_dif gives it."""
    _check_options(header, errors)
    data, name = _input(source)
    try:
        title, names, columns = _vorndif.read_sheet_stream(data, header == 0, errors == "keep")
    except ValueError as e:
        raise ValueError(f"{name}: {e}") from None
    return _frame(title, names, columns)


def import_dif(data):
    """The module's sheet stream of a DIF text, as bytes."""
    return _vorndif.import_dif(data)


def export_records(data):
    """The module's DIF text of a worksheet record stream, as bytes."""
    return _vorndif.export_records(data)


def _values(values):
    """A column as the extension takes it: float64 for numbers (and booleans, as 1 and 0),
    object for the rest, with the cells that write nothing marked."""
    missing = np.asarray(pd.isna(values), dtype=bool)
    dtype = values.dtype
    if pd.api.types.is_numeric_dtype(dtype) and not pd.api.types.is_complex_dtype(dtype):
        try:
            return np.asarray(values.to_numpy(dtype="float64", na_value=np.nan)), missing
        except (TypeError, ValueError):
            pass
    return np.asarray(values.to_numpy(dtype=object)), missing


def to_dif(df, target=None, index=False, header=True, encoding="cp1252"):
    """Writes the frame as DIF text through the module's export.

    target: a path, an os.PathLike or a binary file object; None returns the bytes.
    index: True writes the index as the first column(s).
    header: True writes the column names as the first row.
    encoding: the character set of the text written.

    A missing value (NaN, None) writes no cell; an infinity is written as the error value. What
    the text cannot carry is warned of as a DifLossWarning, one per kind with its count.
    """
    series, names = [], []
    if index:
        for level in range(df.index.nlevels):
            series.append(df.index.get_level_values(level))
            level_name = df.index.names[level]
            names.append("" if level_name is None else str(level_name))
    for k in range(df.shape[1]):
        series.append(df.iloc[:, k])
        names.append(str(df.columns[k]))
    columns = [_values(s) for s in series]
    text, losses = _vorndif.to_dif(columns, names if header else None, encoding)
    for line, count in losses:
        warnings.warn(DifLossWarning(line, count), stacklevel=2)
    title = df.attrs.get("title")
    if title and title != _vorndif.EXPORT_TITLE:
        warnings.warn(
            DifLossWarning(f'the title "{title}" is not carried: the export names every table '
                           + _vorndif.EXPORT_TITLE),
            stacklevel=2,
        )
    if target is None:
        return text
    if hasattr(target, "write"):
        target.write(text)
    else:
        with open(os.fspath(target), "wb") as f:
            f.write(text)
    return None
