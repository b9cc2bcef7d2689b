#pragma once

// Creating folders the way the program's own stores want them.

#include <string>

// Creates `folder` and any missing parents, each new one private to the user
// (0700); an existing folder is fine. Returns 0 when `folder` is a directory
// afterwards, else an errno value (ENOENT for an empty path, ENOTDIR when a
// regular file stands in the way).
int MakeFolders(const std::string& folder);
