// example_host: the smallest useful host of the VORNDIF filter module. It loads the module,
// imports one DIF file and reports what came back.
//
//   usage: example_host FILE.dif [MODULE]
//
// MODULE defaults to the module of the package this program was built against.
#include <dlfcn.h>
#include <vorndif/vorncore.h>
#include <vorndif/vorndif.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

// Counts the cell records (type 3) of a sheet stream: the magic "Vorn QRT", then records of a
// type byte and a little-endian u16 length that counts the bytes after the type byte. Returns
// -1 when the records do not end exactly with the end record (type 2).
static long countCells(const unsigned char* stream, int size) {
    const int kMagic = 8, kCell = 3, kEnd = 2;
    long cells = 0;
    int at = kMagic;
    while (size - at >= 3) {
        int type = stream[at];
        int length = stream[at + 1] | stream[at + 2] << 8;
        if (length < 2 || length > size - at - 1) return -1;
        at += 1 + length;
        if (type == kCell) ++cells;
        if (type == kEnd) return at == size ? cells : -1;
    }
    return -1;
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: example_host FILE.dif [MODULE]\n");
        return 2;
    }
    const char* modulePath = argc == 3 ? argv[2] : VORNDIF_MODULE_PATH;

    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "example_host: cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<char> text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};

    // The module's allocator imports bind to MMalloc, MRealloc and MFree of this process, here
    // the ones of libvorncore, so the block it returns is ours to release with MFree.
    void* module = dlopen(modulePath, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "example_host: %s\n", dlerror());
        return 1;
    }
    auto factory =
        reinterpret_cast<decltype(&getVornFileFilter)>(dlsym(module, "getVornFileFilter"));
    VornFileFilter* filter = factory ? factory(0) : nullptr;
    if (!filter) {
        std::fprintf(stderr, "example_host: %s has no filter\n", modulePath);
        dlclose(module);
        return 1;
    }

    int length = 0;
    void* stream =
        filter->importFile(text.data(), static_cast<int>(text.size()), length, nullptr, nullptr);
    int status = 0;
    if (!stream) {
        // The filter's only answer to input it does not take, or to an allocator that refused.
        std::fprintf(stderr, "example_host: %s was not imported\n", argv[1]);
        status = 1;
    } else {
        long cells = countCells(static_cast<const unsigned char*>(stream), length);
        if (cells < 0) {
            std::fprintf(stderr, "example_host: the sheet stream is malformed\n");
            status = 1;
        } else {
            std::printf("%s: %d bytes, %ld cell records\n", argv[1], length, cells);
        }
        MFree(stream);
    }
    dlclose(module);
    return status;
}
