// The stand-in core library, reached the way a module reaches it when no host defines the
// allocator: through the library itself (this test program defines its own, so dlsym is used).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Core {
    void* (*malloc)(int);
    void* (*realloc)(void*, int);
    void (*free)(void*);
};

Core core() {
    std::string path = VORNDIF_MODULE_PATH;
    path = path.substr(0, path.rfind('/') + 1) + "libvorncore.so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    if (!lib) return {};
    return {reinterpret_cast<void* (*)(int)>(dlsym(lib, "MMalloc")),
            reinterpret_cast<void* (*)(void*, int)>(dlsym(lib, "MRealloc")),
            reinterpret_cast<void (*)(void*)>(dlsym(lib, "MFree"))};
}

TEST(StandInCore, SizesOfZeroOrLessGiveNoBlock) {
    Core c = core();
    ASSERT_TRUE(c.malloc && c.realloc && c.free);
    EXPECT_EQ(c.malloc(0), nullptr);
    EXPECT_EQ(c.malloc(-5), nullptr);
    c.free(nullptr);
}

TEST(StandInCore, RefusedResizeLeavesTheBlockAsItWas) {
    Core c = core();
    ASSERT_TRUE(c.malloc && c.realloc && c.free);
    auto* block = static_cast<char*>(c.malloc(16));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "fifteen chars..", 16);
    EXPECT_EQ(c.realloc(block, 0), nullptr);
    EXPECT_EQ(c.realloc(block, -1), nullptr);
    EXPECT_STREQ(block, "fifteen chars..");
    auto* grown = static_cast<char*>(c.realloc(block, 4096));
    ASSERT_NE(grown, nullptr);
    EXPECT_STREQ(grown, "fifteen chars..");
    c.free(grown);
}

}  // namespace
