// vornhost never harms a file: what each kind of output target gets from every command (a
// replaced file keeps its mode, links are followed and kept, devices and FIFOs are written
// through, the input is never written over), new files under several jobs all get the umask's
// permissions, an interrupted batch leaves no temporary file, export refuses what it does not
// recognise, and a failure on standard output names it.
#include <grp.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <atomic>
#include <random>
#include <thread>

#include "tests/vornhost/host_run.h"

namespace {

using namespace hostrun;

mode_t currentUmask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

struct stat lstatOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

mode_t modeOf(const std::string& path) {
    return lstatOf(path).st_mode & 07777;
}

std::string linkText(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::read_symlink(path, ignored).string();
}

// The commands, each with an input it converts and the output it writes. Input and output
// have one name, so a batch into the input's own directory would write over it.
struct Command {
    const char* name;
    const char* fileName;
    std::string (*input)();
    std::vector<std::string> (*run)(const std::string& in, const std::string& out);
};

void PrintTo(const Command& c, std::ostream* os) {
    *os << c.name;
}

std::string parentOf(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

const Command kCommands[] = {
    {"Import", "sheet.vorn", [] { return readFile(kSales); },
     [](const std::string& in, const std::string& out) -> std::vector<std::string> {
         return {"import", in, "-o", out};
     }},
    {"Export", "sheet.dif", [] { return LotusFile().integer(0, 0, 7).integer(1, 2, 8).file(); },
     [](const std::string& in, const std::string& out) -> std::vector<std::string> {
         return {"export", in, "-o", out};
     }},
    {"Dump", "sheet.csv",
     [] { return SheetStream("T", 2, 2).number(0, 0, 1.5).text(1, 1, "x").end().bytes(); },
     [](const std::string& in, const std::string& out) -> std::vector<std::string> {
         return {"dump", in, "--csv", "-o", out};
     }},
    {"Batch", "sheet.vorn", [] { return readFile(kSales); },
     [](const std::string& in, const std::string& out) -> std::vector<std::string> {
         return {"import", "-j", "2", "-d", parentOf(out), in};
     }},
};

enum class Target {
    NewFile,
    ExistingFile,
    HardLinkedFile,
    ReadOnlyDirectory,
    SymlinkChain,
    SymlinkToNothing,
    Fifo,
    CharacterDevice,
    LinkToStandardOutput,
    TheInput,
    TheInputThroughASymlink,
    FileWithExtendedAttributes,
    FullDevice,
    SymlinkIntoReadOnlyDirectory,
    PastTheFileSizeLimit,
    ReadOnlyFile,
    ReadOnlyFileForced,
};

const char* nameOf(Target t) {
    switch (t) {
        case Target::NewFile:
            return "NewFile";
        case Target::ExistingFile:
            return "ExistingFile";
        case Target::HardLinkedFile:
            return "HardLinkedFile";
        case Target::ReadOnlyDirectory:
            return "ReadOnlyDirectory";
        case Target::SymlinkChain:
            return "SymlinkChain";
        case Target::SymlinkToNothing:
            return "SymlinkToNothing";
        case Target::Fifo:
            return "Fifo";
        case Target::CharacterDevice:
            return "CharacterDevice";
        case Target::LinkToStandardOutput:
            return "LinkToStandardOutput";
        case Target::TheInput:
            return "TheInput";
        case Target::TheInputThroughASymlink:
            return "TheInputThroughASymlink";
        case Target::FileWithExtendedAttributes:
            return "FileWithExtendedAttributes";
        case Target::FullDevice:
            return "FullDevice";
        case Target::SymlinkIntoReadOnlyDirectory:
            return "SymlinkIntoReadOnlyDirectory";
        case Target::PastTheFileSizeLimit:
            return "PastTheFileSizeLimit";
        case Target::ReadOnlyFile:
            return "ReadOnlyFile";
        case Target::ReadOnlyFileForced:
            return "ReadOnlyFileForced";
    }
    return "?";
}

void PrintTo(Target t, std::ostream* os) {
    *os << nameOf(t);
}

// Root passes over permission bits: without these two capabilities a read-only directory is
// read-only to it too. Exits 77 when they cannot be given up.
void withoutPermissionOverride() {
    if (geteuid() == 0 && (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
                           prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0))
        _exit(77);
}

// Root may write any file: run as the ordinary user nobody instead (as setpriv --reuid=65534
// --regid=65534 --clear-groups would), an ordinary user stays as it is.
void asAnOrdinaryUser() {
    if (geteuid() != 0) return;
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0)
        _exit(77);
}

class OutputTarget : public ScratchTest,
                     public ::testing::WithParamInterface<std::tuple<Command, Target>> {
  protected:
    void TearDown() override {
        chmod(path("out").c_str(), 0755);
        ScratchTest::TearDown();
    }
};

TEST_P(OutputTarget, GetsWhatACarefulToolGivesIt) {
    const Command& command = std::get<0>(GetParam());
    Target target = std::get<1>(GetParam());
    for (const char* sub : {"in", "out", "elsewhere"}) std::filesystem::create_directory(dir / sub);
    std::string in = path(std::string("in/") + command.fileName);
    std::string out = path(std::string("out/") + command.fileName);
    std::string input = command.input();
    writeFile(in, input);
    std::string beside = path(std::string("elsewhere/") + command.fileName);
    Outcome reference = vornhost(command.run(in, beside));
    ASSERT_EQ(reference.status, 0) << reference.err;
    std::string expected = readFile(beside);
    std::filesystem::remove(beside);
    ASSERT_FALSE(expected.empty());
    std::vector<std::string> onlyTheOutput = {command.fileName};
    std::string real = path("elsewhere/real");
    auto convert = [&] { return vornhost(command.run(in, out)); };
    Outcome r;

    switch (target) {
        case Target::NewFile:
            r = convert();
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(readFile(out), expected);
            EXPECT_EQ(modeOf(out), 0666 & ~currentUmask());
            EXPECT_EQ(entries(dir / "out"), onlyTheOutput);
            break;
        case Target::ExistingFile:
            writeFile(out, "earlier");
            chmod(out.c_str(), 0604);
            {
                bool givenAway = chown(out.c_str(), 4321, 4321) == 0;  // only root may
                r = convert();
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(readFile(out), expected);
                EXPECT_EQ(modeOf(out), 0604u);
                if (givenAway) {
                    EXPECT_EQ(lstatOf(out).st_uid, 4321u);
                    EXPECT_EQ(lstatOf(out).st_gid, 4321u);
                }
                EXPECT_EQ(entries(dir / "out"), onlyTheOutput);
            }
            break;
        case Target::HardLinkedFile:
            // Replaced like any file: its other name keeps what it held.
            writeFile(out, "earlier");
            ASSERT_EQ(link(out.c_str(), real.c_str()), 0);
            r = convert();
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(readFile(out), expected);
            EXPECT_EQ(readFile(real), "earlier");
            break;
        case Target::ReadOnlyDirectory:
            writeFile(out, "earlier");
            chmod(path("out").c_str(), 0555);
            r = vornhost(command.run(in, out), "", withoutPermissionOverride);
            if (r.status == 77) GTEST_SKIP() << "cannot give up root's permission override";
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(contains(r.err, out + ": cannot write: Permission denied\n")) << r.err;
            EXPECT_EQ(readFile(out), "earlier");
            EXPECT_EQ(entries(dir / "out"), onlyTheOutput);
            break;
        case Target::SymlinkChain:
            // out -> hop -> ../elsewhere/real, each link relative to its own directory.
            writeFile(real, "earlier");
            chmod(real.c_str(), 0604);
            std::filesystem::create_symlink("../elsewhere/real", path("out/hop"));
            std::filesystem::create_symlink("hop", out);
            r = convert();
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(readFile(real), expected);
            EXPECT_EQ(modeOf(real), 0604u);
            EXPECT_EQ(linkText(out), "hop");
            EXPECT_EQ(linkText(path("out/hop")), "../elsewhere/real");
            EXPECT_EQ(entries(dir / "elsewhere"), std::vector<std::string>{"real"});
            break;
        case Target::SymlinkToNothing:
            std::filesystem::create_symlink(real, out);
            r = convert();
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(readFile(real), expected);
            EXPECT_EQ(modeOf(real), 0666 & ~currentUmask());
            EXPECT_EQ(linkText(out), real);
            break;
        case Target::Fifo: {
            // Read without blocking, so that a vornhost that never opens the FIFO cannot hang
            // the test: a read gives 0 while no writer has it open.
            ASSERT_EQ(mkfifo(out.c_str(), 0644), 0);
            int fifo = open(out.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(fifo, 0);
            std::string got;
            std::atomic<bool> exited{false};
            std::thread reader([&] {
                char buf[65536];
                for (;;) {
                    ssize_t n = read(fifo, buf, sizeof buf);
                    if (n > 0) {
                        got.append(buf, static_cast<size_t>(n));
                    } else if (n == 0 && exited) {
                        break;
                    } else {
                        usleep(1000);
                    }
                }
            });
            r = convert();
            exited = true;
            reader.join();
            close(fifo);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(got, expected);
            EXPECT_TRUE(S_ISFIFO(lstatOf(out).st_mode));
            EXPECT_EQ(entries(dir / "out"), onlyTheOutput);
            break;
        }
        case Target::CharacterDevice: {
            // A null device of our own: what is written is gone, the node stays.
            if (mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                GTEST_SKIP() << "mknod not permitted here: " << std::strerror(errno);
            int probe = open(out.c_str(), O_WRONLY);
            if (probe < 0) GTEST_SKIP() << "devices cannot be opened on this file system";
            close(probe);
            r = convert();
            EXPECT_EQ(r.status, 0) << r.err;
            struct stat st = lstatOf(out);
            EXPECT_TRUE(S_ISCHR(st.st_mode));
            EXPECT_EQ(st.st_rdev, makedev(1, 3));
            EXPECT_EQ(entries(dir / "out"), onlyTheOutput);
            break;
        }
        case Target::LinkToStandardOutput:
            // What /dev/stdout is: a link to the descriptor, here the pipe the test reads.
            std::filesystem::create_symlink("/proc/self/fd/1", out);
            r = convert();
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, expected);
            EXPECT_EQ(linkText(out), "/proc/self/fd/1");
            break;
        case Target::TheInput:
            std::filesystem::remove(in);
            in = out;
            writeFile(in, input);
            r = convert();
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(contains(r.err, "would replace the input")) << r.err;
            EXPECT_EQ(readFile(in), input);
            EXPECT_EQ(entries(dir / "out"), onlyTheOutput);
            break;
        case Target::TheInputThroughASymlink:
            std::filesystem::create_symlink(in, out);
            r = convert();
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(contains(r.err, "would replace the input")) << r.err;
            EXPECT_EQ(readFile(in), input);
            EXPECT_EQ(linkText(out), in);
            break;
        case Target::FileWithExtendedAttributes: {
            // A replaced file used to lose them, and with them its access list.
            writeFile(out, "earlier");
            const char value[] = "kept";
            if (setxattr(out.c_str(), "user.vornhost", value, 4, 0) != 0)
                GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
            r = convert();
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(readFile(out), expected);
            char got[16] = {};
            EXPECT_EQ(getxattr(out.c_str(), "user.vornhost", got, sizeof got), 4);
            EXPECT_STREQ(got, "kept");
            break;
        }
        case Target::FullDevice:
            // A device of our own that is always full (as /dev/full): every write fails.
            if (mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
                GTEST_SKIP() << "mknod not permitted here: " << std::strerror(errno);
            r = convert();
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(contains(r.err, out + ": cannot write: No space left on device")) << r.err;
            EXPECT_TRUE(S_ISCHR(lstatOf(out).st_mode));
            EXPECT_EQ(entries(dir / "out"), onlyTheOutput);
            break;
        case Target::SymlinkIntoReadOnlyDirectory:
            // The message named the link, not the directory that refuses.
            writeFile(real, "earlier");
            std::filesystem::create_symlink(real, out);
            chmod(path("elsewhere").c_str(), 0555);
            r = vornhost(command.run(in, out), "", withoutPermissionOverride);
            chmod(path("elsewhere").c_str(), 0755);
            if (r.status == 77) GTEST_SKIP() << "cannot give up root's permission override";
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(contains(r.err, out + ": cannot write: Permission denied (in " +
                                            path("elsewhere") + ", where the link leads)\n"))
                << r.err;
            EXPECT_EQ(readFile(real), "earlier");
            EXPECT_EQ(entries(dir / "elsewhere"), std::vector<std::string>{"real"});
            break;
        case Target::PastTheFileSizeLimit:
            // ulimit -f: SIGXFSZ used to end the process, its temporary left behind.
            r = vornhost(command.run(in, out), "", [] {
                rlimit limit{4, 4};
                setrlimit(RLIMIT_FSIZE, &limit);
            });
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(contains(r.err, out + ": cannot write: File too large")) << r.err;
            EXPECT_TRUE(entries(dir / "out").empty());
            break;
        case Target::ReadOnlyFile:
        case Target::ReadOnlyFileForced: {
            // A rename needs only the directory: a read-only file was replaced, where a shell's
            // '>' refuses it. --force is for those who mean it.
            writeFile(out, "earlier");
            chmod(out.c_str(), 0444);
            for (const std::string& d : {dir.string(), path("in")}) chmod(d.c_str(), 0755);
            chmod(path("out").c_str(), 0777);
            bool forced = target == Target::ReadOnlyFileForced;
            std::vector<std::string> args = command.run(in, out);
            if (forced) args.push_back("--force");
            r = vornhost(args, "", asAnOrdinaryUser);
            if (r.status == 77) GTEST_SKIP() << "cannot become an ordinary user";
            if (forced) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(readFile(out), expected);
                EXPECT_EQ(modeOf(out), 0444u);
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_TRUE(contains(r.err, out + ": cannot write: Permission denied (--force "
                                                  "replaces a file you may not write)\n"))
                    << r.err;
                EXPECT_EQ(readFile(out), "earlier");
            }
            EXPECT_EQ(entries(dir / "out"), onlyTheOutput);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputTarget,
    ::testing::Combine(
        ::testing::ValuesIn(kCommands),
        ::testing::Values(Target::NewFile, Target::ExistingFile, Target::HardLinkedFile,
                          Target::ReadOnlyDirectory, Target::SymlinkChain, Target::SymlinkToNothing,
                          Target::Fifo, Target::CharacterDevice, Target::LinkToStandardOutput,
                          Target::TheInput, Target::TheInputThroughASymlink,
                          Target::FileWithExtendedAttributes, Target::FullDevice,
                          Target::SymlinkIntoReadOnlyDirectory, Target::PastTheFileSizeLimit,
                          Target::ReadOnlyFile, Target::ReadOnlyFileForced)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "To" + nameOf(std::get<1>(info.param));
    });

class Outputs : public ScratchTest {};

// The umask used to be set to 0 and back around every output, in every worker at once: some
// outputs came out 0666 and the process kept a wrong umask.
TEST_F(Outputs, ABatchUnderManyJobsGivesEveryNewFileTheUmasksPermissions) {
    std::filesystem::create_directory(dir / "in");
    std::vector<std::string> args = {"import", "-j", "16", "-d", path("out")};
    std::string sales = readFile(kSales);
    for (int i = 0; i < 3000; ++i) {
        args.push_back(path("in/f" + std::to_string(i) + ".dif"));
        writeFile(args.back(), sales);
    }
    Outcome r = vornhost(args, "", [] { umask(027); });
    ASSERT_EQ(r.status, 0) << r.err;
    size_t outputs = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir / "out")) {
        ++outputs;
        EXPECT_EQ(modeOf(e.path().string()), 0640u) << e.path();
    }
    EXPECT_EQ(outputs, 3000u);
}

// A DIF table of `rows` rows of ten numbers.
std::string numbersTable(int rows) {
    std::string t = "TABLE\n0,1\n\"t\"\nVECTORS\n0,10\n\"\"\nTUPLES\n0," + std::to_string(rows) +
                    "\n\"\"\nDATA\n0,0\n\"\"\n";
    for (int r = 0; r < rows; ++r) {
        t += "-1,0\nBOT\n";
        for (int c = 0; c < 10; ++c) t += "0," + std::to_string(r * 10 + c) + ".25\nV\n";
    }
    return t + "-1,0\nEOD\n";
}

class Interrupted : public ScratchTest, public ::testing::WithParamInterface<int> {};

// An interrupted batch used to leave the temporary files of the outputs in flight.
TEST_P(Interrupted, BatchLeavesNoTemporaryFileAndEndsByTheSignal) {
    int sig = GetParam();
    std::filesystem::create_directory(dir / "in");
    std::filesystem::create_directory(dir / "out");
    writeFile(path("big.dif"), numbersTable(40000));
    Outcome one = vornhost({"import", path("big.dif"), "-o", "-"});
    ASSERT_EQ(one.status, 0) << one.err;
    // The first input is a FIFO nobody writes: one worker waits on it for good, so the batch
    // is still running when the signal comes, however fast the others are done.
    std::vector<std::string> args =
        commandLine({"import", "-j", "4", "-d", path("out"), path("in/waiting.dif")});
    ASSERT_EQ(mkfifo(args.back().c_str(), 0644), 0);
    for (int i = 0; i < 24; ++i) {
        args.push_back(path("in/t" + std::to_string(i) + ".dif"));
        std::filesystem::create_symlink(path("big.dif"), args.back());
    }
    std::vector<char*> argv = argvOf(args);
    int log = open(path("log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(log, 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(log, 1);
        dup2(log, 2);
        rlimit noCore{0, 0};  // SIGQUIT and SIGXCPU would leave one
        setrlimit(RLIMIT_CORE, &noCore);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(log);
    ASSERT_GT(pid, 0);
    // Strike while an output is being written: a name in OUTDIR that is no finished output.
    auto inFlight = [&] {
        for (const auto& e : std::filesystem::directory_iterator(dir / "out"))
            if (e.path().extension() != ".vorn") return true;
        return false;
    };
    for (int tries = 0; tries < 20000 && !inFlight(); ++tries) usleep(500);
    kill(pid, sig);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFSIGNALED(status))
        << "exited with " << WEXITSTATUS(status) << ": " << readFile(path("log"));
    EXPECT_EQ(WTERMSIG(status), sig);  // a shell shows 128 + the signal
    for (const auto& e : std::filesystem::directory_iterator(dir / "out")) {
        EXPECT_EQ(e.path().extension(), ".vorn") << e.path() << " left behind";
        EXPECT_EQ(readFile(e.path()).size(), one.out.size()) << e.path() << " not complete";
    }
}

// Every signal that ends a process by default; some of them used to end it at once.
INSTANTIATE_TEST_SUITE_P(Outputs, Interrupted,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                                           SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF),
                         [](const auto& info) {
                             std::string name = sigabbrev_np(info.param);
                             return "SIG" + name;
                         });

struct Unrecognised {
    const char* name;
    std::string bytes;
    const char* problem;  // what the bytes are taken for as a record stream
};

void PrintTo(const Unrecognised& u, std::ostream* os) {
    *os << u.name;
}

std::string randomBytes() {
    std::mt19937 random(12);
    std::string bytes(4096, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

class ExportRefuses : public ScratchTest, public ::testing::WithParamInterface<Unrecognised> {};

// Such inputs used to give a warning, an empty table and exit 0.
TEST_P(ExportRefuses, WhatIsNeitherLotusNorARecordStreamUnlessRaw) {
    writeFile(path("in.wk1"), GetParam().bytes);
    Outcome r = vornhost({"export", path("in.wk1"), "-o", path("out.dif")});
    EXPECT_EQ(r.status, 1);
    std::string what = "vornhost: " + path("in.wk1") +
                       ": not a Lotus worksheet, and as a worksheet record stream it has " +
                       GetParam().problem;
    EXPECT_EQ(r.err, what + "; not converted (--raw hands it to the filter as it is)\n");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"in.wk1"});

    r = vornhost({"export", path("in.wk1"), "-o", path("out.dif"), "--raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, what + "; handed to the filter as it is\n");
    EXPECT_EQ(readFile(path("out.dif")).rfind("TABLE\n", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ExportRefuses,
    ::testing::Values(Unrecognised{"EmptyFile", "", "no end-of-stream record"},
                      Unrecognised{"RandomBytes", randomBytes(),
                                   "a negative record length (-634) at offset 0"},
                      Unrecognised{"PngHeader", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
                                   "a record at offset 0 that runs past the end"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Outputs, ExportBatchRefusesTheUnrecognisedAndConvertsTheRest) {
    writeFile(path("a.wk1"), LotusFile().integer(0, 0, 1).file());
    writeFile(path("b.wk1"), "");
    Outcome r = vornhost({"export", "-d", path("out"), path("a.wk1"), path("b.wk1")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, path("b.wk1") + ": not a Lotus worksheet")) << r.err;
    EXPECT_EQ(entries(dir / "out"), std::vector<std::string>{"a.dif"});
}

// A failure on standard output used to be reported as one on "<stdin>".
TEST_F(Outputs, AFailureWritingStandardOutputNamesIt) {
    writeFile(path("in.vorn"), SheetStream().number(0, 0, 1).end().bytes());
    auto pipeNobodyReads = [] {
        int p[2];
        if (pipe(p) != 0) _exit(126);
        close(p[0]);
        dup2(p[1], 1);
        signal(SIGPIPE, SIG_IGN);
    };
    for (std::vector<std::string> args :
         {std::vector<std::string>{"import", kSales, "-o", "-"}, {"dump", path("in.vorn")}}) {
        Outcome r = vornhost(args, "", pipeNobodyReads);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "vornhost: <stdout>: cannot write: Broken pipe\n") << args[0];
    }
}

TEST_F(Outputs, StandardOutputThatIsTheInputIsRefused) {
    std::string stream = SheetStream().number(0, 0, 1).end().bytes();
    writeFile(path("in.vorn"), stream);
    std::string in = path("in.vorn");
    Outcome r = vornhost({"dump", in, "--csv"}, "", [&in] {
        int fd = open(in.c_str(), O_WRONLY | O_APPEND);  // as '>> in.vorn' opens it
        if (fd >= 0) dup2(fd, 1);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vornhost: " + in + ": the output <stdout> would replace the input\n");
    EXPECT_EQ(readFile(in), stream);
}

// A descriptor given by the shell (3>>log, then -o /dev/fd/3) is written as the shell opened
// it: appended to, not replaced and not emptied.
TEST_F(Outputs, ALinkToAnInheritedDescriptorIsWrittenThroughIt) {
    writeFile(path("log"), "earlier\n");
    std::filesystem::create_symlink("/proc/self/fd/3", path("fd3"));
    std::string log = path("log");
    Outcome r = vornhost({"import", kSales, "--csv", "-o", path("fd3")}, "", [&log] {
        int fd = open(log.c_str(), O_WRONLY | O_APPEND);
        if (fd >= 0 && fd != 3) dup2(fd, 3);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(path("log")),
              "earlier\n" + vornhost({"import", kSales, "--csv", "-o", "-"}).out);
    EXPECT_EQ(linkText(path("fd3")), "/proc/self/fd/3");
}

// The temporary file took the output's name and a suffix, too long for a name near the limit.
TEST_F(Outputs, AnOutputWithTheLongestNameIsWritten) {
    std::string out = path(std::string(250, 'n') + ".vorn");
    Outcome r = vornhost({"import", kSales, "-o", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(out), vornhost({"import", kSales, "-o", "-"}).out);
    EXPECT_EQ(entries(dir).size(), 1u);
}

// A pipe is read into a block that grows as bytes arrive, many times over here; the same
// bytes as a file of more than a huge page are mapped.
TEST_F(Outputs, AnInputFromAPipeIsReadWhole) {
    std::string table = numbersTable(20000);
    ASSERT_GT(table.size(), size_t{2} << 20);
    writeFile(path("in.dif"), table);
    Outcome piped = vornhost({"import", "-", "-o", "-"}, table);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, vornhost({"import", path("in.dif"), "-o", "-"}).out);
}

// The export's input mapped (a file of more than a huge page) and read (the same bytes piped)
// gives the same text.
TEST_F(Outputs, AMappedExportInputIsTheBytesPiped) {
    records::Stream s;
    s.record(0, {0x06, 0x04});
    for (int i = 0; i < 150000; ++i) s.number(i % 200, i / 200, i * 0.5);
    s.end();
    std::string stream(s.bytes.begin(), s.bytes.end());
    ASSERT_GT(stream.size(), size_t{2} << 20);
    writeFile(path("in.wks"), stream);
    Outcome mapped = vornhost({"export", path("in.wks"), "-o", "-"});
    EXPECT_EQ(mapped.status, 0) << mapped.err;
    EXPECT_EQ(mapped.out, vornhost({"export", "-", "-o", "-"}, stream).out);
}

// Reading a 2 GiB input whole took seconds and gigabytes before it was refused. With less
// address space than the input, only a refusal by size succeeds in saying why.
TEST_F(Outputs, AnInputOver2GiBIsRefusedByItsSizeBeforeItIsRead) {
    if (sizeof(off_t) < 8) GTEST_SKIP() << "no files of 2 GiB with a 32-bit off_t";
    int fd = open(path("huge.dif").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{1} << 31), 0);  // sparse: takes no room
    close(fd);
    // Sanitizers and an emulator reserve far more address space than that for themselves.
    auto smallAddressSpace = [] {
        rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
        if (!kUnderSanitizer && std::string_view(VORNDIF_EMULATOR).empty())
            setrlimit(RLIMIT_AS, &limit);
    };
    Outcome r = vornhost({"import", path("huge.dif")}, "", smallAddressSpace);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "vornhost: " + path("huge.dif") + ": too large: the filter takes at most 2 GiB\n");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"huge.dif"});
}

// With -o, a sheet without cells gave no file at all, where its CSV is an empty one.
TEST_F(Outputs, DumpOfASheetWithoutCellsWritesAnEmptyCsv) {
    writeFile(path("in.vorn"), SheetStream().end().bytes());
    Outcome r = vornhost({"dump", path("in.vorn"), "--csv", "-o", path("out.csv")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(path("out.csv")));
    EXPECT_EQ(readFile(path("out.csv")), "");
}

// vornhost run with `inChild` called before it starts (standard error to the file `err`),
// for what hostrun::vornhost does not give: the raw wait status and the resources used.
struct Ended {
    int status = 0;  // as waitpid gives it
    rusage usage{};
};

Ended runWaited(const std::vector<std::string>& args, const std::string& err,
                const std::function<void()>& inChild) {
    std::vector<std::string> line = commandLine(args);
    std::vector<char*> argv = argvOf(line);
    Ended e;
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) _exit(126);
        dup2(fd, 2);
        inChild();
        execvp(argv[0], argv.data());
        _exit(127);
    }
    while (pid > 0 && wait4(pid, &e.status, 0, &e.usage) < 0 && errno == EINTR) {
    }
    return e;
}

// A reader of standard output that went away used to get "cannot write: Broken pipe" and exit
// 1 where `cat` ends quietly by SIGPIPE; with SIGPIPE ignored by the parent the failure is still
// reported (AFailureWritingStandardOutputNamesIt).
TEST_F(Outputs, StandardOutputWhoseReaderLeftEndsQuietlyBySigpipe) {
    writeFile(path("big.dif"), numbersTable(20000));
    Ended e = runWaited({"import", path("big.dif"), "-o", "-"}, path("err"), [] {
        int p[2];
        if (pipe(p) != 0) _exit(126);
        close(p[0]);
        dup2(p[1], 1);
        signal(SIGPIPE, SIG_DFL);
    });
    ASSERT_TRUE(WIFSIGNALED(e.status)) << readFile(path("err"));
    EXPECT_EQ(WTERMSIG(e.status), SIGPIPE);
    EXPECT_EQ(readFile(path("err")), "");
}

struct StandardOutputCase {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const StandardOutputCase& c, std::ostream* os) {
    *os << c.name;
}

class StandardOutputFails : public ScratchTest,
                            public ::testing::WithParamInterface<StandardOutputCase> {};

// What goes through stdio (info, --help, --version) used to exit 0 whatever became of it.
TEST_P(StandardOutputFails, IsReportedAndExitsOne) {
    std::string full = path("full");
    if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "mknod not permitted here: " << std::strerror(errno);
    std::vector<std::string> args = GetParam().args;
    Outcome r = vornhost(args, "", [&full] {
        int fd = open(full.c_str(), O_WRONLY);
        if (fd >= 0) dup2(fd, 1);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vornhost: <stdout>: cannot write: No space left on device\n");
    r = vornhost(args, "", [] { close(1); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vornhost: <stdout>: cannot write: Bad file descriptor\n");
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, StandardOutputFails,
    ::testing::Values(StandardOutputCase{"Info", {"--module", VORNDIF_MODULE_PATH, "info"}},
                      StandardOutputCase{"Help", {"--help"}},
                      StandardOutputCase{"CommandHelp", {"export", "--help"}},
                      StandardOutputCase{"Version", {"--version"}},
                      StandardOutputCase{"Import", {"import", kSales, "-o", "-"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Standard input already read from by another program: a file of a huge page or more was
// mapped from its start, so those bytes were read again; a smaller one was read from where
// it stood.
TEST_F(Outputs, StandardInputIsReadFromWhereItStands) {
    for (int rows : {10, 20000}) {
        std::string table = numbersTable(rows);
        writeFile(path("in.dif"), "read by another\n" + table);
        writeFile(path("table.dif"), table);
        Outcome r = vornhost({"import", "-", "--csv", "-o", "-"}, "", [this] {
            int fd = open(path("in.dif").c_str(), O_RDONLY);
            char skipped[16];
            if (fd < 0 || read(fd, skipped, 16) != 16) _exit(126);
            dup2(fd, 0);
        });
        EXPECT_EQ(r.status, 0) << rows << ": " << r.err;
        EXPECT_EQ(r.out, vornhost({"import", path("table.dif"), "--csv", "-o", "-"}).out) << rows;
    }
    EXPECT_GT(numbersTable(20000).size(), size_t{2} << 20);
}

// A 3 GiB sparse file was mapped and read in whole (3 GB resident, seconds) before its first
// byte showed it is no sheet stream; convert then said the filter takes at most 2 GiB, though
// vorn to csv uses no filter. Past 4 GiB both say what a sheet stream holds.
TEST_F(Outputs, AHugeSparseFileIsJudgedByItsFirstBytesAndTheLimitOfItsPath) {
    if (sizeof(off_t) < 8 || sizeof(void*) < 8)
        GTEST_SKIP() << "no 3 GiB files or mappings on a 32-bit system";
    int fd = open(path("s.vorn").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{3} << 30), 0);
    close(fd);
    std::string broken =
        "broken sheet stream at offset 0: it does not begin with the magic "
        "\"Vorn QRT\"\n";
    for (std::vector<std::string> args : {std::vector<std::string>{"dump", path("s.vorn")},
                                          {"convert", path("s.vorn"), path("x.csv")}}) {
        Ended e = runWaited(args, path("err"), [] {});
        EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 1) << args[0];
        EXPECT_TRUE(contains(readFile(path("err")), broken)) << readFile(path("err"));
        EXPECT_LT(e.usage.ru_maxrss, 200 * 1024) << args[0] << ": KiB resident";
    }
    ASSERT_EQ(truncate(path("s.vorn").c_str(), (off_t{4} << 30) + 1), 0);
    for (std::vector<std::string> args : {std::vector<std::string>{"dump", path("s.vorn")},
                                          {"convert", path("s.vorn"), path("x.csv")}}) {
        Outcome r = vornhost(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vornhost: " + path("s.vorn") +
                             ": too large: a sheet stream holds at most 4 GiB\n");
    }
    EXPECT_FALSE(std::filesystem::exists(path("x.csv")));
}

// A name holding a line feed or an escape sequence was printed raw: it could forge a message
// line or recolour the terminal.
TEST_F(Outputs, ControlCharactersInNamesAreShownEscaped) {
    std::string name = path(
        "a\nb\033[31m\t\x7f\xc2\x9b"
        "\xc3\xa9.dif");
    writeFile(name, "no table\n");
    Outcome r = vornhost({"import", name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vornhost: " + path("a\\nb\\x1b[31m\\t\\x7f\\xc2\\x9b\xc3\xa9.dif") +
                         ": not a DIF file: it does not begin with TABLE\n");
}

// A broken stream's partial listing replaced the output file, though the run failed.
TEST_F(Outputs, ADumpOfABrokenStreamLeavesAFileAsItWas) {
    writeFile(path("broken.vorn"), SheetStream("T", 1, 1).number(0, 0, 1).status(0, 0, 7).bytes());
    writeFile(path("keep.out"), "earlier");
    Outcome r = vornhost({"dump", path("broken.vorn"), "--records", "-o", path("keep.out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        contains(r.err, "offset 145: cell record: a status cell with code 7 (0 or 30 expected); " +
                            path("keep.out") + " left as it was\n"))
        << r.err;
    EXPECT_EQ(readFile(path("keep.out")), "earlier");
    r = vornhost({"dump", path("broken.vorn"), "--records", "-o", path("new.out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "(0 or 30 expected); nothing written\n")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(path("new.out")));
    // The grid says so too, as the listing of records does.
    r = vornhost({"dump", path("broken.vorn"), "-o", path("keep.out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, path("keep.out") + " left as it was\n")) << r.err;
    EXPECT_EQ(readFile(path("keep.out")), "earlier");
    // Standard output (here a pipe) gets what came before the break.
    r = vornhost({"dump", path("broken.vorn"), "--records"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "cell A1 (row 0, column 0): number 1\n")) << r.out;
}

// import wrote a sheet stream into x.csv, or CSV into x.vorn, without a word.
TEST_F(Outputs, AnOutputNamedAsAnotherTypeIsWrittenWithAWarning) {
    struct Case {
        std::vector<std::string> args;
        std::string warning;  // after "vornhost: OUT: warning: written as "; empty for none
    } cases[] = {
        {{"import", kSales, "-o", path("x.csv")},
         "a sheet stream, though its name says csv (import --csv writes CSV)"},
        {{"import", kSales, "--csv", "-o", path("x.VORN")},
         "CSV, though its name says vorn (import without --csv writes a sheet stream)"},
        {{"export", kBudget, "-o", path("x.wk1")}, "DIF text, though its name says wk1"},
        {{"import", kSales, "-o", path("x.vorn")}, ""},
        {{"import", kSales, "--csv", "-o", path("x.csv")}, ""},
        {{"import", kSales, "-o", path("x.out")}, ""},
        {{"convert", kSales, path("y.csv")}, ""},
    };
    for (const Case& c : cases) {
        Outcome r = vornhost(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string out = c.args[0] == "convert" ? c.args[2] : c.args.back();
        EXPECT_TRUE(std::filesystem::exists(out)) << out;
        if (c.warning.empty()) {
            EXPECT_FALSE(contains(r.err, "warning")) << r.err;
        } else {
            EXPECT_TRUE(
                contains(r.err, "vornhost: " + out + ": warning: written as " + c.warning + "\n"))
                << r.err;
        }
    }
}

}  // namespace
