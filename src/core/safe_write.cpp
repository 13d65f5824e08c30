#include "core/safe_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

namespace qv {
namespace {

// ".{name}.qv-tmp-{16 hex digits}": hidden from the user, and ours by its ending.
constexpr std::string_view kTempMark = ".qv-tmp-";
constexpr std::size_t kTempDigits = 16;
// A temp name drawn twice, or one a cleaner took before it was locked, is drawn again.
constexpr int kTempAttempts = 8;

bool startsCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

std::string randomDigits() {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::random_device source;
    std::string digits;
    while (digits.size() < kTempDigits) {
        for (unsigned value = source(), i = 0; i < 8 && digits.size() < kTempDigits; ++i, value >>= 4)
            digits += kDigits[value & 0xf];
    }
    return digits;
}

std::string tempNameFor(std::string_view name) {
    const std::size_t room = kNameMaxBytes - 1 - kTempMark.size() - kTempDigits;
    return "." + cutToBytes(name, room) + std::string(kTempMark) + randomDigits();
}

// The name in the folder still stands for the open file (not a link, not another file since).
bool stillNamed(int folder, const std::string& name, int fd) {
    struct stat named {};
    struct stat opened {};
    return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// Takes the temp file's lock for as long as its writer lives. Where the file system has no locks
// the write goes on unlocked (and its temp files are then never taken for stale).
bool lockAsWriter(int folder, const std::string& name, int fd) {
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    return stillNamed(folder, name, fd);
}

// A temp file of ours nobody holds: its writer was killed before it could place or remove it.
void removeIfStale(int folder, const std::string& name) {
    const Descriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 || !stillNamed(folder, name, file.get())) return;
    ::unlinkat(folder, name.c_str(), 0);
}

}  // namespace

std::string cutToBytes(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    while (limit > 0 && !startsCharacter(text[limit])) --limit;
    return std::string(text.substr(0, limit));
}

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

int Descriptor::release() { return std::exchange(fd_, -1); }

int writeAll(int fd, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

bool isTempName(std::string_view name) {
    const std::size_t suffix = kTempMark.size() + kTempDigits;
    if (name.size() < 1 + suffix || name.front() != '.') return false;
    const std::string_view ending = name.substr(name.size() - suffix);
    if (ending.substr(0, kTempMark.size()) != kTempMark) return false;
    return ending.find_first_not_of("0123456789abcdef", kTempMark.size()) == std::string_view::npos;
}

int writeTemp(int folder, std::string_view forName, std::string_view bytes, TempFile& temp) {
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        std::string name = tempNameFor(forName);
        Descriptor file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (file.get() < 0 && errno == EEXIST) continue;
        if (file.get() < 0) return errno;
        if (!lockAsWriter(folder, name, file.get())) continue;
        int error = writeAll(file.get(), bytes);
        if (error == 0 && ::fsync(file.get()) != 0) error = errno;
        if (error != 0) {
            ::unlinkat(folder, name.c_str(), 0);
            return error;
        }
        temp = {std::move(file), std::move(name)};
        return 0;
    }
    return EEXIST;
}

int renameWithoutReplacing(int folder, const std::string& from, const std::string& to) {
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // No RENAME_NOREPLACE here (NFS, some FUSE file systems): a new hard link never replaces either.
    if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return errno;
    ::unlinkat(folder, from.c_str(), 0);
    return 0;
}

int placeTemp(int folder, TempFile& temp, const std::string& name) {
    return renameWithoutReplacing(folder, temp.name, name);
}

int placeTempOver(int folder, TempFile& temp, const std::string& name) {
    return ::renameat(folder, temp.name.c_str(), folder, name.c_str()) == 0 ? 0 : errno;
}

void discardTemp(int folder, TempFile& temp) { ::unlinkat(folder, temp.name.c_str(), 0); }

void syncFolder(int folder) {
    const Descriptor listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing.get() >= 0) ::fsync(listing.get());
}

void removeStaleTemps(int folder) {
    Descriptor listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing.get() < 0) return;
    DIR* entries = ::fdopendir(listing.get());
    if (!entries) return;
    listing.release();
    std::vector<std::string> temps;
    while (const dirent* entry = ::readdir(entries))
        if (isTempName(entry->d_name)) temps.emplace_back(entry->d_name);
    ::closedir(entries);
    for (const std::string& name : temps) removeIfStale(folder, name);
}

}  // namespace qv
