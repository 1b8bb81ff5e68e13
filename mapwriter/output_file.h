#pragma once
// Safe replacement of an output file. A command's output is written under a temporary name
// beside its final place and renamed when complete, so a reader never sees half a file:
//   - a symbolic link is followed, and the file it names is replaced (temporary beside it);
//   - an existing output that is not a regular file (device, fifo, socket, directory) is
//     refused, never replaced;
//   - an output that is one of the command's inputs (same device and inode) is refused;
//   - SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ and SIGABRT remove every temporary file before
//     the process ends, on whichever thread of the process they arrive; only the process that
//     created a file removes it, never a child forked meanwhile;
//   - a write past the process's file size limit (ulimit -f) fails with EFBIG like any write
//     error instead of raising SIGXFSZ;
//   - a writer keeps a lock on its temporary file while it lives, and the next write to the
//     same target removes the temporary files nobody holds: those of a process that was killed
//     outright (SIGKILL) or crashed;
//   - the process's umask is only read, never set, so that the files other threads of a host
//     program create meanwhile keep their modes.
// No Qt: names are bytes and reach open() unchanged.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace mapwriter {

// A file as the file system knows it: equal ids are the same file whatever the path's spelling.
struct FileId {
    std::uint64_t device = 0, inode = 0;
    bool operator==(const FileId&) const = default;
};

// The id of the file a path names, following symbolic links; nullopt when there is none.
std::optional<FileId> IdOfFile(const std::filesystem::path& path);

struct OutputTarget {
    std::filesystem::path path;      // where the finished file goes: past any symbolic links
    std::optional<FileId> existing;  // the file it replaces, if one is there
    std::string error;               // why the output cannot be written; empty when it can
};

// Follows `path` through symbolic links (relative ones from the link's folder) to the name
// the output will take, and refuses an existing file there that is not a regular file.
OutputTarget ResolveOutput(const std::filesystem::path& path);

// Empty when writing `output` leaves `input` untouched; else a line saying that it is the
// input, naming both as given.
std::string CheckNotInput(const std::filesystem::path& output, const std::filesystem::path& input);

// A file under a hidden temporary name beside the target. It is removed by the destructor
// unless committed, and by the signals above while it exists.
class OutputFile {
public:
    // Creates the temporary file for `target` (a path as ResolveOutput gives it); check
    // get() for success, errno then holds the reason.
    explicit OutputFile(const std::filesystem::path& target);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* get() const { return file_.get(); }

    // Flushes, syncs and renames the file to the target with the mode a new file gets from
    // the umask; false (errno set) when any step failed, and then nothing is left behind.
    bool Commit();

private:
    // A copy of the object in a child forked after it was made: the file is the parent's.
    bool Inherited() const;

    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::filesystem::path target_, temporary_;
    int slot_ = -1;  // its entry in the list the signal handler removes
    int fd_ = -1;    // the temporary file's descriptor, which file_ writes through
    pid_t owner_;    // the process that created the file
    std::unique_ptr<std::FILE, Closer> file_;
};

// Writes `bytes` to `path` through ResolveOutput and an OutputFile. Empty on success, else the
// reason as one line.
std::string WriteWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace mapwriter
