// ConsoleWindowController.cpp: see ConsoleWindowController.h.
#include "ConsoleWindowController.h"

#include "ConsoleRootView.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace orvalen::console {

namespace {

// Notes where the window stands each time it is hidden: the next show puts it back there.
class PlaceKeeper final : public QObject {
public:
    explicit PlaceKeeper(std::optional<QPoint>& leftAt) : leftAt_(leftAt) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide) {
            leftAt_ = static_cast<QWidget*>(watched)->pos();
        }
        return false;
    }

private:
    std::optional<QPoint>& leftAt_;
};

}  // namespace

ConsoleWindowController::ConsoleWindowController(ConsoleViewModel& viewModel, ConsoleWindowOptions options,
                                                 ConsolePageServices pages)
    : viewModel_(viewModel), options_(std::move(options)), pages_(std::move(pages)) {}

ConsoleWindowController::~ConsoleWindowController() = default;

void ConsoleWindowController::open() {
    bringForward(false);
}

void ConsoleWindowController::openFirstRun() {
    bringForward(true);
}

void ConsoleWindowController::bringForward(bool firstRunAsked) {
    viewModel_.refreshRecommendedSetup();
    if (window_ && (firstRunAsked || !window_->isVisible())) {
        // Opened anew, or asked for: the window shows what the onboarding calls for now.
        rootView_->showWhatTheOnboardingCallsFor();
    }
    if (!window_) {
        // A window of its own, never deleted on close: closing hides it.
        window_ =
            std::make_unique<QWidget>(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                   Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
        window_->setObjectName(QStringLiteral("TrustConsoleWindow"));
        window_->setWindowTitle(QStringLiteral("Orvalen"));
        window_->setAttribute(Qt::WA_DeleteOnClose, false);
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        rootView_ = new ConsoleRootView(viewModel_, options_.versionText, options_.pageTransition, pages_,
                                        window_.get());
        layout->addWidget(rootView_);
        window_->setMinimumSize(ConsoleRootView::kMinimumWidth, ConsoleRootView::kMinimumHeight);
        window_->resize(kWidth, kHeight);
        placeKeeper_ = std::make_unique<PlaceKeeper>(leftAt_);
        window_->installEventFilter(placeKeeper_.get());
    }
    if (window_->isVisible()) {
        // Shown already: only to the front, where it is.
    } else if (leftAt_) {
        window_->move(*leftAt_);  // where the person left it, not the centre again
        window_->show();
    } else {
        window_->show();
        centre();  // once shown, the frame the window manager adds is known too
    }
    window_->raise();
    window_->activateWindow();
}

void ConsoleWindowController::centre() {
    const QScreen* screen =
        window_->screen() != nullptr ? window_->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;  // no screen to centre on: the window manager places it
    }
    const QRect available = screen->availableGeometry();
    const QSize frame = window_->frameGeometry().size();
    window_->move(available.x() + (available.width() - frame.width()) / 2,
                  available.y() + (available.height() - frame.height()) / 2);
}

}  // namespace orvalen::console
