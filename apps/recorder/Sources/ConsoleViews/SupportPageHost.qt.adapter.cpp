// SupportPageHost.qt.adapter.cpp: see SupportPageHost.qt.adapter.h.
#include "SupportPageHost.qt.adapter.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QString>
#include <QUrl>

#include <functional>

namespace orvalen::console {

void QtSupportPageHost::publicIssueOpened() {
    if (viewModel_.onOpenPublicIssue) {
        const std::function<void()> callback = viewModel_.onOpenPublicIssue;  // it may replace itself
        callback();
    }
}

void QtSupportPageHost::copyToClipboard(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(text));
}

void QtSupportPageHost::openUrl(const std::string& url) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

}  // namespace orvalen::console
