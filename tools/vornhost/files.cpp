#include "tools/vornhost/files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "blocks/block_memory.h"
#include "tools/vornhost/messages.h"

namespace vornhost {

namespace {

// ---- temporary files in flight, and the signals that must not leave them behind

// One slot per temporary file that may exist at once. The signal handler reads this table, so
// it is fixed in size and touched only through atomics: a slot is Creating while its thread
// (with the signals blocked) makes the file, Armed while the file exists under its name.
enum SlotState : int { kFree, kCreating, kArmed };
std::atomic<int> slotStates[kMaxJobs];
char slotPaths[kMaxJobs][PATH_MAX];
std::atomic<bool> dying{false};

// The signals whose handler removes the temporaries: every one that would end the process.
sigset_t cleanupSignals;
// Whether a reader that has gone away ends the process (SIGPIPE as the parent left it); only
// vornhost's own start-up decides that, never a program that merely links this code.
bool brokenPipeEnds = false;

// Whether the signal, left to itself, ends the process; the others stop it, go on or do nothing.
bool endsTheProcess(int sig) {
    switch (sig) {
        case SIGKILL:
        case SIGSTOP:
        case SIGTSTP:
        case SIGTTIN:
        case SIGTTOU:
        case SIGCONT:
        case SIGCHLD:
        case SIGURG:
        case SIGWINCH:
            return false;
        default:
            return true;
    }
}

extern "C" void removeTemporariesAndDie(int sig) {
    // From here on no slot is taken (see Temporary), so every file made before is in the
    // table, and none is made after.
    dying.store(true);
    for (size_t i = 0; i < kMaxJobs; ++i) {
        int state;
        // A slot being filled belongs to a thread that has these signals blocked: it is inside
        // mkostemp and done with the slot in a moment.
        while ((state = slotStates[i].load()) == kCreating) {
        }
        if (state == kArmed) unlink(slotPaths[i]);
    }
    // End as the signal ends a process that does not catch it, so the parent sees which.
    signal(sig, SIG_DFL);
    raise(sig);
}

class BlockedSignals {
  public:
    BlockedSignals() { pthread_sigmask(SIG_BLOCK, &cleanupSignals, &saved_); }
    ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

  private:
    sigset_t saved_;
};

// A file beside `target` that only this process knows of until it is renamed over the target.
class Temporary {
  public:
    explicit Temporary(const std::string& target) {
        // NAME.partXXXXXX, with NAME cut where the whole would pass the longest file name.
        size_t slash = target.rfind('/') + 1;  // 0 without a slash
        std::string name = target.substr(0, std::min(target.size(), slash + NAME_MAX - 11));
        name += ".partXXXXXX";
        if (name.size() >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return;
        }
        BlockedSignals blocked;
        for (size_t i = 0; i < kMaxJobs && slot_ < 0; ++i) {
            int expected = kFree;
            if (slotStates[i].compare_exchange_strong(expected, kCreating))
                slot_ = static_cast<int>(i);
        }
        if (slot_ < 0 || dying.load()) {
            if (slot_ >= 0) slotStates[slot_].store(kFree);
            slot_ = -1;
            // Each of at most kMaxJobs workers has one temporary at a time, so a slot is always
            // free: this is the process ending.
            errno = EINTR;
            return;
        }
        char* path = slotPaths[slot_];
        std::memcpy(path, name.c_str(), name.size() + 1);
        fd_ = mkostemp(path, O_CLOEXEC);
        slotStates[slot_].store(fd_ >= 0 ? kArmed : kFree);
        if (fd_ < 0) slot_ = -1;
    }
    ~Temporary() {
        int saved = errno;  // the failure being reported, not the clean-up's
        if (fd_ >= 0) close(fd_);
        if (slot_ >= 0) {
            unlink(slotPaths[slot_]);
            slotStates[slot_].store(kFree);
        }
        errno = saved;
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    int fd() const { return fd_; }

    // Closes the file and renames it over `target`; from then on it is no longer temporary.
    bool replace(const std::string& target) {
        int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0 || rename(slotPaths[slot_], target.c_str()) != 0) return false;
        slotStates[slot_].store(kFree);
        slot_ = -1;
        return true;
    }

  private:
    int slot_ = -1;
    int fd_ = -1;
};

// ---- writing

mode_t newFileMask = 022;

bool writeAll(int fd, const void* data, size_t size) {
    auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The output `make` hands over, written to `fd` piece by piece. On failure errno is the failed
// write's, whatever `make` did after it.
bool writePieces(int fd, const OutputMaker& make) {
    int writeError = 0;
    bool ok = make([fd, &writeError](const void* data, size_t size) {
        if (writeAll(fd, data, size)) return true;
        writeError = errno;
        return false;
    });
    if (!ok) errno = writeError;
    return ok;
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether the link `path` lives in /proc, where links name open descriptors (/proc/self/fd/1,
// and /dev/stdout and /dev/fd/N through it) rather than paths to be followed as text.
bool isDescriptorLink(const std::string& path, std::string& directory) {
    char resolved[PATH_MAX];
    if (!realpath(directoryOf(path).c_str(), resolved)) return false;
    directory = resolved;
    return directory.rfind("/proc/", 0) == 0;
}

// Where an output goes: a file to replace, or something to write through.
struct Destination {
    enum Kind { Replace, WriteThrough, Descriptor } kind = Replace;
    std::string file;       // Replace: the file to replace, links followed
    bool truncate = false;  // WriteThrough: a regular file named by a descriptor link
    int fd = -1;            // Descriptor: one this process holds
};

// A link in /proc names an open descriptor. One of this process's own (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N) is written where it stands, as the shell opened it: appending if so, and a
// socket too, which cannot be opened by name. Another process's is opened, and a regular file
// behind it written from its start, as a shell's '>' would.
void descriptorDestination(const std::string& link, const std::string& directory, Destination& d) {
    std::string name = link.substr(link.rfind('/') + 1);
    int fd = -1;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
    bool ours = directory == "/proc/" + std::to_string(getpid()) + "/fd" && ec == std::errc() &&
                end == name.data() + name.size() && fcntl(fd, F_GETFD) != -1;
    if (ours) {
        d.kind = Destination::Descriptor;
        d.fd = fd;
        return;
    }
    struct stat st {};
    d.kind = Destination::WriteThrough;
    d.file = link;
    d.truncate = stat(link.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool findDestination(const std::string& path, Destination& d) {
    if (path == "-") {
        d.kind = Destination::Descriptor;
        d.fd = STDOUT_FILENO;
        return true;
    }
    // Follow the links, as the kernel would, to the name that is to be replaced or written
    // through. A link to nothing gets its file made where it points.
    d.file = path;
    for (int hops = 0;; ++hops) {
        struct stat link {};
        if (lstat(d.file.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
        std::string directory;
        if (isDescriptorLink(d.file, directory)) {
            descriptorDestination(d.file, directory, d);
            return true;
        }
        if (hops == 40) {
            errno = ELOOP;
            return false;
        }
        char target[PATH_MAX];
        ssize_t n = readlink(d.file.c_str(), target, sizeof target);
        if (n < 0) return false;
        if (static_cast<size_t>(n) == sizeof target) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::string next(target, static_cast<size_t>(n));
        d.file = next[0] == '/' ? next : directoryOf(d.file) + "/" + next;
    }
    // Only a regular file, or none yet, is replaced: a device, a FIFO or a socket is written.
    struct stat st {};
    bool other = stat(d.file.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    d.kind = other ? Destination::WriteThrough : Destination::Replace;
    return true;
}

bool writeThrough(const std::string& path, bool truncate, const OutputMaker& make) {
    int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (truncate ? O_TRUNC : 0));
    if (fd < 0) return false;
    bool ok = writePieces(fd, make);
    int saved = errno;
    if (close(fd) != 0 && ok) return false;
    errno = saved;
    return ok;
}

// The extended attributes of `from`, its access lists among them, given to the file open as
// `to`, each one the file system holds and lets this process set; the others are left out.
void copyExtendedAttributes(const std::string& from, int to) {
    ssize_t length = listxattr(from.c_str(), nullptr, 0);
    if (length <= 0) return;
    std::vector<char> names(static_cast<size_t>(length));
    length = listxattr(from.c_str(), names.data(), names.size());
    std::vector<char> value;
    for (size_t at = 0; length > 0 && at < static_cast<size_t>(length);
         at += std::strlen(&names[at]) + 1) {
        const char* name = &names[at];
        ssize_t size = getxattr(from.c_str(), name, nullptr, 0);
        if (size < 0) continue;
        value.resize(static_cast<size_t>(size));
        size = getxattr(from.c_str(), name, value.data(), value.size());
        if (size >= 0) fsetxattr(to, name, value.data(), static_cast<size_t>(size), 0);
    }
}

bool replaceFile(const std::string& file, const OutputMaker& make) {
    Temporary temp(file);
    if (temp.fd() < 0 || !writePieces(temp.fd(), make)) return false;
    struct stat old {};
    if (stat(file.c_str(), &old) == 0) {
        // The replacement is the same file to its users: mode, extended attributes and, where
        // allowed, owner. The owner first, since a change of owner clears the set-user-ID bits.
        if ((old.st_uid != geteuid() || old.st_gid != getegid()) &&
            fchown(temp.fd(), old.st_uid, old.st_gid) != 0) {
            // not allowed to give it away: the new file is ours, with the old mode
        }
        if (fchmod(temp.fd(), old.st_mode & 07777) != 0) return false;
        copyExtendedAttributes(file, temp.fd());
    } else if (fchmod(temp.fd(), 0666 & ~newFileMask) != 0) {
        return false;
    }
    // The file replaced is held (by its name's entry, opening nothing) until the rename is done.
    // A rename over a file drops the entry's last hold while it keeps the directory locked, and
    // the kernel frees the file's pages then: megabytes of page cache that every other worker's
    // create and rename in the directory would wait for. Held here, they are freed at the close,
    // outside the lock.
    const int replaced = open(file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const bool renamed = temp.replace(file);
    const int saved = errno;  // the rename's, for the report
    if (replaced >= 0) close(replaced);
    errno = saved;
    return renamed;
}

}  // namespace

// The `size` bytes of a regular file from offset `at`, mapped read-only: no copy and no fresh
// pages, the file's own cached pages. They are read in before the module reads them rather than
// one fault at a time, once the first bytes look like the input wanted: a sparse file of
// gigabytes that is no such input stays unread.
bool Input::map(int fd, off_t at, uint64_t size, HeadCheck looksRight) {
    auto page = static_cast<off_t>(sysconf(_SC_PAGESIZE));
    off_t start = at / page * page;
    auto lead = static_cast<size_t>(at - start);
    size_t length = lead + static_cast<size_t>(size);
    void* mapped = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, start);
    if (mapped == MAP_FAILED) return false;
    unsigned char* bytes = static_cast<unsigned char*>(mapped) + lead;
    block_.reset(bytes);
    block_.get_deleter().mappedSize = length;
    block_.get_deleter().mappedLead = lead;
    size_ = static_cast<size_t>(size);
    constexpr size_t kHead = 65536;
    if (!looksRight || looksRight({bytes, std::min<size_t>(kHead, size_)})) {
#ifdef MADV_POPULATE_READ
        if (madvise(mapped, length, MADV_POPULATE_READ) != 0)
#endif
            madvise(mapped, length, MADV_WILLNEED);
    }
    // What is taken from standard input is gone from it, as when it is read.
    lseek(fd, at + static_cast<off_t>(size), SEEK_SET);
    return true;
}

void prepareOutputs() {
    newFileMask = umask(0);
    umask(newFileMask);
    // A file grown past the size limit (ulimit -f) gives EFBIG to the write, which removes its
    // temporary and reports it, rather than ending the process.
    signal(SIGXFSZ, SIG_IGN);
    // A reader gone away gives EPIPE to the write: a FIFO in a batch fails that output alone,
    // and standard output ends the process by SIGPIPE after all (endIfReaderGone).
    struct sigaction old {};
    brokenPipeEnds = sigaction(SIGPIPE, nullptr, &old) != 0 || old.sa_handler != SIG_IGN;
    signal(SIGPIPE, SIG_IGN);

    // A signal the parent left ignored stays ignored, and one a runtime already catches (a
    // sanitizer's SIGSEGV) keeps its handler; every other one that would end the process
    // removes the temporaries first.
    sigemptyset(&cleanupSignals);
    for (int s = 1; s < NSIG; ++s) {
        if (!endsTheProcess(s) || sigaction(s, nullptr, &old) != 0 || old.sa_handler != SIG_DFL ||
            (old.sa_flags & SA_SIGINFO))
            continue;
        sigaddset(&cleanupSignals, s);
    }
    struct sigaction cleanup {};
    cleanup.sa_handler = removeTemporariesAndDie;
    cleanup.sa_mask = cleanupSignals;
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(&cleanupSignals, s) == 1) sigaction(s, &cleanup, nullptr);
}

void endIfReaderGone(int error) {
    if (error == EPIPE && brokenPipeEnds) removeTemporariesAndDie(SIGPIPE);
}

ReadResult readInput(const std::string& path, uint64_t limit, Input& input, std::string& error,
                     HeadCheck looksRight) {
    int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return ReadResult::Failed;
    }
    struct Closer {
        int fd;
        ~Closer() {
            if (fd != STDIN_FILENO) close(fd);
        }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        return ReadResult::Failed;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "is a directory";
        return ReadResult::Failed;
    }
    bool regular = S_ISREG(st.st_mode);
    // Standard input may have been read from already ('{ head -c 10 >/dev/null; vornhost
    // import -; } < file'): the input is what is left of it.
    off_t at = regular ? lseek(fd, 0, SEEK_CUR) : 0;
    if (at < 0 || at > st.st_size) at = regular ? st.st_size : 0;
    uint64_t left = regular ? static_cast<uint64_t>(st.st_size - at) : 0;
    if (left > limit) return ReadResult::TooLarge;
    input.device_ = st.st_dev;
    input.inode_ = st.st_ino;
    input.block_.reset();
    input.block_.get_deleter() = {};
    if (regular && left >= blockmem::kLargeBlock && input.map(fd, at, left, looksRight))
        return ReadResult::Read;
    // A file is read with one read into a block of its size; the byte beyond lets the next
    // read see its end without growing the block. A pipe's block grows as bytes arrive. A large
    // block is mapped on huge pages where the system has them (a fresh 4 KB page costs more
    // than the bytes read into it), and grows without a copy.
    size_t capacity = regular ? static_cast<size_t>(left) + 1 : 65536;
    size_t got = 0;
    for (;;) {
        if (!input.block_ || got == capacity) {
            // Never more than one byte past the limit: that byte is what tells a pipe too long.
            uint64_t most = limit < SIZE_MAX ? limit + 1 : SIZE_MAX;
            size_t wanted = !input.block_             ? capacity
                            : capacity > SIZE_MAX / 2 ? SIZE_MAX
                                                      : capacity * 2;
            if (wanted > most) wanted = static_cast<size_t>(most);
            void* grown = blockmem::resize(input.block_.get(), wanted);
            if (!grown) {
                error = std::strerror(ENOMEM);
                return ReadResult::Failed;
            }
            (void)input.block_.release();
            input.block_.reset(static_cast<unsigned char*>(grown));
            capacity = wanted;
        }
        ssize_t n = read(fd, input.block_.get() + got, capacity - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            return ReadResult::Failed;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
        if (got > limit) return ReadResult::TooLarge;
    }
    input.size_ = got;
    return ReadResult::Read;
}

void Input::Free::operator()(unsigned char* p) const {
    if (mappedSize)
        munmap(p - mappedLead, mappedSize);
    else
        blockmem::release(p);
}

bool wouldOverwrite(const Input& input, const std::string& output) {
    // Standard output counts too: 'vornhost dump x.vorn > x.vorn' (the shell has emptied the
    // input already, and the message says why nothing came of it).
    struct stat st {};
    bool found = output == "-" ? fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)
                               : stat(output.c_str(), &st) == 0;
    return found && st.st_dev == input.device_ && st.st_ino == input.inode_;
}

bool writesAFileWhole(const std::string& path) {
    Destination d;
    return findDestination(path, d) &&
           (d.kind == Destination::Replace || (d.kind == Destination::WriteThrough && d.truncate));
}

bool writeOutput(const std::string& path, const OutputMaker& make, bool force, std::string& error) {
    Destination d;
    if (!findDestination(path, d)) {
        error = std::strerror(errno);
        return false;
    }
    // A file this user may not write is left alone, as a shell's '>' would leave it, though
    // replacing it needs only the directory.
    struct stat st {};
    if (d.kind == Destination::Replace && !force && stat(d.file.c_str(), &st) == 0 &&
        faccessat(AT_FDCWD, d.file.c_str(), W_OK, AT_EACCESS) != 0) {
        error = std::string(std::strerror(errno)) + " (--force replaces a file you may not write)";
        return false;
    }
    bool ok = d.kind == Destination::Descriptor     ? writePieces(d.fd, make)
              : d.kind == Destination::WriteThrough ? writeThrough(d.file, d.truncate, make)
                                                    : replaceFile(d.file, make);
    if (ok) return true;
    if (d.kind == Destination::Descriptor && d.fd == STDOUT_FILENO) endIfReaderGone(errno);
    error = std::strerror(errno);
    // Where a link leads elsewhere, the directory that refuses is that one.
    if (d.kind == Destination::Replace && d.file != path)
        error += " (in " + shown(directoryOf(d.file)) + ", where the link leads)";
    return false;
}

bool writeOutput(const std::string& path, const void* data, size_t size, bool force,
                 std::string& error) {
    return writeOutput(
        path, [=](const PieceWriter& write) { return write(data, size); }, force, error);
}

}  // namespace vornhost
