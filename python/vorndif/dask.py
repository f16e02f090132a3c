"""Many DIF files as one dask.dataframe, a partition per file, each read by a worker."""

from __future__ import annotations

import glob
import os
from typing import Any, Iterable, Union

import dask.dataframe as dd

import vorndif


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


class _ReadFile:
    """One partition: a file read with read_dif and held to the frame's columns and types.
    A class at module level, so that worker processes unpickle it by importing vorndif."""

    def __init__(self, meta, options):
        self.meta = meta
        self.options = options

    def __call__(self, path):
        frame = vorndif.read_dif(path, **self.options)
        expected = list(self.meta.columns)
        if list(frame.columns) != expected:
            raise ValueError(
                f"{path}: its columns {list(frame.columns)} are not those of the first file "
                f"(or of meta=): {expected}"
            )
        for name, dtype in self.meta.dtypes.items():
            if frame[name].dtype == dtype:
                continue
            if dtype == object:
                frame[name] = frame[name].astype(object)
            else:
                raise ValueError(
                    f"{path}: column {name!r} holds text where the first file (or meta=) has "
                    f"{dtype}; give meta= with object for it"
                )
        return frame


def read_dif(paths_or_glob: Union[str, "os.PathLike[str]", Iterable[Union[str, "os.PathLike[str]"]]],
             meta: Any = None, **options: Any) -> dd.DataFrame:
    """The DIF files as a dask.dataframe, one partition per file in the order given (a glob's
    matches sorted by name). The columns and their types are those of the first file unless
    meta= gives them (an empty DataFrame); a file with other columns, or text in a column
    meta holds as numbers, raises ValueError naming the file. The options are read_dif's."""
    paths = _paths(paths_or_glob)
    if meta is None:
        meta = vorndif.read_dif(paths[0], **options).iloc[:0]
    return dd.from_map(_ReadFile(meta, options), paths, meta=meta, label="read-dif",
                       enforce_metadata=False)
