#include "platform/FileLock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

void SetError(std::string* error, const std::string& what)
{
    if (error)
        *error = what + ": " + std::strerror(errno);
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

CFileLock::~CFileLock() { Unlock(); }

CFileLock::Result CFileLock::TryLock(const std::string& path, std::string* error)
{
    Unlock();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetError(error, "cannot create " + path);
        return Result::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        if (held) {
            if (error)
                *error = "held by another process";
        } else {
            SetError(error, "cannot lock " + path);
        }
        ::close(fd);
        return held ? Result::Held : Result::Failed;
    }
    fd_ = fd;
    return Result::Locked;
}

void CFileLock::Unlock()
{
    if (fd_ >= 0) {
        ::close(fd_); // releases the flock
        fd_ = -1;
    }
}

bool ReplaceFileDurably(const std::string& temporary, const std::string& target, std::string* error)
{
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (!ok)
        SetError(error, "cannot flush " + temporary);
    if (fd >= 0)
        ::close(fd);
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        SetError(error, "cannot rename " + temporary + " to " + target);
        ok = false;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    const int folder = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder); // the rename is done; a failed flush here loses nothing now
        ::close(folder);
    }
    return true;
}
