#pragma once
// The fingerprint (SHA-256) of a regular file named by path, read piece by piece.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qv {

// What the page knows of a file: its size and its modification time in whole milliseconds.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t modifiedMs = 0;
    bool operator==(const FileStamp&) const = default;
};

enum class FingerprintStatus {
    Done,       // text: 64 lowercase hex digits
    Failed,     // text: "Impossibile aprire il file: ..." or "Errore di lettura: ..."
    Changed,    // the file is not (or no longer) the one described by the expected stamp
    Cancelled,  // the reading was no longer wanted before the fingerprint was complete
};

struct FileFingerprint {
    FingerprintStatus status;
    std::string text;
};

// True once the reading is no longer wanted; asked between pieces.
using ReadingCancelled = std::function<bool()>;

// Devices, pipes and sockets are refused before they are read: one could block for ever or never
// end (/dev/zero), another would give the fingerprint of nothing. With an expected stamp, the file
// must match it before and after the reading.
// With followLink false, a link in the path's last place is refused (ELOOP) rather than read: for
// a file reached through a folder, never one the user named.
FileFingerprint fingerprintRegularFile(const std::string& filePath,
                                       const std::optional<FileStamp>& expected = std::nullopt,
                                       const ReadingCancelled& cancelled = {}, bool followLink = true);

// The file `name` (one plain name) inside the folder open as `folder` (O_PATH is enough), as
// fingerprintRegularFile reads a file reached through a folder: a link in its place is refused.
// The caller opened the folder without following a link (path_walk.h), once for all its files.
FileFingerprint fingerprintInFolder(int folder, const std::string& name, const std::optional<FileStamp>& expected,
                                    const ReadingCancelled& cancelled = {});

// The failure of a file that could not be opened, with the system's reason.
FileFingerprint openFailure(int code);

}  // namespace qv
