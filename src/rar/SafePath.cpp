/*
 * Writes an archive entry's bytes as a file below an output folder, creating each folder and the
 * file relative to an open descriptor and refusing symbolic links along the way. WriteOutputFile
 * checks and normalizes the name, then opens the output folder once and passes its descriptor to
 * CreateOutputFile. CreateOutputFile reaches the file's folder through OpenParentFolder, one
 * component at a time, with each openat relative to the folder before it. The file is created
 * fresh and filled by WriteAll. When writing or closing fails, the file is removed again by
 * walking to its folder the same way.
 */
#include "rar/SafePath.h"

#include "rar/EntryName.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace rar {

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

// Removes the file `name` below `rootFd` again, never through a link in its folders.
void RemoveOutputFile(int rootFd, const std::string& name) {
    std::string ignored;
    const int dir = OpenParentFolder(rootFd, name, false, ignored);
    if (dir < 0)
        return;
    ::unlinkat(dir, EntryNameComponents(name).back().c_str(), 0);
    ::close(dir);
}

} // namespace

int OpenParentFolder(int rootFd, const std::string& name, bool lastIsFolder, std::string& error) {
    std::vector<std::string> parts = rar::EntryNameComponents(name);
    std::size_t folders = lastIsFolder ? parts.size() : parts.size() - 1;
    // The root descriptor is duplicated so that closing each folder on the way never closes the
    // caller's rootFd. For "a/b/c.srt" without lastIsFolder, folders is 2: a and b are created as
    // needed, and b's descriptor is returned.
    int dir = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    if (dir < 0) {
        error = std::strerror(errno);
        return -1;
    }
    for (std::size_t i = 0; i < folders; ++i) {
        if (::mkdirat(dir, parts[i].c_str(), kFolderMode) != 0 && errno != EEXIST) {
            error = parts[i] + ": " + std::strerror(errno);
            ::close(dir);
            return -1;
        }
        // O_NOFOLLOW with O_DIRECTORY makes the open fail when a component is a symbolic link or
        // not a folder, so an existing link cannot redirect the walk.
        int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        if (next < 0) {
            error = parts[i] + ": " + std::strerror(errno);
            return -1;
        }
        dir = next;
    }
    return dir;
}

int CreateOutputFile(int rootFd, const std::string& name, std::string& error) {
    int dir = OpenParentFolder(rootFd, name, false, error);
    if (dir < 0)
        return -1;
    std::vector<std::string> parts = rar::EntryNameComponents(name);
    // An existing file is replaced, not written through: it may be a hard link to a file
    // elsewhere.
    if (::unlinkat(dir, parts.back().c_str(), 0) != 0 && errno != ENOENT && errno != EISDIR) {
        error = name + ": " + std::strerror(errno);
        ::close(dir);
        return -1;
    }
    // O_EXCL with O_NOFOLLOW fails, rather than writing through it, when anything has appeared at
    // the name after the unlink.
    int fd = ::openat(dir, parts.back().c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0)
        error = name + ": " + std::strerror(errno);
    ::close(dir);
    return fd;
}

namespace {

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool WriteOutputFile(const std::string& root, const std::string& name, const void* data,
                     std::size_t size, std::string& error) {
    if (!IsSafeEntryName(name, error))
        return false;
    const std::string normalized = NormalizedEntryName(name);
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        error = root + ": " + std::strerror(errno);
        return false;
    }
    const int fd = CreateOutputFile(rootFd, normalized, error);
    bool ok = fd >= 0;
    if (ok && !WriteAll(fd, static_cast<const std::uint8_t*>(data), size)) {
        error = normalized + ": " + std::strerror(errno);
        ok = false;
    }
    // A close error counts only when everything else succeeded, so an earlier error text is kept.
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        error = normalized + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok && fd >= 0)
        RemoveOutputFile(rootFd, normalized);
    ::close(rootFd);
    return ok;
}

} // namespace rar
