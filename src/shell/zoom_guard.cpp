/*
 * Swallows zoom input before a widget sees it: one filter on the application object sorts events
 * by type and stops those that would zoom.
 */
#include "shell/zoom_guard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

namespace qv {
namespace {

bool isZoomKey(const QKeyEvent& event) {
    // Only Control is tested, so Ctrl+Shift+Equal, which types a plus on many keyboards, is caught
    // too.
    if (!(event.modifiers() & Qt::ControlModifier)) return false;
    switch (event.key()) {
    case Qt::Key_Plus:
    case Qt::Key_Minus:
    case Qt::Key_Equal:
    case Qt::Key_0:
        return true;
    default:
        return false;
    }
}

bool isZoomEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::Wheel:
        return static_cast<QWheelEvent*>(event)->modifiers() & Qt::ControlModifier;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    // Qt sends this ahead of the key press to let the focused widget claim the key.
    case QEvent::ShortcutOverride:
        return isZoomKey(*static_cast<QKeyEvent*>(event));
    case QEvent::NativeGesture: {
        auto gesture = static_cast<QNativeGestureEvent*>(event)->gestureType();
        return gesture == Qt::ZoomNativeGesture || gesture == Qt::SmartZoomNativeGesture;
    }
    default:
        return false;
    }
}

class ZoomBlocker : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        // True ends delivery here; other events go on to their receiver.
        return isZoomEvent(event) || QObject::eventFilter(watched, event);
    }
};

}  // namespace

void blockPageZoom(QApplication& application) { application.installEventFilter(new ZoomBlocker(&application)); }

}  // namespace qv
