#pragma once
// SHA-256 fingerprint of a regular file named by path, read piece by piece.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "commands.h"

namespace qv {

// What the page knows of a file: its size and its modification time in whole milliseconds.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t modifiedMs = 0;
    bool operator==(const FileStamp&) const = default;
};

enum class DigestStatus {
    Done,       // text: 64 lowercase hex digits
    Failed,     // text: "Impossibile aprire il file: ..." or "Errore di lettura: ..."
    Changed,    // the file is not (or no longer) the one described by the expected stamp
    Cancelled,  // the cancel flag was raised before the digest was complete
};

struct FileDigest {
    DigestStatus status;
    std::string text;
};

// Devices, pipes and sockets are refused before they are read: one could block for ever or never
// end (/dev/zero), another would give the digest of nothing. With an expected stamp, the file
// must match it before and after the reading. The cancel flag is looked at between pieces.
// With followLink false, a link in the path's last place is refused (ELOOP) rather than read: for
// a file reached through a folder, never one the user named.
FileDigest digestRegularFile(const std::string& filePath, const std::optional<FileStamp>& expected = std::nullopt,
                             const std::atomic<bool>* cancelled = nullptr, bool followLink = true);

// Success value: 64 lowercase hex digits. Failure value: "Impossibile aprire il file: ..." or
// "Errore di lettura: ...".
CommandResult calculateFileSha256(const std::string& filePath);

}  // namespace qv
