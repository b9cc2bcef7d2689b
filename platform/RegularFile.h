#pragma once

// Opening the program's own state files (settings, their lock, the texture
// cache, the cloud refusal) without ever waiting: a FIFO or a device put in
// the place of one would hold an ordinary open, or the first read, for ever.

#include <string>

#include <fcntl.h>

// The error given for a path that exists but is no regular file.
constexpr int kNotRegularFileError = 4096;

// The words for an errno value or kNotRegularFileError.
std::string FileErrorText(int error);

// Opens `path` with `flags` (O_CLOEXEC is added) and keeps the descriptor
// only when it is a regular file, in blocking mode. Otherwise -1, with errno
// set (kNotRegularFileError for a FIFO, a folder, a device ...).
int OpenRegularFile(const std::string& path, int flags, mode_t mode = 0600);

// Reads the regular file `path` whole when it holds at most `maxBytes`.
// False with errno set otherwise (EFBIG when it is larger).
bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* content);
