#pragma once
// SHA-256 fingerprint of a file named by path, read piece by piece.
#include <string>

#include "commands.h"

namespace qv {

// Success value: 64 lowercase hex digits. Failure value: "Impossibile aprire il file: ..." or
// "Errore di lettura: ...".
CommandResult calculateFileSha256(const std::string& filePath);

}  // namespace qv
