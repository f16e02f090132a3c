// The words vornhost's messages share: how a file is named in them, the exit statuses, counts
// with their nouns, and what the filter module's refusals and a sheet's replaced cells are
// called. Every command, the batch and the Python package take their wording from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vornhost {

constexpr int kOk = 0, kFailed = 1, kUsage = 2;

// A name as messages show it: its control characters escaped (\n, \t, \r, \xHH), so that a
// name cannot forge a line or recolour the terminal.
std::string printable(const std::string& name);

// A file's name as messages show it (printable): "-" is standard input, or as an output
// standard output.
std::string shown(const std::string& file);
std::string shownOutput(const std::string& file);

// Reports a problem with `file` on standard error; returns kFailed.
int fileError(const std::string& file, const std::string& problem);

// "1 cell", "2 cells": a count with its noun in agreement.
std::string count(long n, const char* one, const char* many);

// Why a text is not imported: the module takes a text for DIF only where TABLE comes first.
inline constexpr const char* kNotDif = "not a DIF file: it does not begin with TABLE";

// Why a text is not handed to the filter: its `bytes` pass the filter's int length (a text
// recoded on the way, cp1252 to UTF-8 say, can pass it though the file did not).
std::string tooLargeForFilter(uint64_t bytes);

// Why the module returned nothing for a text it takes as DIF, or for a record stream: its
// allocator refused, or the result would pass what one of its blocks holds.
std::string noStreamReturned();
std::string noTextReturned();
// "1 GiB": what one block of the module's holds at most.
std::string moduleBlockLimit();

// The note for `replaced` cells that a later cell at the same position replaced, as every
// reader that meets them gives it.
std::string replacedNote(size_t replaced);

}  // namespace vornhost
