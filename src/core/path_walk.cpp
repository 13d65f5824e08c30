/*
 * Walks a resolved absolute path from "/" one component at a time, each openat(2) starting from
 * the folder just opened. A single descriptor is alive between steps, and the caller owns the one
 * returned.
 */
#include "core/path_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace qv {
namespace {

// Every folder on the way is opened O_PATH: looking through a folder needs no more.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int openAtClosing(int folder, const std::string& component, int flags) {
    const int next = ::openat(folder, component.c_str(), flags);
    // close(2) may overwrite errno, so the openat error is kept and put back for the caller.
    const int error = errno;
    ::close(folder);
    errno = error;
    return next;
}

struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

}  // namespace

std::string resolvedPath(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return {};
    std::unique_ptr<char, FreeDeleter> real(::realpath(path.c_str(), nullptr));
    return real ? std::string(real.get()) : std::string();
}

int openWithoutLinks(const std::string& real, int flags) {
    if (real.empty() || real.front() != '/' || real.find('\0') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    // For "/" alone the root is itself the target and gets the caller's flags; otherwise it is a
    // folder to look through.
    int fd = ::open("/", real.size() == 1 ? flags : kFolderFlags);
    std::size_t start = 1;
    while (fd >= 0 && start < real.size()) {
        auto end = real.find('/', start);
        if (end == std::string::npos) end = real.size();
        const bool last = end == real.size();
        // For "/a/b", "a" is opened with kFolderFlags and "b" with the caller's.
        fd = openAtClosing(fd, real.substr(start, end - start), last ? flags | O_NOFOLLOW | O_CLOEXEC : kFolderFlags);
        start = end + 1;
    }
    return fd;
}

int openParentWithoutLinks(const std::string& real) {
    const auto slash = real.rfind('/');
    if (slash == std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    // "/a" has its slash at 0, and cutting there would leave an empty path.
    return openWithoutLinks(slash == 0 ? std::string("/") : real.substr(0, slash), kFolderFlags);
}

std::string lastComponent(const std::string& real) { return real.substr(real.rfind('/') + 1); }

}  // namespace qv
