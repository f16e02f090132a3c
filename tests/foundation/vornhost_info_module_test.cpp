// The command-line host sees the module exactly as a host does: through the factory and the
// vtable, plus the identity note it carries in place of extra exports.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct HostRun {
    int status;
    std::string out;
};

HostRun run(const std::string& args) {
    HostRun r{-1, {}};
    // In a cross build the emulator runs it.
    std::string command = std::string(VORNDIF_EMULATOR) + " " + VORNHOST_PATH + " " + args;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
    int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(VornhostInfo, ShowsWhatTheModuleAnswers) {
    HostRun r = run("info");
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* line :
         {"module:      VORNDIF\n", "description: The Vorn File Filter DLL for DIF files\n",
          "version:     " VORNDIF_VERSION "\n", "type name:   DIF File\n", "extension:   DIF\n",
          "flags:       A=1 B=1 C=1 D=1\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "in:\n" << r.out;
}

TEST(VornhostVersion, ShowsItsOwnAndTheModulesVersion) {
    HostRun r = run("--version");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "vornhost " VORNDIF_VERSION "\nmodule VORNDIF " VORNDIF_VERSION " (" +
                         std::string(VORNDIF_MODULE_PATH) + ")\n");
}

TEST(VornhostVersion, ModuleThatCannotLoadStillShowsVornhostsVersion) {
    HostRun r = run("--module /nonexistent/libvorndif.so --version");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("vornhost " VORNDIF_VERSION "\nmodule: cannot load /nonexistent/", 0), 0u)
        << r.out;
}

TEST(VornhostInfo, ModuleThatCannotLoadIsNamedWithTheProblem) {
    HostRun r = run("--module /nonexistent/libvorndif.so info");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("vornhost: /nonexistent/libvorndif.so: cannot load module"),
              std::string::npos)
        << r.out;
}

TEST(VornhostInfo, ModuleWithoutTheFactoryIsRefused) {
    // The stand-in core library is a loadable library without getVornFileFilter.
    std::string core = std::string(VORNDIF_MODULE_PATH);
    core = core.substr(0, core.rfind('/') + 1) + "libvorncore.so";
    HostRun r = run("--module " + core + " info");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("no getVornFileFilter export"), std::string::npos) << r.out;
}

}  // namespace
