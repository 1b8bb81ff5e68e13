#include "mapwriter/output_file.h"

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace mapwriter {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit on a chain of links
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Where a slot of the signal handler's list stands.
enum SlotState : int {
    kFree,      // no writer has it
    kClaimed,   // a writer has it; no file of ours by its path
    kCreating,  // its file is being created on some thread: it may exist or not yet
    kArmed,     // its path names a file of ours that the handler may remove
};

// The temporary files that exist now, for the signal handler.
struct PendingFile {
    std::atomic<int> state{kFree};
    char path[PATH_MAX] = {};
};
constexpr int kPendingSlots = 64;
std::array<PendingFile, kPendingSlots> gPending;

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots' states");

// How long the handler waits for a file that another thread is creating, in milliseconds:
// creating takes microseconds, and a file system that hangs must not hold the signal off.
constexpr int kCreationWaitMs = 2000;

extern "C" void RemovePendingFiles(int signal) {
    for (PendingFile& pending : gPending) {
        // The signal may have reached another thread than the creating one, which goes on
        // meanwhile; once it is done the file either is armed or does not exist.
        int state = pending.state.load();
        for (int waited = 0; state == kCreating && waited < kCreationWaitMs; ++waited) {
            const timespec millisecond{0, 1000000};
            nanosleep(&millisecond, nullptr);
            state = pending.state.load();
        }
        if (state == kArmed) ::unlink(pending.path);
    }
    // Then end as the signal would have ended the process.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

// Installs the handler for the signals that still have their default action; a signal the
// parent set to be ignored (nohup) stays ignored.
void InstallSignalCleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signal : kSignals) {
            struct sigaction current {};
            if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
            struct sigaction handler {};
            handler.sa_handler = RemovePendingFiles;
            sigemptyset(&handler.sa_mask);
            for (int other : kSignals) sigaddset(&handler.sa_mask, other);
            sigaction(signal, &handler, nullptr);
        }
    });
}

int ClaimSlot() {
    for (int i = 0; i < kPendingSlots; ++i) {
        int expected = kFree;
        if (gPending[std::size_t(i)].state.compare_exchange_strong(expected, kClaimed)) return i;
    }
    return -1;
}

// The process's file mode creation mask, read without setting it: umask() would change it for
// every thread, and a file that another thread of a host program creates meanwhile would get
// the passing mask. None when the kernel does not say.
std::optional<mode_t> CurrentUmask() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) return std::nullopt;
    std::optional<mode_t> mask;
    char line[256];
    while (!mask && std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "Umask:", 6) != 0) continue;
        char* end = nullptr;
        const unsigned long value = std::strtoul(line + 6, &end, 8);
        if (end != line + 6 && value <= 0777) mask = mode_t(value);
    }
    std::fclose(status);
    return mask;
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a fifo";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

std::optional<FileId> IdOfFile(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileId{std::uint64_t(status.st_dev), std::uint64_t(status.st_ino)};
}

OutputTarget ResolveOutput(const fs::path& path) {
    OutputTarget target;
    fs::path current = path;
    for (int hops = 0;; ++hops) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0) {
            if (errno == ENOENT) {
                target.path = current;  // a new file; a missing folder shows when it is created
            } else {
                target.error = path.string() + ": " + std::strerror(errno);
            }
            return target;
        }
        if (S_ISLNK(status.st_mode)) {
            if (hops == kMaxLinkHops) {
                target.error = path.string() + ": " + std::strerror(ELOOP);
                return target;
            }
            std::string link(std::size_t(PATH_MAX), '\0');
            const ssize_t length = ::readlink(current.c_str(), link.data(), link.size());
            if (length < 0 || std::size_t(length) >= link.size()) {
                target.error = path.string() +
                               ": cannot read the symbolic link: " + std::strerror(length < 0 ? errno : ENAMETOOLONG);
                return target;
            }
            link.resize(std::size_t(length));
            const fs::path next(link);
            current = next.is_absolute() ? next : current.parent_path() / next;
            continue;
        }
        if (!S_ISREG(status.st_mode)) {
            const std::string named = current == path ? "" : " (through a link to " + current.string() + ")";
            target.error =
                path.string() + named + " is " + KindOf(status.st_mode) + ", not a regular file; it is left as it is";
            return target;
        }
        target.path = current;
        target.existing = FileId{std::uint64_t(status.st_dev), std::uint64_t(status.st_ino)};
        return target;
    }
}

std::string CheckNotInput(const fs::path& output, const fs::path& input) {
    const OutputTarget target = ResolveOutput(output);
    if (!target.existing) return {};
    if (const auto in = IdOfFile(input); !in || *in != *target.existing) return {};
    return output.string() + " is the input file " + input.string() +
           "; writing it would destroy the input, so nothing is written";
}

OutputFile::OutputFile(const fs::path& target) : target_(target) {
    InstallSignalCleanup();
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    if (pattern.size() >= sizeof(PendingFile::path)) {
        errno = ENAMETOOLONG;
        return;
    }
    slot_ = ClaimSlot();
    if (slot_ < 0) {
        errno = EMFILE;
        return;
    }
    PendingFile& pending = gPending[std::size_t(slot_)];
    std::memcpy(pending.path, pattern.c_str(), pattern.size() + 1);
    // The file is created with the signals held off on this thread, so that the handler never
    // runs here in the middle; a handler on another thread waits while the slot says creating.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (int signal : kSignals) sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    pending.state.store(kCreating);
    const int fd = ::mkstemp(pending.path);
    const int error = errno;
    pending.state.store(fd >= 0 ? kArmed : kClaimed);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) {
        pending.state.store(kFree);
        slot_ = -1;
        errno = error;
        return;
    }
    temporary_ = pending.path;
    file_.reset(::fdopen(fd, "wb"));
    if (!file_) ::close(fd);  // the destructor removes the name
}

OutputFile::~OutputFile() {
    file_.reset();
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    if (slot_ >= 0) gPending[std::size_t(slot_)].state.store(kFree);
}

bool OutputFile::Commit() {
    std::FILE* file = file_.release();
    if (file == nullptr) return false;
    // The temporary file is private to its owner while it is written; the finished file gets
    // the mode any new file would. Without the mask it stays private: never wider than asked.
    const std::optional<mode_t> mask = CurrentUmask();
    bool written = std::fflush(file) == 0 && (!mask || ::fchmod(::fileno(file), 0666 & ~*mask) == 0) &&
                   ::fsync(::fileno(file)) == 0;
    int error = errno;
    if (std::fclose(file) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        errno = error;
        return false;
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return false;
    // Disarmed only now: a signal before the rename still finds the temporary name.
    if (slot_ >= 0) gPending[std::size_t(slot_)].state.store(kClaimed);
    temporary_.clear();
    return true;
}

std::string WriteWholeFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
    const OutputTarget target = ResolveOutput(path);
    if (!target.error.empty()) return target.error;
    OutputFile file(target.path);
    if (file.get() == nullptr) {
        const fs::path folder = target.path.has_parent_path() ? target.path.parent_path() : fs::path(".");
        return "cannot create a file in " + folder.string() + ": " + std::strerror(errno);
    }
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        return "cannot write " + path.string() + ": " + std::strerror(errno);
    if (!file.Commit()) return "cannot write " + path.string() + ": " + std::strerror(errno);
    return {};
}

}  // namespace mapwriter
