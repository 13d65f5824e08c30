#pragma once
// The explorer's listing of a folder the user chose in this window: every entry's name, kind,
// size and date in one answer, read off the window's thread.
#include <string>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "work_pool.h"

namespace qv {

// The entries of folderPath, not those of its subfolders, in the order the system gives:
// [{"name", "kind": "file"|"directory"|"link"|"other", "size", "modified"}], size in bytes and
// modified in milliseconds since the epoch for files and others (devices, pipes, sockets), the
// modified time alone for links (never followed), both null for folders and for entries that cannot
// be read (kind "file"). Failure value: "Impossibile leggere
// la cartella: ...".
CommandResult listFolder(const std::string& folderPath);

// list_folder {folderPath}: the listing of a folder the user chose in this window, or of one
// inside it, read on the pool and answered on the window's thread; any other path is refused at
// once with "Cartella non scelta in questa finestra: ...".
void listChosenFolder(WorkPool& pool, const std::string& folderPath, const Respond& respond);

// choose_folder {}: the path of the folder the user picks in askFolder's dialog, from then on a
// chosen folder, or null when the dialog is cancelled. The dialog opens after the call returns,
// from the event loop, not inside the bridge's delivery of the call; not at all once the page
// that asked is gone.
void chooseFolder(WorkPool& pool, std::string (*askFolder)(), const Respond& respond);

// chosen_folder_path {name}: the chosen folder of that name, or null when none or several are;
// answered at once.
void findChosenFolder(const std::string& name, const Respond& respond);

}  // namespace qv
