#include "shell/drops.h"

#include <QApplication>
#include <QByteArray>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <string>
#include <vector>

#include "core/chosen_paths.h"

namespace qv {
namespace {

// The path's bytes as the system names the file: the address carries them percent-encoded, and a
// name that is not UTF-8 (Latin-1 on an old share) would lose its bytes to U+FFFD as a QString.
std::string pathBytesOf(const QUrl& url) {
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

// The web view receives drops in a child widget it creates (and replaces when the page's process
// is restarted), so the drops are watched at the application and kept when they land in the view.
class DropWatcher : public QObject {
public:
    DropWatcher(QWidget& view, ChosenPaths& chosen) : QObject(&view), view_(&view), chosen_(chosen) {}

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() != QEvent::Drop || !view_) return false;
        auto* widget = qobject_cast<QWidget*>(receiver);
        if (!widget || (widget != view_ && !view_->isAncestorOf(widget))) return false;
        const QMimeData* data = static_cast<QDropEvent*>(event)->mimeData();
        if (!data) return false;
        std::vector<std::string> paths;
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) paths.push_back(pathBytesOf(url));
        chosen_.recordChoice(paths);
        return false;
    }

private:
    QPointer<QWidget> view_;
    ChosenPaths& chosen_;
};

}  // namespace

void rememberDroppedPaths(QWidget& view, ChosenPaths& chosen) {
    qApp->installEventFilter(new DropWatcher(view, chosen));
}

}  // namespace qv
