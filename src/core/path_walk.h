#pragma once
// Opening what a resolved path names without following a link anywhere on the way. A path checked
// against the user's choices and opened by its text later could meanwhile lead elsewhere through a
// folder swapped for a link; walked one component at a time with O_NOFOLLOW, it fails instead.
#include <string>

namespace qv {

// The path with links, "." and ".." resolved; empty when it does not exist (or holds a NUL).
std::string resolvedPath(const std::string& path);

// The path must be absolute, with no ".", ".." or link in it (realpath(3)'s result). Returns a
// descriptor, or -1 with errno set (ELOOP or ENOTDIR when a component is now a link).
int openWithoutLinks(const std::string& real, int flags);

// The folder holding the last component of `real`, as a descriptor for openat(2) (O_PATH).
int openParentWithoutLinks(const std::string& real);

// The name `real` has in its folder, as the system gives it: the bytes after the last '/'.
std::string lastComponent(const std::string& real);

}  // namespace qv
