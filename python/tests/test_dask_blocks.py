"""vorndif.dask.read_dif with blocksize: one big file as partitions of its blocks, cut where
vornhost reads it in pieces, gives the frame read_dif gives of the whole file."""

import warnings

import numpy as np
import pandas as pd
import pytest

import vorndif
import vorndif.dask


def entries(*pairs):
    return "".join(f"{kind}\n{value}\n" for kind, value in pairs)


def big_dif(rows):
    """A header row and `rows` rows of numbers, strings (some over several lines, some empty),
    NA values, empty rows and rows that end early: a few blocks of a few kilobytes."""
    text = 'TABLE\n0,1\n"blocks"\nDATA\n0,0\n""\n'
    text += entries(("-1,0", "BOT"), ("1,0", '"n"'), ("1,0", '"x"'), ("1,0", '"note"'))
    for r in range(rows):
        text += entries(("-1,0", "BOT"))
        if r % 11 == 5:
            continue  # an empty row
        text += entries((f"0,{r}.5", "V"))
        if r % 13 == 0:
            continue  # a row that ends early
        text += entries(("0,0", "NA") if r % 7 == 0 else (f"0,{r * 2}", "V"))
        text += entries(("1,0", '"two\nlines"') if r % 5 == 0 else ("1,0", '""'))
    return (text + entries(("-1,0", "EOD"))).encode()


def whole_as_blocks_give_it(path, **options):
    """read_dif of the whole file, whole numbers as float64 as the blocks' frame has them."""
    frame = vorndif.read_dif(path, **options)
    for name in frame.columns:
        if pd.api.types.is_integer_dtype(frame[name].dtype):
            frame[name] = frame[name].astype(np.float64)
    return frame


@pytest.mark.parametrize("blocksize", [2000, "4kB", "64MB"])
@pytest.mark.parametrize("header", ["infer", None])
def test_blocks_read_as_the_whole_file(tmp_path, blocksize, header):
    import dask

    path = tmp_path / "big.dif"
    path.write_bytes(big_dif(3000))
    expected = whole_as_blocks_give_it(path, header=header)
    with dask.config.set(scheduler="sync"), warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        frame = vorndif.dask.read_dif(path, blocksize=blocksize, header=header)
        if blocksize != "64MB":
            assert frame.npartitions > 5
        got = frame.compute().reset_index(drop=True)
    pd.testing.assert_frame_equal(got, expected)
    # A block but the last does not say the file has no EOD.
    assert not [w for w in said if "no EOD" in str(w.message)]


def test_blocks_of_several_files_carry_their_path(tmp_path):
    import dask

    paths = [tmp_path / f"part{k}.dif" for k in range(2)]
    for p in paths:
        p.write_bytes(big_dif(1500))
    with dask.config.set(scheduler="sync"):
        frame = vorndif.dask.read_dif(str(tmp_path / "*.dif"), blocksize=2000,
                                      include_path_column=True)
        got = frame.compute()
        per_file = vorndif.dask.read_dif(paths, include_path_column="file").compute()
    assert str(got["path"].dtype) == "category"
    assert list(got["path"].cat.categories) == [str(p) for p in paths]
    assert got["path"].tolist() == [str(paths[0])] * (len(got) // 2) + [str(paths[1])] * (
        len(got) // 2)
    assert per_file["file"].tolist() == got["path"].tolist()
    pd.testing.assert_frame_equal(got.drop(columns="path").reset_index(drop=True),
                                  per_file.drop(columns="file").reset_index(drop=True))


def test_blocks_refuse_what_concerns_the_whole_file(tmp_path):
    path = tmp_path / "big.dif"
    path.write_bytes(big_dif(100))
    with pytest.raises(ValueError, match="nrows cannot be given with blocksize"):
        vorndif.dask.read_dif(path, blocksize=1000, nrows=5)
    with pytest.raises(ValueError, match="blocksize must be a positive size"):
        vorndif.dask.read_dif(path, blocksize=0)


def test_read_dif_of_a_text_in_many_pieces_is_that_of_its_one_stream():
    # read_dif reads a text in pieces on every core; the module's one stream of the whole text
    # (ASCII, so its code page reads the same) gives the same frame.
    data = big_dif(200000)
    assert len(data) > 4 << 20
    pd.testing.assert_frame_equal(vorndif.read_dif(data),
                                  vorndif.read_sheet_stream(vorndif.import_dif(data)))
