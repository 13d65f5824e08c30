#pragma once
class QApplication;

namespace qv {

// Swallows every zoom gesture (zoom keys, Ctrl+wheel, pinch) before the web view sees it.
void blockPageZoom(QApplication& application);

}  // namespace qv
