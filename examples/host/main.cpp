// example_host: the smallest useful host of the VORNDIF filter module. It loads the module,
// imports one DIF file and writes the sheet stream that came back to OUT.
//
//   usage: example_host FILE.dif OUT [MODULE]
//
// MODULE defaults to the module of the package this program was built against. The sheet stream
// is the host's own format, read by the host's own code: this program only hands it on, and
// `vornhost dump OUT` shows what it holds.
#include <dlfcn.h>
#include <vorndif/vorncore.h>
#include <vorndif/vorndif.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: example_host FILE.dif OUT [MODULE]\n");
        return 2;
    }
    const char* modulePath = argc == 4 ? argv[3] : VORNDIF_MODULE_PATH;

    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "example_host: cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<char> text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (text.size() > INT_MAX) {  // the filter's lengths are ints
        std::fprintf(stderr, "example_host: %s is larger than 2 GiB\n", argv[1]);
        return 1;
    }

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
        std::ofstream out(argv[2], std::ios::binary);
        out.write(static_cast<const char*>(stream), length);
        out.close();
        if (!out) {
            std::fprintf(stderr, "example_host: cannot write %s\n", argv[2]);
            status = 1;
        } else {
            std::printf("%s: %d bytes of sheet stream in %s\n", argv[1], length, argv[2]);
        }
        MFree(stream);
    }
    dlclose(module);
    return status;
}
