#include "tools/vornhost/batch.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>
#include <tuple>

#include "tools/vornhost/messages.h"
#include "tools/vornhost/workers.h"

namespace vornhost {
namespace {

std::string baseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string amount(uint64_t bytes) {
    char buf[32];
    if (bytes < 1024) return std::to_string(bytes) + " B";
    if (bytes < 1024 * 1024) {
        std::snprintf(buf, sizeof buf, "%.1f KiB", static_cast<double>(bytes) / 1024);
    } else {
        std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
    }
    return buf;
}

// "[k/n]", as the progress line counts.
std::string ofTotal(size_t k, size_t n) {
    char text[48];
    std::snprintf(text, sizeof text, "[%zu/%zu]", k, n);
    return text;
}

// The inputs of a batch that would write one output, by that output.
std::map<std::string, std::vector<size_t>> sharedOutputs(const std::vector<std::string>& outputs) {
    std::map<std::string, std::vector<size_t>> users;
    for (size_t i = 0; i < outputs.size(); ++i) users[outputs[i]].push_back(i);
    std::erase_if(users, [](const auto& entry) { return entry.second.size() < 2; });
    return users;
}

// The device and inode of a file named in a batch, links followed; found is false when it
// cannot be looked at (it is missing, or a directory on the way refuses).
struct FileId {
    bool found = false;
    dev_t device = 0;
    ino_t inode = 0;
    auto key() const { return std::make_pair(device, inode); }
};

FileId idOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino};
}

// Drops the second and later naming of one input, with a note: converting it again would only
// write its output twice. One input is the same name, or a name of the same file on disk with
// the same base name ("a/x.dif" and "./a/x.dif"), which would also write one output.
std::vector<FileId> dropRepeats(Batch& b) {
    std::map<std::string, size_t> byName;
    std::map<std::tuple<dev_t, ino_t, std::string>, size_t> byFile;
    std::vector<FileId> ids;
    size_t kept = 0;
    for (size_t i = 0; i < b.inputs.size(); ++i) {
        if (b.progress) b.drawProgress("planning " + ofTotal(i + 1, b.inputs.size()), false);
        auto named = byName.find(b.inputs[i]);
        FileId id = named == byName.end() ? idOf(b.inputs[i]) : FileId{};
        auto same =
            id.found ? byFile.find({id.device, id.inode, baseName(b.inputs[i])}) : byFile.end();
        if (named != byName.end() || same != byFile.end()) {
            size_t k = named != byName.end() ? named->second : same->second;
            std::string earlier =
                b.inputs[k] == b.inputs[i] ? "" : " (as " + shown(b.inputs[k]) + ")";
            if (b.progress) std::fputs("\r\033[K", stderr);  // the note on a line of its own
            std::fprintf(stderr, "vornhost: %s: named more than once%s; converted once\n",
                         shown(b.inputs[i]).c_str(), earlier.c_str());
            continue;
        }
        byName.emplace(b.inputs[i], kept);
        if (id.found)
            byFile.emplace(std::make_tuple(id.device, id.inode, baseName(b.inputs[i])), kept);
        ids.push_back(id);
        b.inputs[kept] = b.inputs[i];
        b.conversions[kept++] = b.conversions[i];
    }
    b.inputs.resize(kept);
    b.conversions.resize(kept);
    return ids;
}

// An output that is an input of the batch (a link in OUTDIR to one, say) would replace that
// input before, or after, it is read: refused.
void refuseOutputsOntoInputs(Batch& b, const std::vector<FileId>& inputIds) {
    std::map<std::pair<dev_t, ino_t>, size_t> inputAt;
    for (size_t i = 0; i < inputIds.size(); ++i)
        if (inputIds[i].found) inputAt.emplace(inputIds[i].key(), i);
    for (size_t i = 0; i < b.outputs.size(); ++i) {
        FileId out = b.refused[i] ? FileId{} : idOf(b.outputs[i]);
        auto input = out.found ? inputAt.find(out.key()) : inputAt.end();
        if (input == inputAt.end()) continue;
        b.refused[i] = true;
        fileError(b.inputs[i],
                  "not converted: its output " + shown(b.outputs[i]) + " would replace " +
                      (input->second == i
                           ? std::string("the input")
                           : "the input " + shown(b.inputs[input->second]) + " of this batch"));
    }
}

}  // namespace

void Batch::drawProgress(const std::string& line, bool force) {
    auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDrawn < std::chrono::milliseconds(100)) return;
    lastDrawn = now;
    std::fprintf(stderr, "\r\033[Kvornhost: %s", line.c_str());
    std::fflush(stderr);
}

void Batch::finished(size_t i, const Outcome& o) {
    std::lock_guard<std::mutex> g(lock);
    ++done;
    if (!o.ok) ++failed;
    bytesIn += o.bytesIn;
    bytesOut += o.bytesOut;
    if (progress && !o.messages.empty()) std::fputs("\r\033[K", stderr);
    std::fputs(o.messages.c_str(), stderr);
    if (progress)
        drawProgress(ofTotal(done, inputs.size()) + " " + shown(inputs[i]),
                     done == 1 || !o.messages.empty());
}

// The output of each input in a batch: OUTDIR/NAME.EXT. Inputs whose names differ only in
// their extension (x.wk1, x.wks) keep it to stay apart (x.wk1.dif, x.wks.dif), and say so.
// Inputs that still share an output (one name in two directories) are refused, all of them:
// whichever was written last would silently replace the others.
void planBatch(const std::string& outputDir, Batch& b) {
    std::string dir = outputDir;
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    b.progress = b.inputs.size() > 1 && isatty(STDERR_FILENO);
    std::vector<FileId> inputIds = dropRepeats(b);
    if (b.progress) std::fputs("\r\033[K", stderr);
    for (size_t i = 0; i < b.inputs.size(); ++i)
        b.outputs.push_back(
            dir + "/" +
            withExtension(baseName(b.inputs[i]), extensionFor(b.conversions[i], b.options.csv)));
    std::vector<std::string> plain = b.outputs;
    for (const auto& shared : sharedOutputs(plain)) {
        const std::vector<size_t>& users = shared.second;
        // One name in several directories stays one name with its extension kept too.
        bool oneName = std::all_of(users.begin(), users.end(), [&](size_t i) {
            return baseName(b.inputs[i]) == baseName(b.inputs[users[0]]);
        });
        for (size_t i : users)
            if (!oneName)
                b.outputs[i] = dir + "/" + baseName(b.inputs[i]) +
                               extensionFor(b.conversions[i], b.options.csv);
    }

    b.refused.assign(b.inputs.size(), false);
    for (const auto& shared : sharedOutputs(b.outputs)) {
        const std::vector<size_t>& users = shared.second;
        for (size_t i : users) {
            b.refused[i] = true;
            // A few of the others by name: thousands of one name would make each line long.
            std::string others;
            size_t named = 0;
            for (size_t k : users)
                if (k != i && named++ < 3)
                    others += (others.empty() ? "" : ", ") + shown(b.inputs[k]);
            if (named > 3) others += " and " + std::to_string(named - 3) + " more";
            fileError(b.inputs[i], "not converted: its output " + shown(shared.first) +
                                       " would also be the output of " + others +
                                       "; convert them into different directories");
        }
    }
    refuseOutputsOntoInputs(b, inputIds);
    for (size_t i = 0; i < b.inputs.size(); ++i)
        if (!b.refused[i] && b.outputs[i] != plain[i])
            std::fprintf(stderr, "vornhost: %s: written as %s, since another input also makes %s\n",
                         shown(b.inputs[i]).c_str(), shown(b.outputs[i]).c_str(),
                         shown(plain[i]).c_str());
}

bool makeDirectory(const std::string& dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        fileError(dir, "not a directory");
        return false;
    }
    if (mkdir(dir.c_str(), 0777) == 0) return true;
    fileError(dir, std::string("cannot create the output directory: ") + std::strerror(errno));
    return false;
}

unsigned defaultJobs() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    int cpus = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    unsigned n = cpus > 0 ? static_cast<unsigned>(cpus) : std::thread::hardware_concurrency();
    return std::clamp(n, 1u, kMaxJobs);
}

int runBatch(Batch& b, unsigned jobs) {
    size_t wanted = std::min<size_t>(jobs, b.inputs.size());
    runOnThreads(
        b.inputs.size(), jobs,
        [&b](size_t i) {
            if (b.refused[i]) return;
            b.finished(
                i, convertFile(b.module, b.conversions[i], b.options, b.inputs[i], b.outputs[i]));
        },
        [&b, wanted](size_t running, const std::system_error& e) {
            std::lock_guard<std::mutex> g(b.lock);
            std::fprintf(stderr, "vornhost: converting %zu files at a time, not %zu: %s\n", running,
                         wanted, std::strerror(e.code().value()));
        });
    if (b.progress) std::fputs("\r\033[K", stderr);

    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - b.started).count();
    size_t failed =
        b.failed + static_cast<size_t>(std::count(b.refused.begin(), b.refused.end(), true));
    std::string files = count(static_cast<long>(b.inputs.size()), "file", "files");
    std::fprintf(stderr, "vornhost: %s: %zu converted, %zu failed; %s read, %s written in %.2f s\n",
                 files.c_str(), b.inputs.size() - failed, failed, amount(b.bytesIn).c_str(),
                 amount(b.bytesOut).c_str(), seconds);
    return failed ? kFailed : kOk;
}

}  // namespace vornhost
