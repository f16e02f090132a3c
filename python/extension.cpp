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
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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
#include "tools/vornhost/input_kind.h"
#include "tools/vornhost/input_preparation.h"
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

// The module's import of `text`, run without the GIL; ValueError where it returns nothing.
void importText(std::span<unsigned char> text, HostBlock& stream) {
    if (text.size() > INT_MAX) throw py::value_error("too large: the filter takes at most 2 GiB");
    {
        py::gil_scoped_release unlocked;
        stream.data = filter().importFile(text.data(), static_cast<int>(text.size()), stream.length,
                                          nullptr, nullptr);
    }
    if (stream.data) return;
    if (!vornhost::beginsAsDif(text)) throw py::value_error(vornhost::kNotDif);
    throw py::value_error(vornhost::noStreamReturned());
}

// --- character sets: vornhost's ---

// A set a caller named, checked before any work.
void checkCodeSet(const std::string& name) {
    if (!vornhost::codeSetKnown(name))
        throw py::value_error("unknown encoding " + name + " (" + vornhost::commonCodeSets() + ")");
}

// How read_dif's messages name the choice of a set.
constexpr vornhost::SetNaming kArgumentNaming{"encoding=\"utf-16\"", "encoding="};

// A DIF text as the module is to read it, in UTF-8, as vornhost prepares it (input_preparation.h):
// from the set `encoding` names, or with "auto" the one vornhost takes for a text nobody named;
// `notes` hold what vornhost's import says of it before the module reads it (the guess, the
// characters that became '?').
struct PreparedDif {
    vornhost::PreparedText prepared;
    std::vector<std::string> notes;
};

PreparedDif utf8Text(std::span<const unsigned char> input, const std::string& encoding,
                     std::string& converted) {
    if (encoding != "auto") checkCodeSet(encoding);
    // Another kind of table is refused by its first bytes, with what reads it, as vornhost's
    // import refuses it.
    vornhost::InputKind kind = vornhost::kindOf(input);
    if (std::string refusal = vornhost::otherKindRefusal(kind, input); !refusal.empty())
        throw py::value_error(
            refusal + ": " +
            (kind == vornhost::InputKind::SheetStream ? "read_sheet_stream reads it"
             : kind == vornhost::InputKind::Csv       ? "pandas.read_csv reads it"
                                                      : "vornhost convert makes a DIF of it"));
    PreparedDif dif;
    dif.prepared = vornhost::prepareText(input, encoding == "auto" ? std::string() : encoding,
                                         vornhost::kUtf8, kArgumentNaming, converted);
    const vornhost::PreparedText& p = dif.prepared;
    if (!p.set.refused.empty()) throw py::value_error(p.set.refused);
    if (!p.set.guessed.empty()) dif.notes.push_back(p.set.guessed);
    if (p.replaced) dif.notes.push_back(vornhost::unreadCharactersNote(p.replaced, p.set.set));
    return dif;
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

// The string objects of the texts met, so that a text repeated down a column is one object, as
// read_csv boxes its strings: fewer objects to make and to free, and less memory. Bounded: texts
// past kCachedTexts distinct ones, or longer than kCachedLength, are made each time they come.
class TextObjects {
  public:
    // A new reference to the text object of a string cell's bytes.
    PyObject* get(std::string_view bytes, ReadOptions& options) {
        if (bytes.size() > kCachedLength) return newText(bytes, options.recoder, options.scratch);
        auto found = known_.find(bytes);
        if (found != known_.end()) {
            Py_INCREF(found->second.ptr());
            return found->second.ptr();
        }
        PyObject* made = newText(bytes, options.recoder, options.scratch);
        if (known_.size() < kCachedTexts)
            known_.emplace(std::string(bytes), py::reinterpret_borrow<py::object>(made));
        return made;
    }

  private:
    static constexpr size_t kCachedTexts = size_t{1} << 16, kCachedLength = 64;
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, py::object, Hash, std::equal_to<>> known_;
};

// Which frame row each sheet row becomes, found row after row as the cells come: the frame row,
// -1 for the header row, -2 for a row left out. Rows are walked only as far as the choice needs:
// once `rowLimit` data rows follow the header, every later row is left out.
class RowPlacer {
  public:
    RowPlacer(const RowChoice& choice, uint64_t limit) : choice_(choice), limit_(limit) {
        byCall_ = !choice.skip.is_none() && PyCallable_Check(choice.skip.ptr());
        if (!choice.skip.is_none() && !byCall_)
            for (py::handle row : choice.skip) skipList_.push_back(row.cast<int64_t>());
    }

    // The place of row `row`, no lower than any asked before. Calls the skip callable (the
    // GIL held) for every row up to it, in order, as read_csv does.
    int64_t place(int64_t row) {
        while (!stopped_ && walked_ <= row) step();
        return row == walked_ - 1 ? current_ : -2;
    }
    int64_t dataRows() const { return dataRows_; }
    int64_t headerRow() const { return headerRow_; }
    // Throws where the header row asked for was never met.
    void checkHeader() const {
        if (choice_.header >= 0 && headerRow_ < 0)
            throw py::value_error("header=" + std::to_string(choice_.header) + " but only " +
                                  std::to_string(kept_) + " rows are left to read a header from");
    }

  private:
    void step() {
        if (choice_.rowLimit >= 0 && dataRows_ >= choice_.rowLimit && kept_ > choice_.header) {
            stopped_ = true;
            return;
        }
        if (static_cast<uint64_t>(walked_) >= limit_)
            throw py::value_error("the table has more than the " + std::to_string(limit_) +
                                  " rows a frame of this input is built of");
        const int64_t r = walked_++;
        bool skipped = false;
        if (byCall_) {
            skipped = py::bool_(choice_.skip(r));
        } else {
            while (nextSkip_ < skipList_.size() && skipList_[nextSkip_] < r) ++nextSkip_;
            skipped = nextSkip_ < skipList_.size() && skipList_[nextSkip_] == r;
        }
        if (skipped) {
            current_ = -2;
            return;
        }
        if (kept_ < choice_.header) {
            current_ = -2;
        } else if (kept_ == choice_.header) {
            current_ = -1;
            headerRow_ = r;
        } else {
            current_ = dataRows_++;
        }
        ++kept_;
    }

    const RowChoice& choice_;
    const uint64_t limit_;
    bool byCall_ = false, stopped_ = false;
    std::vector<int64_t> skipList_;
    size_t nextSkip_ = 0;
    int64_t walked_ = 0, current_ = -2, kept_ = 0, dataRows_ = 0, headerRow_ = -1;
};

// Whether the `n` values of a number column are whole numbers that int64 holds, none missing:
// such a column is int64, as read_csv makes it.
bool wholeNumbers(const double* v, size_t n) {
    constexpr double kEnd = 9223372036854775808.0;  // 2^63
    for (size_t i = 0; i < n; ++i)
        if (!(v[i] >= -kEnd && v[i] < kEnd && v[i] == std::trunc(v[i]))) return false;
    return true;
}

// A column's values as its rows come, from malloc, so that a number column becomes its numpy
// array as it is (realloc moves a large block's pages rather than copying them).
template <typename T>
class GrownColumn {
  public:
    GrownColumn() = default;
    GrownColumn(const GrownColumn&) = delete;
    GrownColumn& operator=(const GrownColumn&) = delete;
    GrownColumn(GrownColumn&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    ~GrownColumn() { std::free(data_); }

    T* data() const { return data_; }
    size_t size() const { return size_; }
    // At least `n` values, those added set to `fill`.
    void growTo(size_t n, T fill) {
        if (n <= size_) return;
        if (n > capacity_) reserve(std::max<size_t>({n, capacity_ * 2, 1024}));
        std::fill(data_ + size_, data_ + n, fill);
        size_ = n;
    }
    // The values as a block the caller frees, exactly as long as they are.
    T* release() {
        if (capacity_ > size_ && size_ > 0) reserve(size_);
        capacity_ = size_ = 0;
        return std::exchange(data_, nullptr);
    }
    void clear() {
        std::free(std::exchange(data_, nullptr));
        capacity_ = size_ = 0;
    }

  private:
    void reserve(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* moved = std::realloc(data_, n * sizeof(T));
        if (!moved) throw std::bad_alloc();
        data_ = static_cast<T*>(moved);
        capacity_ = n;
    }
    T* data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
};

// A malloc'd block of `rows` values as a numpy array that frees it.
template <typename T>
py::array ownedArray(T* values, size_t rows) {
    if (!values) return py::array_t<T>(static_cast<py::ssize_t>(rows));
    py::capsule owner(values, [](void* p) { std::free(p); });
    return py::array_t<T>({static_cast<py::ssize_t>(rows)}, {static_cast<py::ssize_t>(sizeof(T))},
                          values, owner);
}

// The frame of a sheet, built as its cells come, stream after stream in row order (the pieces of
// a text, or one stream), so that neither the whole sheet stream nor a list of all its cells is
// held: a column is float64 values while it holds no text, the words of truth while it holds
// only those, Python objects once it holds other text (its earlier values made objects then).
// The frame spans the chosen rows up to the last that holds a cell, and the columns that hold
// cells (in any row): each column is an int64 array when it holds whole numbers only and none is
// missing, a float64 array when it holds no text, a bool array when it holds only the words of
// truth, none missing (with some missing: an object array of True, False and NaN), an object
// array of floats, strings and NaN otherwise; names are the header row's values (None for an
// empty cell), or None without a header row. Everything here runs with the GIL held.
class FrameBuilder {
  public:
    explicit FrameBuilder(ReadOptions& options)
        : options_(options),
          limit_(frameCellLimit(options.inputBytes)),
          rows_(options.rows, limit_),
          textFilter_(options.missingTexts),
          truthFilter_(truthWords(options)),
          lists_(!options.missingTexts.empty() || !options.missingNumbers.empty()) {
        for (const std::string& word : truthWords(options)) {
            wordIndex_.emplace(word, static_cast<int32_t>(words_.size()));
            wordIsTrue_.push_back(options.trueTexts.count(word) > 0);
            words_.push_back(word);
        }
    }

    // The cells of one stream, sorted and one per position (readSheet's), their rows offset by
    // `firstRow`; cells whose row passes what a sheet stream holds are left out, as the module
    // leaves them.
    void add(std::span<const unsigned char> bytes, const std::vector<vornhost::SheetCell>& cells,
             int64_t firstRow) {
        int64_t placedRow = -1, at = -2;
        for (const vornhost::SheetCell& c : cells) {
            const int64_t row = int64_t{c.row} + firstRow;
            if (row > vorn::kMaxRow) break;  // sorted: every later one is past it too
            if (c.column >= columns_.size()) widen(size_t{c.column} + 1);
            if (row != placedRow) {
                placedRow = row;
                at = rows_.place(row);
                checkCells(rows_.dataRows(), columns_.size());
            }
            if (at == -1) {
                if (PyObject* value = cellObject(bytes, c, options_))
                    header_.emplace_back(c.column, py::reinterpret_steal<py::object>(value));
                continue;
            }
            if (at < 0 || (lists_ && missingValue(bytes, c, textFilter_, options_))) continue;
            store(columns_[c.column], static_cast<size_t>(at), bytes, c);
        }
    }

    // (names, columns) of the frame.
    std::pair<py::object, py::list> finish() {
        rows_.checkHeader();
        const auto rows = static_cast<size_t>(rows_.dataRows());
        checkCells(rows, columns_.size());
        py::object names = py::none();
        if (rows_.headerRow() >= 0) {
            py::list header;  // py::list(n) would hold null items until each is set
            for (size_t k = 0; k < columns_.size(); ++k) header.append(py::none());
            for (auto& [column, value] : header_) header[column] = std::move(value);
            names = header;
        }
        py::list arrays(columns_.size());
        for (size_t k = 0; k < columns_.size(); ++k) {
            arrays[k] = columnArray(columns_[k], rows);  // which takes its values
        }
        return {names, arrays};
    }

  private:
    enum class State { Numbers, Truth, Objects };
    struct Column {
        State state = State::Numbers;
        bool truthOnly = true;           // no cell but the words of truth (and NA, ERROR)
        GrownColumn<double> numbers;     // Numbers: NaN where no number is
        GrownColumn<int32_t> words;      // Truth: the word of each row, -1 where none is
        GrownColumn<PyObject*> objects;  // Objects: owned, null where NaN is
        ~Column() {
            for (size_t r = 0; r < objects.size(); ++r) Py_XDECREF(objects.data()[r]);
        }
        Column() = default;
        Column(Column&&) noexcept = default;
    };

    static std::unordered_set<std::string> truthWords(const ReadOptions& options) {
        std::unordered_set<std::string> truth = options.trueTexts;
        truth.insert(options.falseTexts.begin(), options.falseTexts.end());
        return truth;
    }

    // A frame of `rows` x `columns` cells is refused past the input's bound, before it is built.
    void checkCells(size_t rows, size_t columns) const {
        if (uint64_t{rows} * columns <= limit_) return;
        throw py::value_error("the table has " + std::to_string(rows) + " rows of " +
                              std::to_string(columns) + " columns, more than the " +
                              std::to_string(limit_) + " cells a frame of " +
                              std::to_string(options_.inputBytes) +
                              " bytes is built of (4 a byte, at least 16777216)");
    }

    void widen(size_t columns) {
        checkCells(static_cast<size_t>(rows_.dataRows()), columns);
        columns_.resize(columns);
    }

    // The word of truth a string cell is, or -1.
    int32_t wordOf(std::span<const unsigned char> bytes, const vornhost::SheetCell& c) {
        if (words_.empty() ||
            !truthFilter_.mayBe(vornhost::cellText(bytes, c), options_.recoder != nullptr))
            return -1;
        auto found = wordIndex_.find(std::string(cellString(bytes, c, options_)));
        return found == wordIndex_.end() ? -1 : found->second;
    }

    void store(Column& column, size_t r, std::span<const unsigned char> bytes,
               const vornhost::SheetCell& c) {
        using vornhost::CellKind;
        const bool status = c.kind == CellKind::NotAvailable || c.kind == CellKind::Error;
        if (status && !options_.keepStatus) return;  // NaN, and no word against truth
        if (column.state == State::Numbers && c.kind == CellKind::Number) {
            column.truthOnly = false;
            column.numbers.growTo(r + 1, std::numeric_limits<double>::quiet_NaN());
            column.numbers.data()[r] = vornhost::cellNumber(bytes, c);
            return;
        }
        const int32_t word = column.truthOnly && c.kind == CellKind::String ? wordOf(bytes, c) : -1;
        if (word >= 0) {
            if (column.state == State::Numbers) {  // NaN only so far: no number came
                column.numbers.clear();
                column.state = State::Truth;
            }
            column.words.growTo(r + 1, -1);
            column.words.data()[r] = word;
            return;
        }
        column.truthOnly = false;
        if (column.state != State::Objects) asObjects(column);
        column.objects.growTo(r + 1, nullptr);
        PyObject*& slot = column.objects.data()[r];
        Py_XSETREF(slot, c.kind == vornhost::CellKind::String
                             ? texts_.get(vornhost::cellText(bytes, c), options_)
                             : cellObject(bytes, c, options_));
    }

    // A column's values so far as Python objects: it holds text now.
    void asObjects(Column& column) {
        std::string scratch;
        if (column.state == State::Numbers) {
            column.objects.growTo(column.numbers.size(), nullptr);
            for (size_t r = 0; r < column.numbers.size(); ++r)
                if (double v = column.numbers.data()[r]; v == v)
                    column.objects.data()[r] = newFloat(v);
            column.numbers.clear();
        } else {
            column.objects.growTo(column.words.size(), nullptr);
            for (size_t r = 0; r < column.words.size(); ++r)
                if (int32_t w = column.words.data()[r]; w >= 0)
                    column.objects.data()[r] =
                        newText(words_[static_cast<size_t>(w)], nullptr, scratch);
            column.words.clear();
        }
        column.state = State::Objects;
    }

    py::array columnArray(Column& column, size_t rows) {
        switch (column.state) {
            case State::Numbers: {
                column.numbers.growTo(rows, std::numeric_limits<double>::quiet_NaN());
                double* v = column.numbers.data();
                if (rows == 0 || !wholeNumbers(v, rows))
                    return ownedArray(column.numbers.release(), rows);
                // The same block, each value made its int64 in place.
                auto* whole = reinterpret_cast<int64_t*>(column.numbers.release());
                for (size_t r = 0; r < rows; ++r) {
                    double d;
                    std::memcpy(&d, whole + r, sizeof d);
                    whole[r] = static_cast<int64_t>(d);
                }
                return ownedArray(whole, rows);
            }
            case State::Truth: {
                column.words.growTo(rows, -1);
                const int32_t* w = column.words.data();
                if (std::find(w, w + rows, -1) == w + rows) {
                    py::array_t<bool> flags(static_cast<py::ssize_t>(rows));
                    std::transform(w, w + rows, flags.mutable_data(), [this](int32_t word) {
                        return static_cast<bool>(wordIsTrue_[static_cast<size_t>(word)]);
                    });
                    return flags;
                }
                // As read_csv has it: with a value missing, an object column of True, False
                // and NaN.
                py::array objects(py::dtype("O"),
                                  std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows)});
                auto** slots = static_cast<PyObject**>(objects.mutable_data());
                for (size_t r = 0; r < rows; ++r) {
                    PyObject* value = w[r] < 0                                 ? nan()
                                      : wordIsTrue_[static_cast<size_t>(w[r])] ? Py_True
                                                                               : Py_False;
                    Py_INCREF(value);
                    Py_XSETREF(slots[r], value);
                }
                return objects;
            }
            case State::Objects:
                break;
        }
        // numpy frees an object array's items only when it owns the block: its own block
        // takes the column's references.
        column.objects.growTo(rows, nullptr);
        py::array objects(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows)});
        auto** slots = static_cast<PyObject**>(objects.mutable_data());
        PyObject** held = column.objects.data();
        for (size_t r = 0; r < rows; ++r) {
            PyObject* value = held[r] ? held[r] : (Py_INCREF(nan()), nan());
            held[r] = nullptr;
            Py_XSETREF(slots[r], value);
        }
        column.objects.clear();
        return objects;
    }

    PyObject* nan() {
        if (!nan_) nan_ = py::reinterpret_steal<py::object>(newFloat(std::nan("")));
        return nan_.ptr();
    }

    ReadOptions& options_;
    const uint64_t limit_;
    RowPlacer rows_;
    const TextFilter textFilter_, truthFilter_;
    const bool lists_;
    std::unordered_map<std::string, int32_t> wordIndex_;
    std::vector<std::string> words_;
    std::vector<uint8_t> wordIsTrue_;
    std::vector<Column> columns_;
    std::vector<std::pair<size_t, py::object>> header_;
    TextObjects texts_;
    py::object nan_;
};

// The title as read_dif gives it: the import cuts a title to 15 bytes, which may end inside a
// UTF-8 character: that character is dropped, not kept as stray bytes.
py::object titleObject(std::string_view title, ReadOptions& options) {
    std::string_view shown = options.hostText ? title : withoutCutCharacter(title);
    return py::reinterpret_steal<py::object>(newText(shown, options.recoder, options.scratch));
}

// (title, names, columns) of a host's sheet stream, its text in the code page it declares.
py::tuple sheetColumns(std::span<const unsigned char> bytes, ReadOptions options) {
    vornhost::Sheet sheet;
    std::optional<vornhost::StreamBreak> broken;
    {
        py::gil_scoped_release unlocked;
        broken = vornhost::readSheet(bytes, sheet);
    }
    if (broken) throw py::value_error(broken->message());
    std::optional<vornhost::Recoder> recoder;
    if (options.hostText) {
        std::string set = "CP" + std::to_string(sheet.codePage);
        recoder.emplace(vornhost::codeSetKnown(set) ? set : vornhost::kCp850, vornhost::kUtf8);
        options.recoder = &*recoder;
    }
    FrameBuilder frame(options);
    frame.add(bytes, sheet.cells, 0);
    auto [names, arrays] = frame.finish();
    return py::make_tuple(titleObject(sheet.title, options), names, arrays);
}

// What the thread that imported a piece makes of its stream: its cells (readSheet's: sorted, one
// per position) and the import report's facts of it.
struct PieceCells {
    vornhost::Sheet sheet;
    std::optional<vornhost::StreamBreak> broken;
    vornhost::PieceFacts facts;
};

// (title, names, columns) of a DIF text read in pieces on every core (vornhost's dif_pieces.h),
// and the lines of its import report. Each piece's stream is read into cells on the thread that
// imported it; the cells go into the frame in order on this one, beside the threads' later
// pieces, and the piece is gone: what is held is the frame and the pieces in flight.
py::tuple difColumns(const vornhost::PreparedText& prepared, ReadOptions& options,
                     std::vector<std::string>& report) {
    VornFileFilter& module = filter();
    vornhost::Importer import = [&module](const unsigned char* piece, int length, int& out) {
        return module.importFile(const_cast<unsigned char*>(piece), length, out, nullptr, nullptr);
    };
    std::mutex lock;
    std::map<size_t, PieceCells> read;  // by piece, until it is handed on
    auto work = [&](vornhost::DifPiece& piece) {
        PieceCells cells;
        cells.broken = vornhost::readSheet(piece.stream.bytes(), cells.sheet);
        cells.facts = vornhost::pieceFacts(piece.stream.bytes());
        std::lock_guard<std::mutex> held(lock);
        read[piece.index] = std::move(cells);
    };
    FrameBuilder frame(options);
    vornhost::StreamFacts facts;
    std::string title;
    std::exception_ptr failed;
    std::string problem;
    auto onPiece = [&](vornhost::DifPiece& piece) {
        PieceCells cells;
        {
            std::lock_guard<std::mutex> held(lock);
            cells = std::move(read[piece.index]);
            read.erase(piece.index);
        }
        if (cells.broken) {
            problem = cells.broken->message();
            return false;
        }
        vornhost::addPiece(facts, piece.index == 0, piece.stream.bytes(), piece.firstRow,
                           &cells.facts, false);
        if (piece.index == 0) title = std::string(cells.sheet.title);
        try {
            py::gil_scoped_acquire held;
            frame.add(piece.stream.bytes(), cells.sheet.cells, piece.firstRow);
        } catch (...) {
            failed = std::current_exception();
            return false;
        }
        return true;
    };
    vornhost::PieceOptions pieces;
    pieces.jobs = vornhost::defaultJobs();
    std::string error;
    bool ok;
    {
        py::gil_scoped_release unlocked;
        ok = vornhost::readInPieces(prepared.text, import, pieces, work, onPiece, error);
        if (ok)
            report = vornhost::importReport(prepared.facts, prepared.scanned, prepared.text, facts,
                                            false);
    }
    if (failed) std::rethrow_exception(failed);
    if (!problem.empty()) throw py::value_error(problem);
    if (!ok) throw py::value_error(error);
    auto [names, arrays] = frame.finish();
    return py::make_tuple(titleObject(title, options), names, arrays);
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
            std::string refused;
            {
                py::gil_scoped_release unlocked;
                chars = vornhost::scanCharacters({in.data(), in.size()});
                refused =
                    vornhost::inputSet({in.data(), in.size()}, chars, "", kArgumentNaming).refused;
            }
            if (!refused.empty()) throw py::value_error(refused);
            std::string set = vornhost::guessedInputSet(chars);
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
            PreparedDif dif;
            {
                py::gil_scoped_release unlocked;
                dif = utf8Text({in.data(), in.size()}, encoding, converted);
            }
            ReadOptions options{{header, skip, rowLimit},
                                keepStatus,
                                false,
                                in.size(),
                                std::move(missingTexts),
                                std::move(missingNumbers),
                                std::move(trueTexts),
                                std::move(falseTexts)};
            std::vector<std::string> report;
            py::tuple table = difColumns(dif.prepared, options, report);
            for (std::string& line : report) dif.notes.push_back(std::move(line));
            // A line may quote text the import cut inside a character.
            py::list notes;
            std::string scratch;
            for (const std::string& line : dif.notes)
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
