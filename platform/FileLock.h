#pragma once

// An advisory lock on a file (flock), held while the object lives. Used where
// two processes of the user must not do the same job at once; the kernel
// drops the lock when its holder dies, so a crash leaves no stale lock.

#include <string>

class CFileLock {
public:
    CFileLock() = default;
    ~CFileLock();
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    enum class Result {
        Locked, // held by this object now
        Held,   // another holder has it
        Failed, // the file cannot be created or locked (a read-only folder); `error` says why
    };

    // Creates `path` when needed (private to the user) and takes the lock
    // without waiting.
    Result TryLock(const std::string& path, std::string* error = nullptr);
    void Unlock();
    bool Locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Flushes `temporary` to disk and renames it over `target` (both in one
// folder), then flushes the folder, so `target` is always either its old
// content or the whole new one, also after a power cut. On failure the
// temporary file is removed and `target` is untouched.
bool ReplaceFileDurably(const std::string& temporary, const std::string& target, std::string* error = nullptr);
