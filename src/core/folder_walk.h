#pragma once
// The documents of what the user chose, folders walked by the host: each folder opened by name
// inside the one above it (never through a link, never again from "/"), each document given its
// handle as a listing would (chosen_paths.h), with the size and date it must still have when read.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/chosen_paths.h"

namespace qv {

struct WalkRules {
    // Endings of the files a walk leaves out of a folder and counts (the program's evidence files,
    // as the page's one table of them names them), compared without regard to ASCII case. A file
    // chosen by itself is taken whatever its name.
    std::vector<std::string> leaveOut;
    // Devices, pipes and sockets inside folders are taken, to fail when read (a drop shows them),
    // rather than left out (a folder picked in the dialog).
    bool keepSpecial = false;
};

struct WalkedDocument {
    // {handle, name, size, modified, folder?}: size and modified null where the walk could not
    // tell; folder, for a document found inside a chosen folder, the folders between that folder
    // and the document ('/'-separated, "" directly inside), names as the system gives them.
    nlohmann::json description;
    // What fingerprinting it reads.
    ChosenEntry entry;
};

struct Walk {
    std::vector<WalkedDocument> documents;
    int evidenceLeftOut = 0;
};

// Deeper than any practice's folders: a folder there is not entered and ends as one document that
// fails when read, as does a folder that cannot be opened (no permission, now a link).
constexpr int kMaxFolderDepth = 64;

// The documents of the chosen handles, which must all be in `chosen`, in the order given: a chosen
// file (or anything else not a folder) is one document, a chosen folder its documents in the
// order the system lists them, each subfolder's in its place. Links inside are never followed nor
// taken.
Walk walkChosen(ChosenPaths& chosen, const std::vector<std::string>& handles, const WalkRules& rules);

}  // namespace qv
