"""DIF files as one dask.dataframe: a partition per file, or, with blocksize, per block of a file
cut where vornhost reads it in pieces; each read by a worker."""

from __future__ import annotations

import contextlib
import glob
import mmap
import os
import warnings
from typing import Any, Iterable, Union

import dask.dataframe as dd
import numpy as np
import pandas as pd
from dask.utils import parse_bytes

import vorndif
from vorndif import _vorndif

# What read_dif options mean of the whole file and cannot be given to its blocks one by one.
_WHOLE_FILE_OPTIONS = ("skiprows", "nrows", "index_col", "compression")


def _paths(paths_or_glob) -> list[str]:
    if isinstance(paths_or_glob, (str, os.PathLike)):
        pattern = os.fspath(paths_or_glob)
        paths = sorted(glob.glob(pattern)) if glob.has_magic(pattern) else [pattern]
        if not paths:
            raise FileNotFoundError(f"no file matches {pattern}")
        return paths
    paths = [os.fspath(p) for p in paths_or_glob]
    if not paths:
        raise ValueError("no files to read")
    return paths


@contextlib.contextmanager
def _mapped(path):
    """A file's bytes, mapped; an empty file, which cannot be mapped, as b""."""
    with open(path, "rb") as f:
        if os.fstat(f.fileno()).st_size == 0:
            yield b""
            return
        with mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as text:
            yield text


def _conform(frame, meta, where):
    """The frame held to meta's columns and types; ValueError naming `where` otherwise."""
    expected = list(meta.columns)
    if list(frame.columns) != expected:
        raise ValueError(
            f"{where}: its columns {list(frame.columns)} are not those of the first file "
            f"(or of meta=): {expected}"
        )
    for name, dtype in meta.dtypes.items():
        have = frame[name].dtype
        if have == dtype:
            continue
        if dtype == object:
            frame[name] = frame[name].astype(object)
        elif dtype == np.float64 and pd.api.types.is_numeric_dtype(have) and have != bool:
            frame[name] = frame[name].astype(np.float64)
        else:
            held = "text" if have == object else str(have)
            raise ValueError(
                f"{where}: column {name!r} holds {held} where the first file (or meta=) has "
                f"{dtype}; give meta= with object for it"
            )
    return frame


def _with_path(frame, path, column, paths):
    if column:
        frame[column] = pd.Categorical([path] * len(frame), categories=paths)
    return frame


class _ReadFile:
    """One partition: a file read with read_dif and held to the frame's columns and types.
    A class at module level, so that worker processes unpickle it by importing vorndif."""

    def __init__(self, meta, options, path_column=None, paths=()):
        self.meta = meta
        self.options = options
        self.path_column = path_column
        self.paths = list(paths)

    def __call__(self, path):
        frame = vorndif.read_dif(path, **self.options)
        return _with_path(_conform(frame, self.meta, path), path, self.path_column, self.paths)


class _ReadBlock:
    """One partition: a block of a file, read behind the file's header with read_dif, as long
    as the rows it spans (its empty last rows too) and held to the frame's columns and types.
    The first block of a file takes the header row; the others are named as the first is."""

    def __init__(self, meta, first_options, options, path_column=None, paths=()):
        self.meta = meta
        self.first_options = first_options
        self.options = options
        self.path_column = path_column
        self.paths = list(paths)

    def read(self, block):
        """The block's frame, before it is held to meta."""
        path, header_end, begin, end, first = block
        with _mapped(path) as text:
            size = len(text)
            if size == 0:
                return vorndif.read_dif(b"", **self.first_options)
            rows = _vorndif.dif_block_rows(text, header_end, begin, end)
            data = text[:header_end] + text[begin:end]
        options = self.first_options if first else self.options
        if end != size:
            # What the import report says of a block but the last (no EOD, first of all) is not
            # said of the file: it is the last block's to say.
            options = dict(options, errors="nan" if options.get("errors") == "raise"
                           else options.get("errors", "nan"))
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", vorndif.DifImportWarning)
                frame = vorndif.read_dif(data, **options)
        else:
            frame = vorndif.read_dif(data, **options)
        if end != size:
            # The rows a block ends with that hold no cell are rows of the table, as a later
            # block holds one; the header row is none of the first block's frame.
            named = options.get("header", "infer") is not None and options.get("names") is None
            wanted = rows - (1 if named else 0)
            if len(frame) < wanted:
                frame = frame.reindex(pd.RangeIndex(wanted))
        return frame

    def __call__(self, block):
        path, _, begin, end, _ = block
        frame = _conform(self.read(block), self.meta, f"{path} (bytes {begin} to {end})")
        return _with_path(frame, path, self.path_column, self.paths)


def _blocks(path, block_bytes):
    """The blocks of a file: (path, header end, begin, end, first)."""
    with _mapped(path) as text:
        if not len(text):
            return [(path, 0, 0, 0, True)]
        starts = _vorndif.dif_blocks(text, block_bytes)
    header_end = starts[0]
    return [(path, header_end, starts[k], starts[k + 1], k == 0)
            for k in range(len(starts) - 1)] or [(path, header_end, header_end, header_end, True)]


def read_dif(paths_or_glob: Union[str, "os.PathLike[str]", Iterable[Union[str, "os.PathLike[str]"]]],
             meta: Any = None, blocksize: Union[int, str, None] = None,
             include_path_column: Union[bool, str] = False, **options: Any) -> dd.DataFrame:
    """The DIF files as a dask.dataframe, in the order given (a glob's matches sorted by name):
    one partition per file, or with blocksize (bytes, or a string such as "64MB", as
    dask.dataframe.read_csv takes it) one per block of about that size of each file, cut before
    a row where vornhost would read the file in pieces. The columns and their types are those of
    the first file (with blocksize, of its first block, whole numbers as float64) unless meta=
    gives them (an empty DataFrame); a file or block with other columns, or text in a column meta
    holds as numbers, raises ValueError naming it. include_path_column adds a categorical column
    of each row's file, named "path" or as the string given. The options are read_dif's; with
    blocksize, those that concern the whole file (skiprows, nrows, index_col, compression) are
    not taken, and the encoding is the whole file's ("auto" guesses it from the whole file)."""
    paths = _paths(paths_or_glob)
    path_column = "path" if include_path_column is True else include_path_column or None
    if blocksize is None:
        if meta is None:
            meta = vorndif.read_dif(paths[0], **options).iloc[:0]
        meta = _with_path(meta.copy(), "", path_column, paths)
        return dd.from_map(_ReadFile(meta.drop(columns=[path_column]) if path_column else meta,
                                     options, path_column, paths),
                           paths, meta=meta, label="read-dif", enforce_metadata=False)
    given = [name for name in _WHOLE_FILE_OPTIONS if options.get(name) is not None]
    if given:
        raise ValueError(f"{', '.join(given)} cannot be given with blocksize: they concern the "
                         "whole file, and each block is read on its own")
    block_bytes = parse_bytes(blocksize) if isinstance(blocksize, str) else int(blocksize)
    if block_bytes <= 0:
        raise ValueError(f"blocksize must be a positive size, not {blocksize!r}")
    if options.get("encoding", "auto") == "auto":
        options = dict(options, encoding=_encoding_of(paths[0]))
    blocks = [block for path in paths for block in _blocks(path, block_bytes)]
    if meta is None:
        meta = _first_block_meta(blocks[0], options)
    later = {k: v for k, v in options.items() if k not in ("header", "names")}
    later.update(header=None, names=list(meta.columns))
    reader = _ReadBlock(meta, options, later, path_column, paths)
    return dd.from_map(reader, blocks, meta=_with_path(meta.copy(), "", path_column, paths),
                       label="read-dif-blocks", enforce_metadata=False)


def _encoding_of(path):
    """The set a whole file is read in, as vornhost guesses it, for all its blocks alike."""
    with _mapped(path) as text:
        return _vorndif.guessed_encoding(text) if len(text) else "utf-8"


def _first_block_meta(block, options):
    """The columns and types of the first block, whole numbers as float64: a later block's
    missing value would not fit int64."""
    meta = _ReadBlock(None, options, options).read(block).iloc[:0]
    for name, dtype in meta.dtypes.items():
        if pd.api.types.is_integer_dtype(dtype):
            meta[name] = meta[name].astype(np.float64)
    return meta
