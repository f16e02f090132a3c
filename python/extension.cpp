// vorndif._vorndif: the Python package's host of the filter module. It loads the module as
// vornhost does (dlopen, getVornFileFilter(0), the virtual interface only, the stand-in core
// library's allocator), reads the sheet streams it returns with vornhost's reader, and builds
// the record streams it exports with vornhost's writer. Columns are filled here, a number
// column straight into a float64 array, so a table of a million cells costs no million Python
// calls. The conversions run without the GIL, so threads convert side by side.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/dif_writer.h"
#include "host/host_block.h"
#include "host/vorncore.h"
#include "import/dif_import.h"
#include "tools/vornhost/cell_names.h"
#include "tools/vornhost/charset.h"
#include "tools/vornhost/convert.h"
#include "tools/vornhost/losses.h"
#include "tools/vornhost/module.h"
#include "tools/vornhost/records.h"
#include "tools/vornhost/sheet_stream.h"

namespace py = pybind11;

namespace {

// More cells than this would be a frame of 8 GiB of float64 alone: a small DIF text of many
// empty rows and one long row asks for that, and numpy would take the machine's memory.
constexpr uint64_t kMaxFrameCells = uint64_t{1} << 30;
// A frame this large (128 MiB of float64) is built however few of its cells the stream holds;
// past it, only where the stream holds one cell in 256 or more: a sheet stream of one cell at
// row 10^8 would otherwise cost gigabytes.
constexpr uint64_t kSparseFrameCells = uint64_t{1} << 24;
constexpr uint64_t kMaxEmptyPerCell = 256;

vornhost::Module loaded;

VornFileFilter& filter() {
    if (!loaded.filter) throw std::runtime_error("the filter module is not loaded");
    return *loaded.filter;
}

using vorn::HostBlock;

// The bytes of any object with a contiguous byte buffer (bytes, bytearray, memoryview, numpy).
struct InputBytes {
    py::buffer_info info;
    explicit InputBytes(const py::buffer& source) : info(source.request()) {
        if (info.ndim > 1 && !info.strides.empty() &&
            info.strides.back() != static_cast<py::ssize_t>(info.itemsize))
            throw py::value_error("the input is not a contiguous block of bytes");
    }
    size_t size() const { return static_cast<size_t>(info.size * info.itemsize); }
    unsigned char* data() const { return static_cast<unsigned char*>(info.ptr); }
    int moduleLength() const {
        if (size() > INT_MAX) throw py::value_error("too large: the filter takes at most 2 GiB");
        return static_cast<int>(size());
    }
};

// Whether the module takes `text` as DIF: its own test of the first keyword.
bool beginsWithTable(std::span<const unsigned char> text) {
    vorn::Text dif(text.data(), static_cast<int>(std::min<size_t>(text.size(), INT_MAX)));
    return vorn::tableKeyword(dif) != nullptr;
}

// The module's import of `text`, run without the GIL; ValueError where it returns nothing.
void importText(std::span<unsigned char> text, HostBlock& stream) {
    if (text.size() > INT_MAX) throw py::value_error("too large: the filter takes at most 2 GiB");
    {
        py::gil_scoped_release unlocked;
        stream.data = filter().importFile(text.data(), static_cast<int>(text.size()), stream.length,
                                          nullptr, nullptr);
    }
    if (stream.data) return;
    if (!beginsWithTable(text))
        throw py::value_error("not a DIF file: it does not begin with TABLE");
    throw py::value_error(vornhost::noStreamReturned());
}

// --- character sets: vornhost's ---

// A set a caller named, checked before any work.
void checkCodeSet(const std::string& name) {
    if (!vornhost::codeSetKnown(name))
        throw py::value_error("unknown encoding " + name + " (" + vornhost::commonCodeSets() + ")");
}

// A DIF text as the module is to read it, in UTF-8: from the set `encoding` names, or with
// "auto" the one vornhost takes for a text nobody named; a UTF-8 byte-order mark dropped. The
// result is `input` itself where nothing changes, else `converted`; `unread` counts the
// characters the set (named in `set`) does not read, which became '?'.
std::string_view utf8Text(std::span<const unsigned char> input, const std::string& encoding,
                          std::string& converted, uint64_t& unread, std::string& set) {
    vornhost::CharacterScan chars = vornhost::scanCharacters(input);
    std::string from = encoding;
    if (encoding == "auto") {
        if (chars.utf16)
            throw py::value_error(
                "UTF-16 text (a UTF-16 byte-order mark, or a zero in every other byte): give "
                "encoding=\"utf-16\", or save it as UTF-8");
        from = chars.utf8Mark ? vornhost::kUtf8 : vornhost::guessedCodeSet(chars);
    } else {
        checkCodeSet(encoding);
    }
    std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    bool utf8 = from.empty() || vornhost::sameCodeSet(from, vornhost::kUtf8);
    if (chars.utf8Mark && utf8) text.remove_prefix(3);
    if (utf8) return text;
    // What the filter reads of a single-byte text ends at its first zero byte; a wide text has
    // zeros throughout and is converted whole.
    if (!vornhost::wideCodeSet(from)) text = text.substr(0, chars.length);
    vornhost::Recoder recoder(from, vornhost::kUtf8);
    if (!chars.highBytes && recoder.keepsAscii()) return text;
    set = vornhost::codeSetName(from);
    unread = recoder.recode(text, converted);
    return converted;
}

py::bytes asBytes(std::span<const unsigned char> bytes) {
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// --- sheet stream to columns ---

// Text as Python holds it. A sheet stream from read_dif holds UTF-8, where a byte that does not
// read as UTF-8 is kept as a lone surrogate, so no text is refused or altered; a host's stream
// holds its code page, read with `recoder` into `scratch`.
PyObject* newText(std::string_view text, vornhost::Recoder* recoder, std::string& scratch) {
    if (recoder) {
        scratch.clear();
        recoder->recode(text, scratch);
        text = scratch;
    }
    PyObject* s =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
    if (!s) throw py::error_already_set();
    return s;
}

PyObject* newFloat(double v) {
    PyObject* f = PyFloat_FromDouble(v);
    if (!f) throw py::error_already_set();
    return f;
}

// `text` without the UTF-8 character its end cuts short, if it ends so.
std::string_view withoutCutCharacter(std::string_view text) {
    size_t at = text.size(), continuations = 0;
    while (at > 0 && continuations < 3 && (static_cast<unsigned char>(text[at - 1]) & 0xC0) == 0x80)
        --at, ++continuations;
    if (at == 0) return text;
    auto lead = static_cast<unsigned char>(text[at - 1]);
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length > continuations + 1 ? text.substr(0, at - 1) : text;
}

struct ReadOptions {
    bool header = false;      // the first row holds the column names
    bool keepStatus = false;  // NA and ERROR as the strings #N/A and #ERROR, not NaN
    bool hostText = false;    // the text is in the code page the stream declares, not UTF-8
    vornhost::Recoder* recoder = nullptr;  // that code page into UTF-8
    std::string scratch = {};
};

// A cell's value as Python holds it in an object column, or null for a cell that is NaN.
PyObject* cellObject(std::span<const unsigned char> bytes, const vornhost::SheetCell& c,
                     ReadOptions& options) {
    switch (c.kind) {
        case vornhost::CellKind::Number:
            return newFloat(vornhost::cellNumber(bytes, c));
        case vornhost::CellKind::String:
            return newText(vornhost::cellText(bytes, c), options.recoder, options.scratch);
        case vornhost::CellKind::NotAvailable:
        case vornhost::CellKind::Error:
            if (options.keepStatus)
                return newText(vornhost::statusMark(c.kind), nullptr, options.scratch);
            break;
    }
    return nullptr;
}

bool isText(vornhost::CellKind kind, const ReadOptions& options) {
    return kind == vornhost::CellKind::String ||
           (options.keepStatus && kind != vornhost::CellKind::Number);
}

// The sheet of `stream` as (title, names, columns): names are the header row's values (None
// for an empty cell) or, without a header, the column letters A, B, ...; each column is a float64
// array when it holds no text, an object array of floats, strings and NaN otherwise. The frame
// spans the rows and columns that hold cells.
py::tuple sheetColumns(std::span<const unsigned char> bytes, ReadOptions options) {
    vornhost::Sheet sheet;
    std::optional<vornhost::StreamBreak> broken;
    {
        py::gil_scoped_release unlocked;
        broken = vornhost::readSheet(bytes, sheet);
    }
    if (broken)
        throw py::value_error("broken sheet stream at offset " + std::to_string(broken->offset) +
                              ": " + broken->problem);
    std::optional<vornhost::Recoder> recoder;
    if (options.hostText) {
        std::string set = "CP" + std::to_string(sheet.codePage);
        recoder.emplace(vornhost::codeSetKnown(set) ? set : vornhost::kCp850, vornhost::kUtf8);
        options.recoder = &*recoder;
    }
    const std::vector<vornhost::SheetCell>& cells = sheet.cells;
    size_t columns = 0;
    for (const vornhost::SheetCell& c : cells) columns = std::max<size_t>(columns, c.column + 1u);
    const int64_t firstRow = options.header ? 1 : 0;
    const int64_t rowEnd = cells.empty() ? 0 : int64_t{cells.back().row} + 1;
    const auto rows = static_cast<size_t>(std::max<int64_t>(rowEnd - firstRow, 0));
    const uint64_t frameCells = uint64_t{rows} * columns;
    if (frameCells > kMaxFrameCells)
        throw py::value_error("the table has " + std::to_string(rows) + " rows of " +
                              std::to_string(columns) + " columns, more than the " +
                              std::to_string(kMaxFrameCells) + " cells a frame is built of");
    if (frameCells > kSparseFrameCells && frameCells / kMaxEmptyPerCell > cells.size())
        throw py::value_error(
            "the table has " + std::to_string(rows) + " rows of " + std::to_string(columns) +
            " columns and only " + std::to_string(cells.size()) + " cells: a frame of more than " +
            std::to_string(kSparseFrameCells) + " cells is built only where one in " +
            std::to_string(kMaxEmptyPerCell) + " holds a value");

    // Where each column's data cells begin and whether any of them is text.
    std::vector<uint8_t> text(columns, 0);
    size_t dataStart = 0;
    while (dataStart < cells.size() && cells[dataStart].row < firstRow) ++dataStart;
    for (size_t i = dataStart; i < cells.size(); ++i)
        if (isText(cells[i].kind, options)) text[cells[i].column] = 1;

    py::list names;  // py::list(n) would hold null items until each is set
    for (size_t k = 0; k < columns; ++k) names.append(py::none());
    if (options.header) {
        for (size_t i = 0; i < dataStart; ++i) {
            PyObject* value = cellObject(bytes, cells[i], options);
            if (value) names[cells[i].column] = py::reinterpret_steal<py::object>(value);
        }
    } else {
        for (size_t k = 0; k < columns; ++k) names[k] = vornhost::columnLetters(k);
    }

    // The columns, allocated first so that each cell is stored with one pass over the cells.
    py::list arrays(columns);
    std::vector<double*> numbers(columns, nullptr);
    std::vector<PyObject**> objects(columns, nullptr);
    py::object nan = py::reinterpret_steal<py::object>(newFloat(std::nan("")));
    for (size_t k = 0; k < columns; ++k) {
        if (text[k]) {
            py::array column(py::dtype("O"),
                             std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows)});
            auto** slots = static_cast<PyObject**>(column.mutable_data());
            for (size_t r = 0; r < rows; ++r) {
                Py_XDECREF(slots[r]);
                Py_INCREF(nan.ptr());
                slots[r] = nan.ptr();
            }
            objects[k] = slots;
            arrays[k] = std::move(column);
        } else {
            py::array_t<double> column(static_cast<py::ssize_t>(rows));
            numbers[k] = column.mutable_data();
            std::fill_n(numbers[k], rows, std::numeric_limits<double>::quiet_NaN());
            arrays[k] = std::move(column);
        }
    }
    for (size_t i = dataStart; i < cells.size(); ++i) {
        const vornhost::SheetCell& c = cells[i];
        auto r = static_cast<size_t>(c.row - firstRow);
        if (numbers[c.column]) {
            if (c.kind == vornhost::CellKind::Number)
                numbers[c.column][r] = vornhost::cellNumber(bytes, c);
        } else if (PyObject* value = cellObject(bytes, c, options)) {
            PyObject*& slot = objects[c.column][r];
            Py_DECREF(slot);
            slot = value;
        }
    }
    // The import cuts a title to 15 bytes, which may end inside a UTF-8 character: that
    // character is dropped, not kept as stray bytes.
    std::string_view shownTitle = options.hostText ? sheet.title : withoutCutCharacter(sheet.title);
    py::object title =
        py::reinterpret_steal<py::object>(newText(shownTitle, options.recoder, options.scratch));
    return py::make_tuple(title, names, arrays);
}

// --- columns to a record stream ---

// One column of a frame as to_dif hands it over: a float64 array, or an object array whose
// cells are floats, ints, strings or anything str() names, with `missing` marking the cells
// that write nothing (NaN, None, pd.NA).
struct FrameColumn {
    py::array values;
    py::array_t<bool> missing;
};

// The record of one object cell: a number, or a label of its text.
void objectCell(vornhost::RecordStreamWriter& writer, uint32_t row, uint32_t column,
                PyObject* cell) {
    if (PyFloat_Check(cell)) {
        double v = PyFloat_AS_DOUBLE(cell);
        if (!std::isnan(v)) writer.number(row, column, v);
        return;
    }
    if (PyLong_Check(cell)) {
        double v = PyLong_AsDouble(cell);
        if (v == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();  // past a double's range: written as its digits
        } else {
            writer.number(row, column, v);
            return;
        }
    }
    py::object text = PyUnicode_Check(cell) ? py::reinterpret_borrow<py::object>(cell)
                                            : py::reinterpret_steal<py::object>(PyObject_Str(cell));
    if (!text) throw py::error_already_set();
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &length);
    if (utf8) return writer.label(row, column, std::string_view(utf8, static_cast<size_t>(length)));
    // Lone surrogates (bytes read_dif could not read as UTF-8) go back as the bytes they were.
    PyErr_Clear();
    py::object raw = py::reinterpret_steal<py::object>(
        PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape"));
    if (!raw) throw py::error_already_set();
    writer.label(row, column,
                 std::string_view(PyBytes_AS_STRING(raw.ptr()),
                                  static_cast<size_t>(PyBytes_GET_SIZE(raw.ptr()))));
}

// The frame's cells as a record stream in row-major order: the header row (if any) first.
// Cells past the rows and columns the stream holds are left out and counted.
std::vector<unsigned char> frameRecords(const std::vector<FrameColumn>& columns,
                                        const std::optional<std::vector<std::string>>& header,
                                        vornhost::RecordStreamWriter& writer) {
    size_t rows = columns.empty() ? 0 : static_cast<size_t>(columns[0].values.size());
    uint32_t row = 0;
    if (header) {
        for (size_t k = 0; k < header->size(); ++k) {
            if ((*header)[k].empty()) continue;
            if (vornhost::RecordStreamWriter::fits(row, k))
                writer.label(row, static_cast<uint32_t>(k), (*header)[k]);
            else
                writer.losses().add(vornhost::Loss::LeftOut, row, static_cast<uint32_t>(k));
        }
        ++row;
    }
    std::vector<const double*> numbers(columns.size(), nullptr);
    std::vector<PyObject* const*> objects(columns.size(), nullptr);
    std::vector<const bool*> missing(columns.size(), nullptr);
    for (size_t k = 0; k < columns.size(); ++k) {
        const FrameColumn& c = columns[k];
        if (static_cast<size_t>(c.values.size()) != rows || c.values.ndim() != 1 ||
            c.values.strides(0) != c.values.itemsize())
            throw py::value_error("columns of one length, each contiguous, are expected");
        if (c.values.dtype().kind() == 'f')
            numbers[k] = static_cast<const double*>(c.values.data());
        else
            objects[k] = static_cast<PyObject* const*>(c.values.data());
        missing[k] = c.missing.data();
    }
    for (size_t r = 0; r < rows; ++r, ++row) {
        for (size_t k = 0; k < columns.size(); ++k) {
            if (missing[k][r]) continue;
            if (!vornhost::RecordStreamWriter::fits(row, k)) {
                writer.losses().add(vornhost::Loss::LeftOut, row, static_cast<uint32_t>(k));
                continue;
            }
            auto column = static_cast<uint32_t>(k);
            if (numbers[k])
                writer.number(row, column, numbers[k][r]);
            else
                objectCell(writer, row, column, objects[k][r]);
        }
    }
    return writer.finish();
}

// The module's export of a record stream, run without the GIL.
void exportStream(std::span<unsigned char> records, HostBlock& text) {
    if (records.size() > INT_MAX) throw py::value_error("too many cells to export");
    {
        py::gil_scoped_release unlocked;
        text.data = filter().exportFile(records.data(), static_cast<int>(records.size()),
                                        text.length, nullptr, nullptr);
    }
    if (!text.data) throw py::value_error(vornhost::noTextReturned());
}

// (DIF text in `encoding`, [(loss line, count), ...]) for the frame's columns.
py::tuple frameDif(const std::vector<FrameColumn>& columns,
                   const std::optional<std::vector<std::string>>& header,
                   const std::string& encoding) {
    checkCodeSet(encoding);
    vornhost::Losses losses(false);
    vornhost::RecordStreamWriter writer(losses);
    // The writer notes the losses as it writes each record.
    std::vector<unsigned char> records = frameRecords(columns, header, writer);
    HostBlock utf8;
    std::string text;
    uint64_t unmapped = 0;
    exportStream(records, utf8);
    std::span<const unsigned char> out = utf8.bytes();
    if (!vornhost::sameCodeSet(encoding, vornhost::kUtf8)) {
        py::gil_scoped_release unlocked;
        vornhost::Recoder recoder(vornhost::kUtf8, encoding);
        if (vornhost::scanCharacters(out).highBytes || !recoder.keepsAscii()) {
            unmapped =
                recoder.recode({reinterpret_cast<const char*>(out.data()), out.size()}, text);
            out = {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
        }
    }
    py::list notes;
    std::vector<std::string> lines = losses.lines();
    size_t line = 0;
    for (size_t kind = 0; kind < vornhost::kLossKinds && line < lines.size(); ++kind) {
        long n = losses.count(static_cast<vornhost::Loss>(kind));
        if (n > 0) notes.append(py::make_tuple(lines[line++], n));
    }
    if (unmapped > 0)
        notes.append(py::make_tuple(
            "wrote " + vornhost::count(static_cast<long>(unmapped), "character", "characters") +
                " that " + encoding + " lacks as ?",
            unmapped));
    return py::make_tuple(asBytes(out), notes);
}

}  // namespace

PYBIND11_MODULE(_vorndif, m) {
    m.doc() = "The filter module's host: conversions and the columns of their results.";

    m.def(
        "load",
        [](const std::string& path) {
            if (loaded.filter) return;
            std::string error;
            if (vornhost::loadModule(path, loaded, error)) return;
            std::string message = "cannot load the filter module " + path + ": " + error;
            PyErr_SetString(PyExc_OSError, message.c_str());
            throw py::error_already_set();
        },
        "Loads the filter module at `path`, once per process.");
    m.def("module_path", [] { return loaded.path; });
    m.attr("EXPORT_TITLE") = vorn::kExportTitle;

    m.def(
        "import_dif",
        [](const py::buffer& source) {
            InputBytes in(source);
            HostBlock stream;
            importText({in.data(), in.size()}, stream);
            return asBytes(stream.bytes());
        },
        "The module's sheet stream of a DIF text.");
    m.def(
        "export_records",
        [](const py::buffer& source) {
            InputBytes in(source);
            HostBlock text;
            exportStream({in.data(), static_cast<size_t>(in.moduleLength())}, text);
            return asBytes(text.bytes());
        },
        "The module's DIF text of a worksheet record stream.");
    m.def(
        "read_dif",
        [](const py::buffer& source, bool header, bool keepStatus, const std::string& encoding) {
            InputBytes in(source);
            std::string converted;
            std::string_view utf8;
            uint64_t unread = 0;
            std::string set;
            {
                py::gil_scoped_release unlocked;
                utf8 = utf8Text({in.data(), in.size()}, encoding, converted, unread, set);
            }
            std::span<unsigned char> text(
                reinterpret_cast<unsigned char*>(const_cast<char*>(utf8.data())), utf8.size());
            HostBlock stream;
            importText(text, stream);
            return py::make_tuple(sheetColumns(stream.bytes(), {header, keepStatus}), unread, set);
        },
        py::arg("source"), py::arg("header"), py::arg("keep_status"), py::arg("encoding"),
        "((title, names, columns), characters the set does not read, the set) of a DIF text, "
        "through the module's import.");
    m.def(
        "read_sheet_stream",
        [](const py::buffer& source, bool header, bool keepStatus) {
            InputBytes in(source);
            return sheetColumns({in.data(), in.size()}, {header, keepStatus, true});
        },
        py::arg("source"), py::arg("header"), py::arg("keep_status"),
        "(title, names, columns) of a sheet stream.");
    m.def(
        "to_dif",
        [](const std::vector<std::pair<py::array, py::array_t<bool>>>& columns,
           const std::optional<std::vector<std::string>>& header, const std::string& encoding) {
            std::vector<FrameColumn> frame;
            for (const auto& [values, missing] : columns) {
                if (missing.size() != values.size())
                    throw py::value_error("a column's missing marks do not match its length");
                frame.push_back({values, missing});
            }
            return frameDif(frame, header, encoding);
        },
        py::arg("columns"), py::arg("header"), py::arg("encoding"),
        "(DIF text, [(loss line, count)]) of columns of equal length.");
}
