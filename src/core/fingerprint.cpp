#include "core/fingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "core/commands.h"
#include "core/path_walk.h"

namespace qv {
namespace {

constexpr std::size_t kChunkSize = 65536;
constexpr const char* kOpenFailurePrefix = "Impossibile aprire il file: ";
constexpr const char* kReadFailurePrefix = "Errore di lettura: ";
constexpr const char* kNotRegularText =
    "Impossibile aprire il file: non è un file regolare (dispositivo, pipe o socket)";

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);  // AT_FDCWD is negative too: never closed
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

struct FingerprintContextDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using FingerprintContext = std::unique_ptr<EVP_MD_CTX, FingerprintContextDeleter>;

FileFingerprint failure(const char* prefix, int code) {
    return {FingerprintStatus::Failed, std::string(prefix) + osErrorDescription(code)};
}

// A path with an embedded NUL would silently name a shorter path: refuse it instead.
bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// O_NONBLOCK keeps a pipe put in the file's place after the check from blocking open(2); it has
// no effect on regular files. No flock: others may read, write, rename or delete meanwhile.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

FileStamp stampOf(const struct stat& info) {
    return {static_cast<std::int64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000};
}

// Linux opens a folder for reading; it is refused when opening, not when reading. Anything else
// that is not a regular file is refused with its own text.
std::optional<FileFingerprint> refusalOf(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return failure(kOpenFailurePrefix, EISDIR);
    if (!S_ISREG(info.st_mode)) return FileFingerprint{FingerprintStatus::Failed, kNotRegularText};
    return std::nullopt;
}

bool differs(const struct stat& info, const std::optional<FileStamp>& expected) {
    return expected && stampOf(info) != *expected;
}

std::string lowercaseHex(const unsigned char* bytes, unsigned int length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return text;
}

// An interrupted read is a failed read like any other: nothing is retried.
FileFingerprint fingerprintOf(int fd, const ReadingCancelled& cancelled) {
    FingerprintContext ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return failure(kReadFailurePrefix, ENOMEM);
    std::vector<unsigned char> chunk(kChunkSize, 0);
    for (;;) {
        if (cancelled && cancelled()) return {FingerprintStatus::Cancelled, {}};
        const ssize_t delivered = ::read(fd, chunk.data(), chunk.size());
        if (delivered < 0) return failure(kReadFailurePrefix, errno);
        if (delivered == 0) break;
        EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<std::size_t>(delivered));
    }
    unsigned char fingerprint[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), fingerprint, &length);
    return {FingerprintStatus::Done, lowercaseHex(fingerprint, length)};
}

// `name` inside `folder` (AT_FDCWD: a path as it is), following a link in its place or not.
FileFingerprint fingerprintAt(int folder, const std::string& name, const std::optional<FileStamp>& expected,
                              const ReadingCancelled& cancelled, bool followLink) {
    // Looked at before opening: opening a device or a pipe can itself block or act on it.
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return failure(kOpenFailurePrefix, errno);
    if (S_ISLNK(info.st_mode)) return failure(kOpenFailurePrefix, ELOOP);
    if (auto refusal = refusalOf(info)) return *refusal;
    if (differs(info, expected)) return {FingerprintStatus::Changed, {}};
    FileDescriptor file(::openat(folder, name.c_str(), kReadFlags | (followLink ? 0 : O_NOFOLLOW)));
    if (file.get() < 0) return failure(kOpenFailurePrefix, errno);
    // And again on what was opened: the name may have been given to something else meanwhile.
    if (::fstat(file.get(), &info) != 0) return failure(kOpenFailurePrefix, errno);
    if (auto refusal = refusalOf(info)) return *refusal;
    if (differs(info, expected)) return {FingerprintStatus::Changed, {}};
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    FileFingerprint fingerprint = fingerprintOf(file.get(), cancelled);
    if (fingerprint.status == FingerprintStatus::Done && expected) {
        if (::fstat(file.get(), &info) != 0 || differs(info, expected)) return {FingerprintStatus::Changed, {}};
    }
    return fingerprint;
}

}  // namespace

FileFingerprint openFailure(int code) { return failure(kOpenFailurePrefix, code); }

FileFingerprint fingerprintRegularFile(const std::string& filePath, const std::optional<FileStamp>& expected,
                                       const ReadingCancelled& cancelled, bool followLink) {
    if (holdsNul(filePath)) return failure(kOpenFailurePrefix, EINVAL);
    // A file the user named is looked at and opened by its path: a link they chose is theirs to
    // choose. A file reached through a folder is looked at and opened by name inside its folder,
    // reached without following a link, so that a folder above it swapped for a link since the path
    // was checked leads nowhere rather than outside what was chosen.
    if (followLink) return fingerprintAt(AT_FDCWD, filePath, expected, cancelled, true);
    const FileDescriptor folder(openParentWithoutLinks(filePath));
    if (folder.get() == -1) return failure(kOpenFailurePrefix, errno);
    return fingerprintAt(folder.get(), lastComponent(filePath), expected, cancelled, false);
}

FileFingerprint fingerprintInFolder(int folder, const std::string& name, const std::optional<FileStamp>& expected,
                                    const ReadingCancelled& cancelled) {
    if (holdsNul(name)) return failure(kOpenFailurePrefix, EINVAL);
    return fingerprintAt(folder, name, expected, cancelled, false);
}

}  // namespace qv
