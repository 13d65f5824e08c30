#pragma once
class QWidget;

namespace qv {

// Files and folders dropped on the window from the file manager are chosen paths (see
// chosen_paths.h); the drop itself goes on to the page unchanged.
void rememberDroppedPaths(QWidget& view);

}  // namespace qv
