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
#include <bitset>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "blocks/host_block.h"
#include "export/dif_writer.h"
#include "import/dif_import.h"
#include "tools/vornhost/batch.h"
#include "tools/vornhost/cell_names.h"
#include "tools/vornhost/charset.h"
#include "tools/vornhost/convert.h"
#include "tools/vornhost/dif_blocks.h"
#include "tools/vornhost/dif_pieces.h"
#include "tools/vornhost/import_report.h"
#include "tools/vornhost/input_scan.h"
#include "tools/vornhost/losses.h"
#include "tools/vornhost/module.h"
#include "tools/vornhost/records.h"
#include "tools/vornhost/sheet_reader.h"
#include "tools/vornhost/shortest_number.h"
#include "vorndif/vorncore.h"

namespace py = pybind11;

namespace {

// A frame's cells are bounded by its input: at most kCellsPerInputByte for each byte read, and
// kFloorFrameCells (128 MiB of float64) whatever the input. A DIF entry takes six bytes or more
// and a sheet stream's cell 18, so a table whose rows hold their entries is far inside the bound;
// a few rows of many entries over many rows of one entry (a few MB of text) would otherwise ask
// for gigabytes.
constexpr uint64_t kCellsPerInputByte = 4;
constexpr uint64_t kFloorFrameCells = uint64_t{1} << 24;

uint64_t frameCellLimit(size_t inputBytes) {
    return std::max<uint64_t>(kFloorFrameCells, kCellsPerInputByte * uint64_t{inputBytes});
}

vornhost::Module loaded;

VornFileFilter& filter() {
    if (!loaded.filter) throw std::runtime_error("the filter module is not loaded");
    return *loaded.filter;
}

using vorn::HostBlock;

// The bytes of a buffer of bytes (bytes, bytearray, memoryview, a numpy array of one-byte
// items), held for the call. A buffer laid out otherwise than as one C-contiguous block (a
// reversed or strided view) is copied in its elements' order, so no byte outside it is read and
// none is skipped; a buffer of wider items is refused.
class InputBytes {
  public:
    explicit InputBytes(const py::object& source) {
        if (PyObject_GetBuffer(source.ptr(), &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
            PyErr_Clear();
            py::object elements = py::module_::import("builtins").attr("memoryview")(source);
            checkItems(elements.attr("itemsize").cast<py::ssize_t>());
            copy_ = elements.attr("tobytes")();
            if (PyObject_GetBuffer(copy_.ptr(), &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0)
                throw py::error_already_set();
        }
        held_ = true;
        checkItems(view_.itemsize);
    }
    InputBytes(const InputBytes&) = delete;
    InputBytes& operator=(const InputBytes&) = delete;
    ~InputBytes() {
        if (held_) PyBuffer_Release(&view_);
    }
    size_t size() const { return static_cast<size_t>(view_.len); }
    unsigned char* data() const { return static_cast<unsigned char*>(view_.buf); }
    int moduleLength() const {
        if (size() > INT_MAX) throw py::value_error("too large: the filter takes at most 2 GiB");
        return static_cast<int>(size());
    }

  private:
    void checkItems(py::ssize_t itemsize) {
        if (itemsize != 1) {
            if (held_) PyBuffer_Release(&view_);
            held_ = false;
            throw py::type_error("a buffer of bytes is expected, not one of " +
                                 std::to_string(itemsize) + "-byte items");
        }
    }
    Py_buffer view_{};
    py::object copy_;
    bool held_ = false;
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

// The module's import of a DIF text of any size, read in pieces on every core (vornhost's
// dif_pieces.h) and joined into one stream, run without the GIL; ValueError where the module
// refuses it.
void importInPieces(std::span<const unsigned char> text, std::vector<unsigned char>& stream) {
    VornFileFilter& module = filter();
    vornhost::Importer import = [&module](const unsigned char* piece, int length, int& out) {
        return module.importFile(const_cast<unsigned char*>(piece), length, out, nullptr, nullptr);
    };
    std::string error;
    bool read;
    {
        py::gil_scoped_release unlocked;
        read = vornhost::importInPieces({reinterpret_cast<const char*>(text.data()), text.size()},
                                        import, vornhost::defaultJobs(), stream, error);
    }
    if (!read) throw py::value_error(error);
    // The stream's readers keep offsets in 32 bits, as the host does.
    if (stream.size() > UINT32_MAX)
        throw py::value_error(
            "too large: the table's sheet stream would pass the 4 GiB a sheet "
            "stream holds");
}

// --- character sets: vornhost's ---

// A set a caller named, checked before any work.
void checkCodeSet(const std::string& name) {
    if (!vornhost::codeSetKnown(name))
        throw py::value_error("unknown encoding " + name + " (" + vornhost::commonCodeSets() + ")");
}

// A DIF text as the module is to read it, in UTF-8, and what vornhost's import says of it
// before the module reads it: from the set `encoding` names, or with "auto" the one vornhost
// takes for a text nobody named (said in `notes`, as vornhost says it); a UTF-8 byte-order mark
// dropped; the characters the set does not read, which became '?'. The result is `input`
// itself where nothing changes, else `converted`. `facts` are of the `scanned` bytes, as the
// import report takes them.
struct PreparedText {
    std::string_view text;
    vornhost::InputFacts facts;
    size_t scanned = 0;
    std::vector<std::string> notes;
};

PreparedText utf8Text(std::span<const unsigned char> input, const std::string& encoding,
                      std::string& converted) {
    PreparedText prepared;
    prepared.facts = vornhost::scanInput(input);
    prepared.scanned = input.size();
    const vornhost::CharacterScan& chars = prepared.facts.characters;
    std::string from = encoding;
    if (encoding == "auto") {
        if (chars.utf16)
            throw py::value_error(
                "UTF-16 text (a UTF-16 byte-order mark, or a zero in every other byte): give "
                "encoding=\"utf-16\", or save it as UTF-8");
        from = chars.utf8Mark ? vornhost::kUtf8 : vornhost::guessedCodeSet(chars);
        if (!chars.utf8Mark && vornhost::guessToBeSaid(chars))
            prepared.notes.push_back(vornhost::guessedSetLine(from));
    } else {
        checkCodeSet(encoding);
    }
    std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    from = vornhost::textCodeSet(from, text.substr(0, chars.length));
    prepared.text = text;
    bool utf8 = from.empty() || vornhost::sameCodeSet(from, vornhost::kUtf8);
    if (chars.utf8Mark && utf8) prepared.text.remove_prefix(3);
    if (utf8) return prepared;
    // What the filter reads of a single-byte text ends at its first zero byte; a wide text has
    // zeros throughout and is converted whole.
    bool wide = vornhost::wideCodeSet(from);
    if (!wide) text = text.substr(0, chars.length);
    vornhost::Recoder recoder(from, vornhost::kUtf8);
    if (!chars.highBytes && recoder.keepsAscii()) return prepared;
    uint64_t unread = recoder.recode(text, converted);
    if (unread > 0)
        prepared.notes.push_back(
            vornhost::count(static_cast<long>(unread), "character", "characters") + " that " +
            vornhost::codeSetName(from) + " does not read became ?");
    prepared.text = converted;
    if (wide) {
        prepared.facts = vornhost::scanInput(
            {reinterpret_cast<const unsigned char*>(converted.data()), converted.size()});
        prepared.scanned = converted.size();
    }
    return prepared;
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

// Which rows of the sheet a frame is made of, as read_csv takes them: rows skipped first (by a
// sorted list of row numbers, or a callable on the row number), then the header row counted
// among the rows left, then at most `rowLimit` data rows after it.
struct RowChoice {
    int64_t header = -1;    // the header's place among the rows not skipped; -1: none
    py::object skip;        // None, a sorted list of row numbers, or a callable
    int64_t rowLimit = -1;  // -1: every row
};

struct ReadOptions {
    RowChoice rows = {};
    bool keepStatus = false;  // NA and ERROR as the strings #N/A and #ERROR, not NaN
    bool hostText = false;    // the text is in the code page the stream declares, not UTF-8
    size_t inputBytes = 0;    // what the frame was read from, which bounds its cells
    // String cells of these texts and number cells of these values are missing values.
    std::unordered_set<std::string> missingTexts = {};
    std::vector<double> missingNumbers = {};
    // A column whose strings are all of these words, and holds nothing else, is bool.
    std::unordered_set<std::string> trueTexts = {}, falseTexts = {};
    vornhost::Recoder* recoder = nullptr;  // that code page into UTF-8
    std::string scratch = {};
};

// The text of a string cell in UTF-8.
std::string_view cellString(std::span<const unsigned char> bytes, const vornhost::SheetCell& c,
                            ReadOptions& options) {
    std::string_view text = vornhost::cellText(bytes, c);
    if (!options.recoder) return text;
    options.scratch.clear();
    options.recoder->recode(text, options.scratch);
    return options.scratch;
}

// What a string must be like to be one of the missing-value texts: one of their lengths (below
// 64) and first bytes, so that most strings are passed over without a look-up.
struct TextFilter {
    uint64_t lengths = 0;
    bool longOnes = false;  // a text of 64 bytes or more
    std::bitset<256> firsts;
    explicit TextFilter(const std::unordered_set<std::string>& texts) {
        for (const std::string& t : texts) {
            if (t.size() < 64)
                lengths |= uint64_t{1} << t.size();
            else
                longOnes = true;
            if (!t.empty()) firsts.set(static_cast<unsigned char>(t[0]));
        }
    }
    // False only where the bytes cannot be one of the texts; a host's text, read through its
    // code page, is judged by its bytes only where they are ASCII.
    bool mayBe(std::string_view bytes, bool recoded) const {
        if (recoded && std::any_of(bytes.begin(), bytes.end(), [](char c) { return c & 0x80; }))
            return true;
        if (bytes.size() < 64 ? !(lengths >> bytes.size() & 1) : !longOnes) return false;
        return bytes.empty() || firsts.test(static_cast<unsigned char>(bytes[0]));
    }
};

// Whether a cell is a missing value of the options' lists (NA and ERROR are read apart).
bool missingValue(std::span<const unsigned char> bytes, const vornhost::SheetCell& c,
                  const TextFilter& filter, ReadOptions& options) {
    if (c.kind == vornhost::CellKind::Number) {
        if (options.missingNumbers.empty()) return false;
        double v = vornhost::cellNumber(bytes, c);
        return std::find(options.missingNumbers.begin(), options.missingNumbers.end(), v) !=
               options.missingNumbers.end();
    }
    if (c.kind != vornhost::CellKind::String || options.missingTexts.empty()) return false;
    if (!filter.mayBe(vornhost::cellText(bytes, c), options.recoder != nullptr)) return false;
    return options.missingTexts.count(std::string(cellString(bytes, c, options))) > 0;
}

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

// For each sheet row below `rowEnd`: the frame row it becomes, -1 for the header row, -2 for a
// row left out. Rows are walked only as far as the choice needs.
std::vector<int64_t> frameRows(const RowChoice& choice, int64_t rowEnd, uint64_t limit,
                               int64_t& dataRows, int64_t& headerRow) {
    std::vector<int64_t> place;
    py::list skipList = choice.skip.is_none() || PyCallable_Check(choice.skip.ptr())
                            ? py::list()
                            : py::list(choice.skip);
    bool byCall = !choice.skip.is_none() && PyCallable_Check(choice.skip.ptr());
    size_t nextSkip = 0;
    int64_t kept = 0;
    dataRows = 0;
    headerRow = -1;
    for (int64_t r = 0; r < rowEnd; ++r) {
        if (choice.rowLimit >= 0 && dataRows >= choice.rowLimit && kept > choice.header) break;
        if (place.size() >= limit)
            throw py::value_error("the table has more than the " + std::to_string(limit) +
                                  " rows a frame of this input is built of");
        bool skipped = false;
        if (byCall) {
            skipped = py::bool_(choice.skip(r));
        } else {
            while (nextSkip < skipList.size() && skipList[nextSkip].cast<int64_t>() < r) ++nextSkip;
            skipped = nextSkip < skipList.size() && skipList[nextSkip].cast<int64_t>() == r;
        }
        if (skipped) {
            place.push_back(-2);
            continue;
        }
        if (kept < choice.header) {
            place.push_back(-2);
        } else if (kept == choice.header) {
            place.push_back(-1);
            headerRow = r;
        } else {
            place.push_back(dataRows++);
        }
        ++kept;
    }
    if (choice.header >= 0 && headerRow < 0)
        throw py::value_error("header=" + std::to_string(choice.header) + " but only " +
                              std::to_string(kept) + " rows are left to read a header from");
    return place;
}

// Whether the `n` values of a number column are whole numbers that int64 holds, none missing:
// such a column is int64, as read_csv makes it.
bool wholeNumbers(const double* v, size_t n) {
    constexpr double kEnd = 9223372036854775808.0;  // 2^63
    for (size_t i = 0; i < n; ++i)
        if (!(v[i] >= -kEnd && v[i] < kEnd && v[i] == std::trunc(v[i]))) return false;
    return true;
}

// The sheet of `stream` as (title, names, columns): names are the header row's values (None
// for an empty cell), or None without a header row; each column is an int64 array when it holds
// whole numbers only and none is missing, a float64 array when it holds no text, an object array
// of floats, strings and NaN otherwise. The frame spans the chosen rows up to the last that
// holds a cell, and the columns that hold cells.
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
    const TextFilter textFilter(options.missingTexts);
    const std::vector<vornhost::SheetCell>& cells = sheet.cells;
    size_t columns = 0;
    for (const vornhost::SheetCell& c : cells) columns = std::max<size_t>(columns, c.column + 1u);
    const uint64_t limit = frameCellLimit(options.inputBytes);
    int64_t rowEnd = 0;
    for (const vornhost::SheetCell& c : cells) rowEnd = std::max<int64_t>(rowEnd, c.row + 1);
    int64_t dataRows = 0, headerRow = -1;
    const std::vector<int64_t> place = frameRows(options.rows, rowEnd, limit, dataRows, headerRow);
    const auto rows = static_cast<size_t>(dataRows);
    const uint64_t frameCells = uint64_t{rows} * columns;
    if (frameCells > limit)
        throw py::value_error("the table has " + std::to_string(rows) + " rows of " +
                              std::to_string(columns) + " columns, more than the " +
                              std::to_string(limit) + " cells a frame of " +
                              std::to_string(options.inputBytes) +
                              " bytes is built of (4 a byte, at least 16777216)");
    // The frame row of a cell, -1 for the header row, -2 for a cell left out.
    auto frameRow = [&](const vornhost::SheetCell& c) -> int64_t {
        return static_cast<size_t>(c.row) < place.size() ? place[static_cast<size_t>(c.row)] : -2;
    };

    // Which cells are missing values of the lists, which columns hold text, and which hold
    // only the words of truth.
    std::vector<uint8_t> text(columns, 0), truthWords(columns, 1), dropped;
    const bool lists = !options.missingTexts.empty() || !options.missingNumbers.empty();
    if (lists) dropped.resize(cells.size());
    std::unordered_set<std::string> truth = options.trueTexts;
    truth.insert(options.falseTexts.begin(), options.falseTexts.end());
    const TextFilter truthFilter(truth);
    for (size_t i = 0; i < cells.size(); ++i) {
        const vornhost::SheetCell& c = cells[i];
        if (frameRow(c) < 0) continue;
        if (lists && missingValue(bytes, c, textFilter, options)) {
            dropped[i] = 1;
            continue;
        }
        if (isText(c.kind, options)) text[c.column] = 1;
        if (truthWords[c.column] &&
            (c.kind != vornhost::CellKind::String ||
             !truthFilter.mayBe(vornhost::cellText(bytes, c), options.recoder != nullptr) ||
             !truth.count(std::string(cellString(bytes, c, options)))))
            if (c.kind != vornhost::CellKind::NotAvailable && c.kind != vornhost::CellKind::Error)
                truthWords[c.column] = 0;
        if (options.keepStatus && c.kind != vornhost::CellKind::Number &&
            c.kind != vornhost::CellKind::String)
            truthWords[c.column] = 0;
    }

    py::object names = py::none();
    if (headerRow >= 0) {
        py::list header;  // py::list(n) would hold null items until each is set
        for (size_t k = 0; k < columns; ++k) header.append(py::none());
        for (const vornhost::SheetCell& c : cells)
            if (frameRow(c) == -1)
                if (PyObject* value = cellObject(bytes, c, options))
                    header[c.column] = py::reinterpret_steal<py::object>(value);
        names = header;
    }

    // The columns, allocated first so that each cell is stored with one pass over the cells.
    py::list arrays(columns);
    std::vector<double*> numbers(columns, nullptr);
    std::vector<PyObject**> objects(columns, nullptr);
    // A column of the words of truth: each row's word (1 true, 0 false), or -1 where missing.
    std::vector<std::vector<int8_t>> truths(columns);
    py::object nan = py::reinterpret_steal<py::object>(newFloat(std::nan("")));
    for (size_t k = 0; k < columns; ++k) {
        if (text[k] && truthWords[k]) {
            truths[k].assign(rows, -1);
        } else if (text[k]) {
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
    for (size_t i = 0; i < cells.size(); ++i) {
        const vornhost::SheetCell& c = cells[i];
        int64_t at = frameRow(c);
        if (at < 0 || (lists && dropped[i])) continue;
        auto r = static_cast<size_t>(at);
        if (!truths[c.column].empty()) {
            if (c.kind == vornhost::CellKind::String)
                truths[c.column][r] =
                    options.trueTexts.count(std::string(cellString(bytes, c, options))) ? 1 : 0;
        } else if (numbers[c.column]) {
            if (c.kind == vornhost::CellKind::Number)
                numbers[c.column][r] = vornhost::cellNumber(bytes, c);
        } else if (PyObject* value = cellObject(bytes, c, options)) {
            PyObject*& slot = objects[c.column][r];
            Py_DECREF(slot);
            slot = value;
        }
    }
    for (size_t k = 0; k < columns; ++k) {
        const std::vector<int8_t>& words = truths[k];
        if (words.empty()) continue;
        if (std::find(words.begin(), words.end(), int8_t{-1}) == words.end()) {
            py::array_t<bool> flags(static_cast<py::ssize_t>(rows));
            std::transform(words.begin(), words.end(), flags.mutable_data(),
                           [](int8_t w) { return w == 1; });
            arrays[k] = std::move(flags);
            continue;
        }
        // As read_csv has it: with a value missing, an object column of True, False and NaN.
        py::array column(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows)});
        auto** slots = static_cast<PyObject**>(column.mutable_data());
        for (size_t r = 0; r < rows; ++r) {
            PyObject* value = words[r] < 0 ? nan.ptr() : words[r] ? Py_True : Py_False;
            Py_INCREF(value);
            Py_XSETREF(slots[r], value);
        }
        arrays[k] = std::move(column);
    }
    for (size_t k = 0; k < columns; ++k) {
        if (!numbers[k] || rows == 0 || !wholeNumbers(numbers[k], rows)) continue;
        py::array_t<int64_t> whole(static_cast<py::ssize_t>(rows));
        std::transform(numbers[k], numbers[k] + rows, whole.mutable_data(),
                       [](double v) { return static_cast<int64_t>(v); });
        arrays[k] = std::move(whole);
    }
    // The import cuts a title to 15 bytes, which may end inside a UTF-8 character: that
    // character is dropped, not kept as stray bytes.
    std::string_view shownTitle = options.hostText ? sheet.title : withoutCutCharacter(sheet.title);
    py::object title =
        py::reinterpret_steal<py::object>(newText(shownTitle, options.recoder, options.scratch));
    return py::make_tuple(title, names, arrays);
}

// --- columns to a record stream ---

// One column of a frame as to_dif hands it over: a float64, int64, bool or object array, each
// one-dimensional and contiguous, with `missing` (bool, of the same length) marking the cells
// that are missing values (NaN, None, pd.NA, NaT). Object cells are floats, ints, strings or
// anything str() names.
struct FrameColumn {
    enum class Kind { Float, Integer, Bool, Object } kind;
    py::array values;
    py::array missing;
};

std::string dtypeName(const py::dtype& dtype) {
    return py::str(static_cast<const py::handle&>(dtype)).cast<std::string>();
}

// The array `a` checked to be exactly what is read of it: one dimension of `length` items of
// `dtype`, one after the other. Anything else would be read past its end or between its items.
void checkColumnArray(const py::array& a, const py::dtype& dtype, py::ssize_t length,
                      const char* what) {
    if (!a.dtype().is(dtype) && !a.dtype().equal(dtype))
        throw py::type_error(std::string(what) + " of dtype " + dtypeName(dtype) +
                             " is expected, not " + dtypeName(a.dtype()));
    if (a.ndim() != 1 || a.shape(0) != length)
        throw py::value_error(std::string(what) + " of " + std::to_string(length) +
                              " items in one dimension is expected");
    if (length > 1 && a.strides(0) != a.itemsize())
        throw py::type_error(std::string(what) +
                             " must be contiguous (numpy.ascontiguousarray), not strided");
}

FrameColumn frameColumn(const py::array& values, const py::array& missing, py::ssize_t length) {
    using Kind = FrameColumn::Kind;
    static const std::pair<const char*, Kind> kinds[] = {{"float64", Kind::Float},
                                                         {"int64", Kind::Integer},
                                                         {"bool", Kind::Bool},
                                                         {"object", Kind::Object}};
    for (const auto& [name, kind] : kinds) {
        py::dtype dtype(name);
        if (!values.dtype().equal(dtype)) continue;
        checkColumnArray(values, dtype, length, "a column");
        checkColumnArray(missing, py::dtype("bool"), length, "a column's missing marks");
        return {kind, values, missing};
    }
    throw py::type_error("a column of float64, int64, bool or object is expected, not " +
                         dtypeName(values.dtype()));
}

// What the frame's records hold beside the cells: for each error value written, in the order
// written, whether it stands for a missing value (written as DIF's NA value once exported);
// and the integers a double cannot hold, with the first of them.
struct FrameRecords {
    std::vector<vornhost::RecordBlock> blocks;
    std::vector<bool> errorIsMissing;
    long roundedIntegers = 0;
    std::string firstRounded;  // its digits
    double firstRoundedAs = 0;

    void rounded(std::string digits, double as) {
        if (roundedIntegers++ > 0) return;
        firstRounded = std::move(digits);
        firstRoundedAs = as;
    }
};

// A number record; the export writes an infinity or a NaN as the error value, which stays one.
void numberCell(vornhost::RecordStreamWriter& writer, FrameRecords& out, uint32_t row,
                uint32_t column, double v) {
    if (!std::isfinite(v)) out.errorIsMissing.push_back(false);
    writer.number(row, column, v);
}

// The label of a text.
void labelCell(vornhost::RecordStreamWriter& writer, uint32_t row, uint32_t column,
               PyObject* text) {
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &length);
    if (utf8) return writer.label(row, column, std::string_view(utf8, static_cast<size_t>(length)));
    // Lone surrogates (bytes read_dif could not read as UTF-8) go back as the bytes they were.
    PyErr_Clear();
    py::object raw = py::reinterpret_steal<py::object>(
        PyUnicode_AsEncodedString(text, "utf-8", "surrogateescape"));
    if (!raw) throw py::error_already_set();
    writer.label(row, column,
                 std::string_view(PyBytes_AS_STRING(raw.ptr()),
                                  static_cast<size_t>(PyBytes_GET_SIZE(raw.ptr()))));
}

// The record of an integer (Python's, or numpy's through __index__): the nearest double, the
// integers it does not hold counted; past a double's range, a label of its digits. False where
// `cell` is no integer.
bool integerCell(vornhost::RecordStreamWriter& writer, FrameRecords& out, uint32_t row,
                 uint32_t column, PyObject* cell) {
    if (!PyLong_Check(cell) && !PyIndex_Check(cell)) return false;
    py::object n = py::reinterpret_steal<py::object>(PyNumber_Index(cell));
    if (!n) {
        PyErr_Clear();
        return false;
    }
    int overflow = 0;
    long long whole = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    if (!overflow) {
        auto d = static_cast<double>(whole);
        if (d >= 9223372036854775808.0 || static_cast<long long>(d) != whole)
            out.rounded(std::to_string(whole), d);
        writer.number(row, column, d);
        return true;
    }
    double d = PyLong_AsDouble(n.ptr());
    py::str digits(n);
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();  // past a double's range: written as its digits
        labelCell(writer, row, column, digits.ptr());
        return true;
    }
    py::object back = py::reinterpret_steal<py::object>(PyLong_FromDouble(d));
    if (!back || PyObject_RichCompareBool(n.ptr(), back.ptr(), Py_EQ) != 1) {
        PyErr_Clear();
        out.rounded(digits.cast<std::string>(), d);
    }
    writer.number(row, column, d);
    return true;
}

// The record of one object cell: a number (a float, an integer, or any other number that
// float() takes: numpy's, Decimal), the texts True and False for a bool, or a label of its
// text, str() of what is not a string.
void objectCell(vornhost::RecordStreamWriter& writer, FrameRecords& out, uint32_t row,
                uint32_t column, PyObject* cell) {
    std::string_view type = Py_TYPE(cell)->tp_name;
    if (PyBool_Check(cell) || type == "numpy.bool_" || type == "numpy.bool")
        return writer.label(row, column, PyObject_IsTrue(cell) == 1 ? "True" : "False");
    if (PyFloat_Check(cell)) return numberCell(writer, out, row, column, PyFloat_AS_DOUBLE(cell));
    if (PyUnicode_Check(cell)) return labelCell(writer, row, column, cell);
    if (integerCell(writer, out, row, column, cell)) return;
    PyNumberMethods* number = Py_TYPE(cell)->tp_as_number;
    if (number && number->nb_float && !PyBytes_Check(cell) && !PyComplex_Check(cell)) {
        double v = PyFloat_AsDouble(cell);
        if (!(v == -1.0 && PyErr_Occurred())) return numberCell(writer, out, row, column, v);
        PyErr_Clear();
    }
    py::object text = py::reinterpret_steal<py::object>(PyObject_Str(cell));
    if (!text) throw py::error_already_set();
    labelCell(writer, row, column, text.ptr());
}

// The frame's cells as the record streams of its blocks of rows, in row-major order: the header
// row (if any) first, then every row of the frame, a missing value as an error value to be
// written as NA, so that a row of missing values keeps its place. Cells past the columns a
// stream holds are left out and counted.
FrameRecords frameRecords(const std::vector<FrameColumn>& columns, size_t rows,
                          const std::optional<std::vector<std::string>>& header,
                          vornhost::RecordStreamWriter& writer) {
    using Kind = FrameColumn::Kind;
    FrameRecords out;
    if (rows >= UINT32_MAX) throw py::value_error("more rows than a table's 32-bit rows count");
    uint32_t row = 0;
    if (header) {
        for (size_t k = 0; k < header->size(); ++k) {
            if ((*header)[k].empty()) continue;
            if (vornhost::RecordStreamWriter::fits(k))
                writer.label(row, static_cast<uint32_t>(k), (*header)[k]);
            else
                writer.losses().add(vornhost::Loss::LeftOut, row, static_cast<uint32_t>(k));
        }
        ++row;
    }
    std::vector<const bool*> missing(columns.size(), nullptr);
    for (size_t k = 0; k < columns.size(); ++k)
        missing[k] = static_cast<const bool*>(columns[k].missing.data());
    for (size_t r = 0; r < rows; ++r, ++row) {
        for (size_t k = 0; k < columns.size(); ++k) {
            auto column = static_cast<uint32_t>(k);
            if (!vornhost::RecordStreamWriter::fits(k)) {
                writer.losses().add(vornhost::Loss::LeftOut, row, column);
                continue;
            }
            if (missing[k][r]) {
                writer.errorValue(row, column);
                out.errorIsMissing.push_back(true);
                continue;
            }
            const FrameColumn& c = columns[k];
            const void* values = c.values.data();
            switch (c.kind) {
                case Kind::Float:
                    numberCell(writer, out, row, column, static_cast<const double*>(values)[r]);
                    break;
                case Kind::Integer: {
                    int64_t v = static_cast<const int64_t*>(values)[r];
                    auto d = static_cast<double>(v);
                    // A double holds every integer up to 2^53; past it only some.
                    if (d >= 9223372036854775808.0 || static_cast<int64_t>(d) != v)
                        out.rounded(std::to_string(v), d);
                    writer.number(row, column, d);
                    break;
                }
                case Kind::Bool:
                    writer.label(row, column,
                                 static_cast<const bool*>(values)[r] ? "True" : "False");
                    break;
                case Kind::Object: {
                    objectCell(writer, out, row, column, static_cast<PyObject* const*>(values)[r]);
                    break;
                }
            }
        }
    }
    out.blocks = writer.finish();
    return out;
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

// `text` with the error values that stand for missing values written as DIF's NA value. The
// export writes each error value as the entry "0,0" then "ERROR", in the order of the records;
// no other line of its text is "ERROR" (a string's line is quoted, and a header item's value is
// a quoted string).
std::string withNotAvailable(std::string_view text, const std::vector<bool>& errorIsMissing) {
    static constexpr std::string_view kEntry = "\n0,0\n", kError = "ERROR\n";
    std::string out;
    out.reserve(text.size());
    size_t from = 0, k = 0;
    for (size_t at; (at = text.find(kEntry, from)) != std::string_view::npos;) {
        size_t value = at + kEntry.size();
        out.append(text.substr(from, value - from));
        from = value;
        if (text.substr(value, kError.size()) != kError) continue;
        if (k < errorIsMissing.size() && errorIsMissing[k]) {
            out.append("NA");
            from = value + kError.size() - 1;  // the line end is copied with what follows
        }
        ++k;
    }
    out.append(text.substr(from));
    return out;
}

// (DIF text in `encoding`, [(loss line, count), ...]) for the frame's columns: a frame of more
// rows than a record stream holds is exported in blocks, side by side, as vornhost does.
py::tuple frameDif(const std::vector<FrameColumn>& columns, size_t rows,
                   const std::optional<std::vector<std::string>>& header,
                   const std::string& encoding) {
    checkCodeSet(encoding);
    filter();  // loaded
    vornhost::Losses losses(false);
    vornhost::RecordStreamWriter writer(losses);
    // The writer notes the losses as it writes each record.
    FrameRecords records = frameRecords(columns, rows, header, writer);
    std::string utf8, problem;
    bool made;
    {
        py::gil_scoped_release unlocked;
        vornhost::TableText dif;
        made = dif.make(loaded, vornhost::blockRecords(records.blocks), vornhost::defaultJobs(),
                        true, losses, problem);
        if (made) utf8 = withNotAvailable(dif.whole(), records.errorIsMissing);
    }
    if (!made) throw py::value_error(problem);
    std::string text;
    uint64_t unmapped = 0;
    std::span<const unsigned char> out(reinterpret_cast<const unsigned char*>(utf8.data()),
                                       utf8.size());
    if (!vornhost::sameCodeSet(encoding, vornhost::kUtf8)) {
        py::gil_scoped_release unlocked;
        vornhost::Recoder recoder(vornhost::kUtf8, encoding);
        if (vornhost::holdsHighBytes(out) || !recoder.keepsAscii()) {
            unmapped = recoder.recode(utf8, text);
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
    if (records.roundedIntegers > 0)
        notes.append(py::make_tuple(
            "wrote " +
                vornhost::count(records.roundedIntegers, "integer that a double cannot hold",
                                "integers that a double cannot hold") +
                " as the nearest double (" + records.firstRounded + " as " +
                vornhost::shortestNumberText(records.firstRoundedAs) + ")",
            records.roundedIntegers));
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
    m.def(
        "code_set_known",
        [](const std::string& name, bool check) {
            if (check) checkCodeSet(name);
            return vornhost::codeSetKnown(name);
        },
        py::arg("name"), py::arg("check") = false,
        "Whether iconv knows the set; with `check`, ValueError naming the usual sets if not.");
    m.attr("EXPORT_TITLE") = vorn::kExportTitle;

    m.def(
        "guessed_encoding",
        [](const py::object& source) {
            InputBytes in(source);
            vornhost::CharacterScan chars;
            {
                py::gil_scoped_release unlocked;
                chars = vornhost::scanCharacters({in.data(), in.size()});
            }
            if (chars.utf16)
                throw py::value_error(
                    "UTF-16 text (a UTF-16 byte-order mark, or a zero in every other byte): give "
                    "encoding=\"utf-16\", or save it as UTF-8");
            std::string set = chars.utf8Mark ? vornhost::kUtf8 : vornhost::guessedCodeSet(chars);
            return set.empty() ? std::string(vornhost::kUtf8) : set;
        },
        py::arg("source"),
        "The character set vornhost takes a DIF text nobody named to be in: UTF-8 where it reads "
        "as UTF-8, else the single-byte set its high bytes read best in.");
    m.def(
        "dif_blocks",
        [](const py::object& source, size_t blockBytes) {
            InputBytes in(source);
            std::vector<size_t> starts;
            {
                py::gil_scoped_release unlocked;
                starts = vornhost::pieceStarts(
                    {reinterpret_cast<const char*>(in.data()), in.size()}, blockBytes);
            }
            starts.push_back(in.size());
            return starts;
        },
        py::arg("source"), py::arg("block_bytes"),
        "Where the blocks of a DIF text of about block_bytes each begin, as vornhost reads it in "
        "pieces: the header's end (the first block's start), each later block's start, and the "
        "text's end.");
    m.def(
        "dif_block_rows",
        [](const py::object& source, size_t headerEnd, size_t begin, size_t end) {
            InputBytes in(source);
            if (headerEnd > begin || begin > end || end > in.size())
                throw py::value_error("a block outside the text");
            VornFileFilter& module = filter();
            vornhost::Importer import = [&module](const unsigned char* text, int length, int& out) {
                return module.importFile(const_cast<unsigned char*>(text), length, out, nullptr,
                                         nullptr);
            };
            vornhost::DifPiece piece;
            std::string error;
            bool ended;
            {
                py::gil_scoped_release unlocked;
                ended = vornhost::importPiece({reinterpret_cast<const char*>(in.data()), in.size()},
                                              headerEnd, begin, end, end == in.size(), import,
                                              piece, error);
            }
            if (!error.empty()) throw py::value_error(error);
            if (!ended)
                throw py::value_error(
                    "the module's reading does not pass from one entry to the "
                    "next at offset " +
                    std::to_string(end) +
                    ", where a block ends: read the file with a larger "
                    "blocksize, or whole");
            return piece.rows;
        },
        py::arg("source"), py::arg("header_end"), py::arg("begin"), py::arg("end"),
        "The rows of the block [begin, end) of a DIF text, its empty last rows among them, as the "
        "module reads the block behind the header; ValueError where the module's reading of the "
        "whole would not end between two entries at its end.");
    m.def(
        "import_dif",
        [](const py::object& source) {
            InputBytes in(source);
            HostBlock stream;
            importText({in.data(), in.size()}, stream);
            return asBytes(stream.bytes());
        },
        "The module's sheet stream of a DIF text.");
    m.def(
        "export_records",
        [](const py::object& source) {
            InputBytes in(source);
            HostBlock text;
            exportStream({in.data(), static_cast<size_t>(in.moduleLength())}, text);
            return asBytes(text.bytes());
        },
        "The module's DIF text of a worksheet record stream.");
    m.def(
        "read_dif",
        [](const py::object& source, const std::string& encoding, int64_t header,
           const py::object& skip, int64_t rowLimit, bool keepStatus,
           std::unordered_set<std::string> missingTexts, std::vector<double> missingNumbers,
           std::unordered_set<std::string> trueTexts, std::unordered_set<std::string> falseTexts) {
            InputBytes in(source);
            std::string converted;
            PreparedText prepared;
            {
                py::gil_scoped_release unlocked;
                prepared = utf8Text({in.data(), in.size()}, encoding, converted);
            }
            std::span<unsigned char> text(
                reinterpret_cast<unsigned char*>(const_cast<char*>(prepared.text.data())),
                prepared.text.size());
            std::vector<unsigned char> stream;
            importInPieces(text, stream);
            {
                py::gil_scoped_release unlocked;
                for (std::string& line : vornhost::importReport(prepared.facts, prepared.scanned,
                                                                prepared.text, stream, false))
                    prepared.notes.push_back(std::move(line));
            }
            ReadOptions options{{header, skip, rowLimit},
                                keepStatus,
                                false,
                                in.size(),
                                std::move(missingTexts),
                                std::move(missingNumbers),
                                std::move(trueTexts),
                                std::move(falseTexts)};
            py::tuple table = sheetColumns(stream, std::move(options));
            // A line may quote text the import cut inside a character.
            py::list notes;
            std::string scratch;
            for (const std::string& line : prepared.notes)
                notes.append(py::reinterpret_steal<py::object>(newText(line, nullptr, scratch)));
            return py::make_tuple(table, notes);
        },
        py::arg("source"), py::arg("encoding"), py::arg("header"), py::arg("skip"),
        py::arg("nrows"), py::arg("keep_status"), py::arg("missing_texts"),
        py::arg("missing_numbers"), py::arg("true_texts"), py::arg("false_texts"),
        "((title, names, columns), [import report line, ...]) of a DIF text, through the "
        "module's import.");
    m.def(
        "read_sheet_stream",
        [](const py::object& source, int64_t header, const py::object& skip, int64_t rowLimit,
           bool keepStatus, std::unordered_set<std::string> missingTexts,
           std::vector<double> missingNumbers, std::unordered_set<std::string> trueTexts,
           std::unordered_set<std::string> falseTexts) {
            InputBytes in(source);
            ReadOptions options{{header, skip, rowLimit},
                                keepStatus,
                                true,
                                in.size(),
                                std::move(missingTexts),
                                std::move(missingNumbers),
                                std::move(trueTexts),
                                std::move(falseTexts)};
            return sheetColumns({in.data(), in.size()}, std::move(options));
        },
        py::arg("source"), py::arg("header"), py::arg("skip"), py::arg("nrows"),
        py::arg("keep_status"), py::arg("missing_texts"), py::arg("missing_numbers"),
        py::arg("true_texts"), py::arg("false_texts"),
        "(title, names, columns) of a sheet stream.");
    m.def(
        "to_dif",
        [](const std::vector<std::pair<py::array, py::array>>& columns, py::ssize_t rows,
           const std::optional<std::vector<std::string>>& header, const std::string& encoding) {
            std::vector<FrameColumn> frame;
            for (const auto& [values, missing] : columns)
                frame.push_back(frameColumn(values, missing, rows));
            if (header && header->size() != frame.size())
                throw py::value_error("a header name for each column is expected");
            return frameDif(frame, static_cast<size_t>(rows), header, encoding);
        },
        py::arg("columns"), py::arg("rows"), py::arg("header"), py::arg("encoding"),
        "(DIF text, [(loss line, count)]) of columns of `rows` cells each.");
}
