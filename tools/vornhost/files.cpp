#include "tools/vornhost/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vornhost {

namespace {

bool writeAll(int fd, const void* data, size_t size) {
    auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool readInput(const std::string& path, std::vector<unsigned char>& bytes, std::string& error) {
    int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "is a directory";
        close(fd);
        return false;
    }
    bytes.clear();
    if (S_ISREG(st.st_mode)) bytes.reserve(static_cast<size_t>(st.st_size));
    unsigned char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            if (fd != STDIN_FILENO) close(fd);
            return false;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    if (fd != STDIN_FILENO) close(fd);
    return true;
}

bool writeOutput(const std::string& path, const void* data, size_t size, std::string& error) {
    if (path == "-") {
        if (!writeAll(STDOUT_FILENO, data, size)) {
            error = std::strerror(errno);
            return false;
        }
        return true;
    }
    std::string temp = path + ".partXXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = writeAll(fd, data, size);
    int saved = errno;
    // A new file gets the permissions an ordinary create would give it, not mkstemp's 0600.
    mode_t mask = umask(0);
    umask(mask);
    struct stat st {};
    fchmod(fd, stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~mask));
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        error = std::strerror(saved);
    }
    return ok;
}

}  // namespace vornhost
