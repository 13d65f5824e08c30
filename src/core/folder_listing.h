#pragma once
// The explorer's listing of a folder the user chose in this window, and the choices the page takes
// from the host: every entry's handle (chosen_paths.h), name, kind, size and date, read off the
// window's thread.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/chosen_paths.h"
#include "core/commands.h"
#include "core/work_pool.h"

namespace qv {

// list_folder {folder: handle}: the entries of a chosen folder, or of one inside it, not those of
// its subfolders, in the order the system gives, each with its own handle:
// [{"name", "kind": "file"|"directory"|"link"|"other", "size", "modified", "handle"}], size in
// bytes and modified in milliseconds since the epoch for files and others (devices, pipes,
// sockets), the modified time alone for links (never followed), both null for folders and for
// entries that cannot be read (kind "file"). Read on the pool and answered on the window's
// thread. Failure value: "Impossibile leggere la cartella: ..."; a word that is no handle is
// refused at once with "Cartella non scelta in questa finestra: ...".
void listChosenFolder(WorkPool& pool, ChosenPaths& chosen, const std::string& folder, const Respond& respond);

// choose_folder {}: {handle, name} of the folder the user picks in askFolder's dialog, from then on
// a chosen folder, or null when the dialog is cancelled. The dialog opens after the call returns,
// from the event loop, not inside the bridge's delivery of the call; not at all once the page
// that asked is gone.
void chooseFolder(WorkPool& pool, ChosenPaths& chosen, std::string (*askFolder)(), const Respond& respond);

// take_choice {names?: [string]}: the last choice recorded (ChosenPaths::recordChoice) and not yet
// taken, as entries of a listing with their handles, in the order chosen; null when there is none.
// With names, only the entries of those names (compared as the system's bytes, the names having
// crossed the bridge as every string does) are handed out and answered: the verify screen reads
// a drop's evidence itself and needs the host only for its document, and a handle it never uses
// would be kept for the page's life. Taking, with or without names, empties the record; names
// given as anything but an array of strings are refused and leave the choice where it is.
void takeChoice(WorkPool& pool, ChosenPaths& chosen, std::string_view command, const nlohmann::json& args,
                const Respond& respond);

}  // namespace qv
