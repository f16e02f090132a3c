// What an input holds, told from its first bytes before its name, and the command that
// converts each kind: so that a file given to the wrong command, or under a name of another
// type, is refused with the command that does the job, or read as what it is.
#pragma once

#include <span>
#include <string>

namespace vornhost {

enum class InputKind {
    Dif,          // DIF text, as the module's import takes it (TABLE first)
    SheetStream,  // the magic and a sound first record
    Lotus,        // a Lotus (or Works) BOF record first
    Csv,          // other text: no control bytes but tab, line ends, form feed and DOS's end mark
    Directory,
    Other,  // binary (a worksheet record stream, UTF-16, a picture), empty, or not to be read
};

// Whether the module takes `bytes` for DIF text: its own test, on what it would read.
bool beginsAsDif(std::span<const unsigned char> bytes);

// Whether a file's first bytes are DIF text as the import reads it, a UTF-8 byte-order mark
// dropped first as the import drops it.
bool headIsDif(std::span<const unsigned char> head);

// A sheet stream begins with its magic and a sound first record.
bool beginsAsSheetStream(std::span<const unsigned char> bytes);

// The kind of an input by its first bytes (the first 4 KiB are enough).
InputKind kindOf(std::span<const unsigned char> bytes);

// The kind of the file `path` by its first bytes; a directory by what it is; Other where it
// cannot be read, which the conversion then reports.
InputKind kindOfFile(const std::string& path);

// The type convert gives a file of `kind` named `path`: "dif", "vorn", "wk1" ("wks" for a
// .wks name), "csv" ("tsv" for a .tsv name); for Other, what its name says.
std::string typeOfKind(InputKind kind, const std::string& path);

// What an import says of an input of `kind` (kindOf `input`) that it does not take for DIF:
// "not a DIF file: ...; it is a sheet stream" (a Lotus worksheet; "it reads as CSV text" only
// for a text that reads as a table), to which each host adds what does read it; "" where the
// filter is left to judge the input.
std::string otherKindRefusal(InputKind kind, std::span<const unsigned char> input);

// The kind as messages name it: "DIF text", "a sheet stream", "a Lotus worksheet", "CSV text".
const char* kindName(InputKind kind);

// A word of a shell command as typed: quoted when it holds anything but the usual characters
// of a file name.
std::string shellWord(const std::string& word);

// The command that converts `in`, of `kind`: a DIF to CSV, the others to DIF, as
// "vornhost convert x.dif x.csv" (for standard input, import or export).
std::string commandFor(InputKind kind, const std::string& in);

}  // namespace vornhost
