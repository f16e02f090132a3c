// How a host built against the filter class binds to it: its own declaration of the interface,
// slot for slot, and the module loaded with dlopen. Nothing of the module's headers is used.
#pragma once

#include <dlfcn.h>

#include <string>

namespace hostview {

class Filter {
  public:
    virtual ~Filter() = 0;
    virtual void* importFile(void* input, int inputLength, int& outputLength, void* hostData,
                             const char* hostText) = 0;
    virtual void* exportFile(void* input, int inputLength, int& outputLength, void* hostData,
                             const char* hostText) = 0;
    virtual const char* fileTypeName() = 0;
    virtual const char* fileExtension() = 0;
    virtual int queryFlagA() = 0;
    virtual int queryFlagB() = 0;
    virtual int queryFlagC() = 0;
    virtual int queryFlagD() = 0;
};

using Factory = Filter* (*)(int);

// The module under test, loaded once per test program and kept loaded.
inline void* moduleHandle() {
    static void* handle = dlopen(VORNDIF_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

inline Factory factory() {
    void* h = moduleHandle();
    return h ? reinterpret_cast<Factory>(dlsym(h, "getVornFileFilter")) : nullptr;
}

inline Filter* filter() {
    Factory f = factory();
    return f ? f(0) : nullptr;
}

}  // namespace hostview
