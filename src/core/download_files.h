#pragma once
// Files the page hands the host for the user's downloads folder (a proof, a certificate, the
// verification report): each under a name of its own, never over another file, and never part of
// one under any name (safe_write.h).
#include <cstddef>
#include <functional>
#include <string>

#include "core/commands.h"

namespace qv {

// The user's downloads folder as the system names it now; asked on the window's thread.
using DownloadsFolder = std::function<std::string()>;

// The system's downloads folder (QStandardPaths), where the web view's own downloads go too.
std::string standardDownloadsFolder();

// A certificate PDF is some hundred kilobytes and a proof a few: room for far larger, while a
// runaway page cannot fill the disk in one call.
constexpr std::size_t kDownloadMaxBytes = std::size_t{32} << 20;

// The name a file asked for by the page gets inside the downloads folder: one name, never a path.
// Separators ('/', '\\') and control characters (C0, DEL, C1, the bidirectional overrides that
// would show the name reversed) become '_', as do leading dots (".." and hidden files); an empty
// name becomes "senza nome". The rest of the name is kept as asked.
std::string downloadFileName(const std::string& asked);

// Writes the bytes into the folder (made when missing) under downloadFileName(asked), or
// "{name} (1).{ext}" and so on when taken; never replaces a file, and never leaves part of one
// under any name (safe_write.h). Success value: {fileName}.
CommandResult saveDownloadInto(const std::string& folder, const std::string& asked, const std::string& bytes);

// The refusal of a file larger than kDownloadMaxBytes, as saveDownloadInto words it.
CommandResult downloadTooLarge();

}  // namespace qv
