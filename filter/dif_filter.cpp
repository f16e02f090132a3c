#include <cfenv>

#include "export/dif_export.h"
#include "import/dif_import.h"
#include "vorndif/vorndif.h"

// Name, description and version of the module, as ELF notes (owner "VORNDIF"; type 1 the
// description, type 2 the version) that `readelf -n` shows and that a host can find through the
// loaded module's program headers, without an export. The section type is spelled `%note`, the
// one spelling every GNU assembler takes (on ARM32 `@` starts a comment). A WebAssembly module
// is no ELF object and has no notes: its host links the filter in and knows what it is.
#if defined(__ELF__)
__asm__(
    ".pushsection .note.vorndif,\"a\",%note\n"
    ".balign 4\n"
    ".long 8\n"        // owner size, "VORNDIF" and its zero byte
    ".long 2f - 1f\n"  // description size
    ".long 1\n"        // note type
    ".asciz \"VORNDIF\"\n"
    ".balign 4\n"
    "1: .asciz \"The Vorn File Filter DLL for DIF files\"\n"
    "2: .balign 4\n"
    ".long 8\n"
    ".long 4f - 3f\n"
    ".long 2\n"
    ".asciz \"VORNDIF\"\n"
    ".balign 4\n"
    "3: .asciz \"" VORNDIF_VERSION
    "\"\n"
    "4: .balign 4\n"
    ".popsection\n");
#endif

VornFileFilter::~VornFileFilter() = default;

int VornFileFilter::queryFlagD() {
    return 1;
}

DIFVornFileFilter::~DIFVornFileFilter() = default;

namespace {

// Round-to-nearest for one conversion: the exact shortcuts of the number conversions (a product
// or quotient of exact doubles rounded once) give the correctly rounded value only in that mode,
// and the host may have set another for its own work. Its mode is given back afterwards.
class NearestRounding {
  public:
    NearestRounding() : hostMode_(std::fegetround()) {
        if (hostMode_ != FE_TONEAREST) std::fesetround(FE_TONEAREST);
    }
    ~NearestRounding() {
        if (hostMode_ != FE_TONEAREST) std::fesetround(hostMode_);
    }
    NearestRounding(const NearestRounding&) = delete;
    NearestRounding& operator=(const NearestRounding&) = delete;

  private:
    int hostMode_;
};

}  // namespace

void* DIFVornFileFilter::importFile(void* input, int inputLength, int& outputLength, void*,
                                    const char*) {
    NearestRounding nearest;
    return vorn::importDif(static_cast<const unsigned char*>(input), inputLength, outputLength);
}

void* DIFVornFileFilter::exportFile(void* input, int inputLength, int& outputLength, void*,
                                    const char*) {
    NearestRounding nearest;
    return vorn::exportDif(static_cast<const unsigned char*>(input), inputLength, outputLength);
}

const char* DIFVornFileFilter::fileTypeName() {
    return "DIF File";
}
const char* DIFVornFileFilter::fileExtension() {
    return "DIF";
}
int DIFVornFileFilter::queryFlagA() {
    return 1;
}
int DIFVornFileFilter::queryFlagB() {
    return 1;
}
int DIFVornFileFilter::queryFlagC() {
    return 1;
}

namespace {
// Constructed when the library is loaded, destroyed when it is unloaded; stateless.
DIFVornFileFilter theFilter;
}  // namespace

extern "C" VornFileFilter* getVornFileFilter(int index) {
    return index == 0 ? &theFilter : nullptr;
}
