#include "core/download_files.h"

#include <fcntl.h>

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "core/safe_write.h"

namespace qv {
namespace {

constexpr const char* kDownloadFailurePrefix = "Impossibile salvare il file nella cartella dei download: ";
constexpr const char* kUnnamedDownload = "senza nome";
// Names tried in a folder before giving up: "x.ots", "x (1).ots" ... "x (999).ots".
constexpr int kFreeNameAttempts = 1000;
// A longer ending after the last dot is part of the name rather than an extension to keep whole.
constexpr std::size_t kExtensionMaxBytes = 16;

// "name.ext", then "name (1).ext" and so on: the number goes before the last extension (".ots" of
// "atto.pdf.ots"), and what comes before it is shortened when the whole would be too long a name.
std::string numberedName(const std::string& name, int attempt) {
    const auto dot = name.rfind('.');
    const bool extension = dot != std::string::npos && dot > 0 && name.size() - dot <= kExtensionMaxBytes &&
                           name.find(' ', dot) == std::string::npos;
    const std::string ending = extension ? name.substr(dot) : std::string();
    const std::string number = attempt == 0 ? std::string() : " (" + std::to_string(attempt) + ")";
    const std::string stem = extension ? name.substr(0, dot) : name;
    return cutToBytes(stem, kNameMaxBytes - ending.size() - number.size()) + number + ending;
}

// The length of a character at `at` that would hide or disguise part of a name in a file manager:
// a C1 control, or a bidirectional mark, embedding, override or isolate; 0 for any other.
std::size_t disguisingCharacterBytes(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
    const unsigned char lead = byte(at);
    if (lead == 0xC2 && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F) return 2;  // U+0080-U+009F
    if (lead == 0xD8 && byte(at + 1) == 0x9C) return 2;                          // U+061C
    if (lead != 0xE2) return 0;
    const unsigned char second = byte(at + 1);
    const unsigned char third = byte(at + 2);
    // U+200E, U+200F and U+202A-U+202E
    if (second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE))) return 3;
    if (second == 0x81 && third >= 0xA6 && third <= 0xA9) return 3;  // U+2066-U+2069
    return 0;
}

// A failure of the system's: "too-large" for a file past what may be written, else "io".
CommandResult systemFailure(std::string_view prefix, int code) {
    return failure(code == EFBIG ? "too-large" : "io", std::string(prefix) + osErrorDescription(code));
}

// Writes the bytes whole into a temp file of the folder once, then gives it the first free numbered
// form of the name: a name taken meanwhile, or a link planted there, is never written through or
// replaced. The file is on the disk, not only in the system's cache, before the page is told it
// was saved, and a kill at any moment leaves no part of it under any of the names.
CommandResult writeUnderFreeName(int folder, const std::string& name, const std::string& bytes,
                                 std::string_view failurePrefix) {
    removeStaleTemps(folder);
    TempFile temp;
    if (const int error = writeTemp(folder, name, bytes, temp)) return systemFailure(failurePrefix, error);
    int error = EEXIST;
    for (int attempt = 0; attempt < kFreeNameAttempts && error == EEXIST; ++attempt) {
        const std::string fileName = numberedName(name, attempt);
        error = placeTemp(folder, temp, fileName);
        if (error != 0) continue;
        syncFolder(folder);
        return {true, {{"fileName", fileName}}};
    }
    discardTemp(folder, temp);
    return systemFailure(failurePrefix, error);
}

}  // namespace

std::string standardDownloadsFolder() {
    return QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).toStdString();
}

std::string downloadFileName(const std::string& asked) {
    std::string name;
    name.reserve(asked.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const auto byte = static_cast<unsigned char>(asked[i]);
        if (byte < 0x20 || byte == 0x7F || byte == '/' || byte == '\\') {
            name += '_';
        } else if (const std::size_t length = disguisingCharacterBytes(asked, i)) {
            name += '_';
            i += length - 1;
        } else {
            name += asked[i];
        }
    }
    // "." and ".." name folders, and a name that starts with a dot is hidden from the user.
    for (char& c : name) {
        if (c != '.') break;
        c = '_';
    }
    return name.empty() ? kUnnamedDownload : name;
}

CommandResult saveDownloadInto(const std::string& folder, const std::string& asked, const std::string& bytes) {
    if (bytes.size() > kDownloadMaxBytes) return systemFailure(kDownloadFailurePrefix, EFBIG);
    if (folder.empty()) return systemFailure(kDownloadFailurePrefix, ENOENT);
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) return systemFailure(kDownloadFailurePrefix, made.value());
    // Opened once and written by descriptor; the downloads folder may be a link the user made.
    const Descriptor opened(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (opened.get() < 0) return systemFailure(kDownloadFailurePrefix, errno);
    return writeUnderFreeName(opened.get(), downloadFileName(asked), bytes, kDownloadFailurePrefix);
}

CommandResult downloadTooLarge() { return systemFailure(kDownloadFailurePrefix, EFBIG); }

}  // namespace qv
