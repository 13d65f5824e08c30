#include "fingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <vector>

#include <openssl/evp.h>

namespace qv {
namespace {

constexpr std::size_t kChunkSize = 65536;
constexpr const char* kOpenFailurePrefix = "Impossibile aprire il file: ";
constexpr const char* kReadFailurePrefix = "Errore di lettura: ";

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { if (fd_ >= 0) ::close(fd_); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
private:
    int fd_;
};

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

CommandResult failure(const char* prefix, int code) {
    return {false, std::string(prefix) + osErrorDescription(code)};
}

// A path with an embedded NUL would silently name a shorter path: refuse it instead.
bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// O_NONBLOCK keeps a named pipe without a writer from freezing the event loop in open(2); it has
// no effect on regular files. No flock: others may read, write, rename or delete meanwhile.
int openForReading(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

// Linux opens a folder for reading; the command must refuse it when opening, not when reading.
int folderErrorOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return errno;
    return S_ISDIR(info.st_mode) ? EISDIR : 0;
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
CommandResult digestOf(int fd) {
    DigestContext ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return failure(kReadFailurePrefix, ENOMEM);
    std::vector<unsigned char> chunk(kChunkSize, 0);
    for (;;) {
        const ssize_t delivered = ::read(fd, chunk.data(), chunk.size());
        if (delivered < 0) return failure(kReadFailurePrefix, errno);
        if (delivered == 0) break;
        EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<std::size_t>(delivered));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    return {true, lowercaseHex(digest, length)};
}

}  // namespace

CommandResult calculateFileSha256(const std::string& filePath) {
    if (holdsNul(filePath)) return failure(kOpenFailurePrefix, EINVAL);
    FileDescriptor file(openForReading(filePath));
    if (file.get() < 0) return failure(kOpenFailurePrefix, errno);
    if (const int folderError = folderErrorOf(file.get())) return failure(kOpenFailurePrefix, folderError);
    return digestOf(file.get());
}

}  // namespace qv
