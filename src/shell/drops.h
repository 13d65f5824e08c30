#pragma once
class QWidget;

namespace qv {

class ChosenPaths;

// Files and folders dropped on the window from the file manager are chosen: the host sees the drop
// before the page and records them as the choice the page's drop handler then takes (see
// chosen_paths.h); the drop itself goes on to the page unchanged.
void rememberDroppedPaths(QWidget& view, ChosenPaths& chosen);

}  // namespace qv
