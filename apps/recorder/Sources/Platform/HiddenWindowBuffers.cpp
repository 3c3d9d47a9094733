// HiddenWindowBuffers.cpp: top-level windows' native resources released once they are hidden.
#include "HiddenWindowBuffers.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace orvalen::platform {
namespace {

// QWidget::destroy() releases a widget's native window and, for a top-level one, its backing store,
// and leaves the widget and its children as they are; it is protected, hence the derived name.
struct NativeResources : QWidget {
    static void release(QWidget& window) { (window.*&NativeResources::destroy)(true, true); }
};

}  // namespace

void HiddenWindowBuffers::installOnApplication() {
    if (!QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
        return;  // X11's backing store is one image; off screen, windows draw into plain memory
    }
    qApp->installEventFilter(new HiddenWindowBuffers(qApp));
}

bool HiddenWindowBuffers::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Hide || !watched->isWidgetType()) {
        return false;
    }
    auto* widget = static_cast<QWidget*>(watched);
    // Windows and dialogs only: menus and tooltips come and go all the time, and are small.
    if (!widget->isWindow() || (widget->windowType() != Qt::Window && widget->windowType() != Qt::Dialog)) {
        return false;
    }
    // Once the hiding has ended, and only if the window is still hidden then.
    QTimer::singleShot(0, widget, [window = QPointer<QWidget>(widget)] {
        if (window && !window->isVisible()) {
            NativeResources::release(*window);
        }
    });
    return false;
}

}  // namespace orvalen::platform
