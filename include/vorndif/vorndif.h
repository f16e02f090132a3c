// VORNDIF: the DIF file filter of the Vorn spreadsheet host.
//
// The host loads the module, calls getVornFileFilter(0) and drives everything through the
// virtual interface below, by slot position. This header is the whole contract between them.
//
// importFile(input, inputLength, outputLength, ...)
//   reads   the text of a DIF file: `inputLength` bytes at `input`, or up to its first zero byte.
//   returns a new host block (MMalloc/MRealloc) holding the sheet stream; `outputLength` is its
//           size and the block is the caller's. Null with `outputLength` 0 when the text does not
//           begin (after spaces, CR and LF) with "TABLE", or when the host allocator refuses
//           (or the stream would pass 2^30 bytes). A null `input` is an empty text, whatever
//           `inputLength` says: null with `outputLength` 0, the pointer never read.
//   allocates one output block (1024 bytes, doubled as it fills) and, while running, one title
//           copy per TABLE item, which it releases before returning. Nothing else outlives it.
//
// exportFile(input, inputLength, outputLength, ...)
//   reads   a worksheet record stream (Lotus 1-2-3 record layout) of `inputLength` bytes; never
//           a byte outside it, whatever the records claim.
//   returns a new host block holding zero-terminated DIF text; `outputLength` is the text's
//           length without the zero byte. Null with `outputLength` 0 only when the host
//           allocator refuses or the text would pass 2^30 bytes; a text whose empty entries
//           alone would pass that is refused before any of it is written. A null `input` is an
//           empty stream, whatever `inputLength` says: the text of the empty sheet, the pointer
//           never read.
//   allocates the text block (2048 bytes, doubled as it fills) and, only for a stream whose value
//           records are out of row-major order (or repeat a position, or stand at a negative
//           one), one temporary block for their index in row-major order (an 8-byte key per
//           value record, plus up to 7 bytes), which it releases.
//
// The fourth and fifth arguments of both conversions belong to the host and are ignored.
//
// Both conversions compute with doubles in round-to-nearest: whatever rounding mode the host has
// set, they switch to it for the call and give the host's mode back before returning, so the
// same input gives the same output bytes. They need subnormal numbers kept, as IEEE 754 has it
// (a host built to flush them to zero gets the smallest values read and written as zero).
#pragma once

// A host sees the plain interface: VORNDIF_EXPORT is empty unless the module's own build
// defines it. That build hides every symbol and marks what a host binds to: the factory and,
// through the classes, the two conversions and the vtables and type info. Its version script
// (filter/exports.map) keeps every other member local: they are reached only through the vtable.
#ifndef VORNDIF_EXPORT
#define VORNDIF_EXPORT
#endif

class VORNDIF_EXPORT VornFileFilter {
  public:
    virtual ~VornFileFilter();
    virtual void* importFile(void* input, int inputLength, int& outputLength, void* hostData,
                             const char* hostText) = 0;
    virtual void* exportFile(void* input, int inputLength, int& outputLength, void* hostData,
                             const char* hostText) = 0;
    virtual const char* fileTypeName() = 0;
    virtual const char* fileExtension() = 0;
    virtual int queryFlagA() = 0;
    virtual int queryFlagB() = 0;
    virtual int queryFlagC() = 0;
    virtual int queryFlagD();
};

class VORNDIF_EXPORT DIFVornFileFilter : public VornFileFilter {
  public:
    ~DIFVornFileFilter() override;
    void* importFile(void* input, int inputLength, int& outputLength, void* hostData,
                     const char* hostText) override;
    void* exportFile(void* input, int inputLength, int& outputLength, void* hostData,
                     const char* hostText) override;
    const char* fileTypeName() override;
    const char* fileExtension() override;
    int queryFlagA() override;
    int queryFlagB() override;
    int queryFlagC() override;
};

// The module's one filter object for index 0; null for every other index.
extern "C" VORNDIF_EXPORT VornFileFilter* getVornFileFilter(int index);
