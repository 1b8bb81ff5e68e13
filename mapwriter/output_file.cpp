#include "mapwriter/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

namespace mapwriter {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit on a chain of links
// The signals whose default action ends the process and that a writer may meet: asked to stop,
// its terminal gone, its output's reader gone, past the file size limit, an abort.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGABRT};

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
    // The process that created the file: a child forked meanwhile has a copy of the list.
    std::atomic<pid_t> owner{0};
    char path[PATH_MAX] = {};
};
constexpr int kPendingSlots = 64;
std::array<PendingFile, kPendingSlots> gPending;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the signal handler reads the slots");

// How long the handler waits for a file that another thread is creating, in milliseconds:
// creating takes microseconds, and a file system that hangs must not hold the signal off.
constexpr int kCreationWaitMs = 2000;

extern "C" void RemovePendingFiles(int signal) {
    const pid_t self = ::getpid();
    for (PendingFile& pending : gPending) {
        if (pending.owner.load() != self) continue;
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

// How often a temporary file is created anew when another writer's sweep removed it before
// its lock was taken (see CreateLocked); each time needs a sweep between two system calls.
constexpr int kCreateAttempts = 8;

// Takes the lock a writer holds on its temporary file for as long as it lives, waiting out a
// sweep that holds it for a moment. On a file system without locks the file stays unlocked,
// and then no sweep can take its lock and remove it either.
void LockWhileWriting(int fd) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// Creates the file from `pattern` into `path` (mkstemp) and locks it. Another writer's sweep
// may remove the file between the two; the link count then says so, and a new one is made.
int CreateLocked(char* path, const std::string& pattern) {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        std::memcpy(path, pattern.c_str(), pattern.size() + 1);
        const int fd = ::mkstemp(path);
        if (fd < 0) return -1;
        // A program the host starts would hold the lock for as long as it runs.
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        struct stat status {};
        LockWhileWriting(fd);
        if (::fstat(fd, &status) == 0 && status.st_nlink > 0) return fd;
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

// Whether `name` is a temporary name made from `prefix` (".target.") by mkstemp.
bool IsTemporaryName(std::string_view name, std::string_view prefix) {
    constexpr std::size_t kRandomChars = 6;
    if (name.size() != prefix.size() + kRandomChars || !name.starts_with(prefix)) return false;
    for (const char c : name.substr(prefix.size()))
        if (!(c >= '0' && c <= '9') && !(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z')) return false;
    return true;
}

// Removes the temporary files of earlier writes to the same target that no writer holds any
// more: a process killed outright or crashed could not remove its own.
void RemoveAbandonedFiles(const fs::path& folder, std::string_view prefix) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsTemporaryName(entry->d_name, prefix)) continue;
        // Opened for writing: over NFS an exclusive lock needs it.
        const int fd = ::openat(dirFd, entry->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {};
        struct stat named {};
        // Only a regular file of this user whose lock is free, and only while the name still
        // names that file.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            ::unlinkat(dirFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// The temporary file's stream writes with SIGXFSZ held off on the writing thread: a write past
// the file size limit then fails with EFBIG, and the signal it raised is taken back before the
// mask is restored, so that it neither ends the process nor changes how the host handles it.
ssize_t WriteHoldingOffSizeSignal(void* cookie, const char* data, std::size_t size) {
    const int fd = int(reinterpret_cast<std::intptr_t>(cookie));
    sigset_t sizeSignal, previous;
    sigemptyset(&sizeSignal);
    sigaddset(&sizeSignal, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &sizeSignal, &previous);
    std::size_t done = 0;
    int error = 0;
    while (done < size) {
        const ssize_t wrote = ::write(fd, data + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            error = wrote < 0 ? errno : EIO;
            break;
        }
        done += std::size_t(wrote);
    }
    if (error == EFBIG && sigismember(&previous, SIGXFSZ) == 0) {
        const timespec now{0, 0};
        ::sigtimedwait(&sizeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (error != 0) errno = error;
    return ssize_t(done);  // short: the stream sets its error
}

int SeekFile(void* cookie, off64_t* offset, int whence) {
    const off64_t at = ::lseek64(int(reinterpret_cast<std::intptr_t>(cookie)), *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

int CloseFile(void* cookie) {
    return ::close(int(reinterpret_cast<std::intptr_t>(cookie)));
}

// A write-only stream over `fd` that owns it.
std::FILE* OpenStream(int fd) {
    const cookie_io_functions_t functions{nullptr, WriteHoldingOffSizeSignal, SeekFile, CloseFile};
    return ::fopencookie(reinterpret_cast<void*>(std::intptr_t(fd)), "wb", functions);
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

OutputFile::OutputFile(const fs::path& target) : target_(target), owner_(::getpid()) {
    InstallSignalCleanup();
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string prefix = "." + target.filename().string() + ".";
    const std::string pattern = (folder / (prefix + "XXXXXX")).string();
    if (pattern.size() >= sizeof(PendingFile::path)) {
        errno = ENAMETOOLONG;
        return;
    }
    RemoveAbandonedFiles(folder, prefix);
    slot_ = ClaimSlot();
    if (slot_ < 0) {
        errno = EMFILE;
        return;
    }
    PendingFile& pending = gPending[std::size_t(slot_)];
    pending.owner.store(owner_);
    // The file is created with the signals held off on this thread, so that the handler never
    // runs here in the middle; a handler on another thread waits while the slot says creating.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (int signal : kSignals) sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    pending.state.store(kCreating);
    const int fd = CreateLocked(pending.path, pattern);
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
    fd_ = fd;
    file_.reset(OpenStream(fd));
    if (!file_) {  // the destructor removes the name
        ::close(fd);
        fd_ = -1;
    }
}

bool OutputFile::Inherited() const {
    return ::getpid() != owner_;
}

OutputFile::~OutputFile() {
    if (Inherited()) {
        // The parent's unwritten bytes and its file stay the parent's.
        if (file_) ::__fpurge(file_.get());
        file_.reset();
        return;
    }
    file_.reset();
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    if (slot_ >= 0) gPending[std::size_t(slot_)].state.store(kFree);
}

bool OutputFile::Commit() {
    if (Inherited()) {
        errno = EPERM;
        return false;
    }
    std::FILE* file = file_.release();
    if (file == nullptr) return false;
    // The temporary file is private to its owner while it is written; the finished file gets
    // the mode any new file would. Without the mask it stays private: never wider than asked.
    const std::optional<mode_t> mask = CurrentUmask();
    bool written = std::fflush(file) == 0 && (!mask || ::fchmod(fd_, 0666 & ~*mask) == 0) && ::fsync(fd_) == 0;
    int error = errno;
    if (std::fclose(file) != 0 && written) {
        written = false;
        error = errno;
    }
    fd_ = -1;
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
