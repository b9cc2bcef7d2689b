#pragma once

// Creating folders the way the program's own stores want them.

#include <string>

// One of the user's own base folders: $<variable> when it holds an absolute
// path, else the home folder ($HOME, or the password database's when HOME is
// unset or relative) followed by `underHome` (for example "/.cache"). Empty
// when neither gives an absolute path.
std::string UserFolder(const char* variable, const char* underHome);

// Creates `folder` and any missing parents, each new one private to the user
// (0700); an existing folder is fine. Returns 0 when `folder` is a directory
// afterwards, else an errno value (ENOENT for an empty path, ENOTDIR when a
// regular file stands in the way).
int MakeFolders(const std::string& folder);

// Deletes `folder` with everything in it, the way uninstalling deletes the
// data folder: symbolic links are removed, never followed (a link inside that
// points elsewhere leaves its target alone; `folder` itself being a link
// removes only the link). Refuses ("/", the home folder or any folder above
// it, a relative path) with EPERM. Returns 0 when nothing is left (also when
// the folder did not exist), else the errno of the first failure; what could
// be deleted is deleted.
int DeleteFolderTree(const std::string& folder);
