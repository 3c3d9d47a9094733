// WidgetTesting.cpp: see WidgetTesting.h.
#include "WidgetTesting.h"

#include <OrvalenFoundation/ResourceFolder.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace orvalen::console::testing {

namespace {

std::filesystem::path reviewFolder() {
    return executablePath().parent_path().parent_path() / "test-images" / "console";
}

// One 1920 x 1080 screen at 96 dpi, larger than the console's window, so that centring means
// something (the platform's default screen is 800 x 600).
void useOffscreenPlatform() {
    const std::filesystem::path config = reviewFolder() / "offscreen-screen.json";
    std::filesystem::create_directories(config.parent_path());
    std::ofstream(config)
        << R"({"windowFrameMargins": true, "screens": [{"name": "offscreen", "x": 0, "y": 0,)"
           R"( "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
}

}  // namespace

QApplication& widgetApplication() {
    static int argc = 1;
    static char name[] = "ConsoleTests";
    static char* argv[] = {name, nullptr};
    static const bool platformChosen = [] {
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
            useOffscreenPlatform();
        }
        return true;
    }();
    static QApplication application(argc, argv);
    (void)platformChosen;
    return application;
}

QImage grabForReview(QWidget& widget, const std::string& name, QSize size) {
    widgetApplication();
    widget.resize(size.isEmpty() ? widget.sizeHint() : size);
    widget.ensurePolished();
    if (widget.layout() != nullptr) {
        widget.layout()->activate();
    }
    settle();
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const std::filesystem::path folder = reviewFolder();
    std::filesystem::create_directories(folder);
    image.save(QString::fromStdString((folder / (name + ".png")).string()));
    return image;
}

QColor blended(const QColor& over, const QColor& under) {
    const double alpha = over.alphaF();
    const auto channel = [alpha](double top, double bottom) { return top * alpha + bottom * (1 - alpha); };
    return QColor::fromRgbF(static_cast<float>(channel(over.redF(), under.redF())),
                            static_cast<float>(channel(over.greenF(), under.greenF())),
                            static_cast<float>(channel(over.blueF(), under.blueF())));
}

::testing::AssertionResult colorNear(const QImage& image, QPoint point, const QColor& expected,
                                     int tolerance) {
    if (!image.rect().contains(point)) {
        return ::testing::AssertionFailure() << "(" << point.x() << ", " << point.y() << ") lies outside the "
                                             << image.width() << "x" << image.height() << " image";
    }
    const QColor actual = image.pixelColor(point);
    const bool near = std::abs(actual.red() - expected.red()) <= tolerance &&
                      std::abs(actual.green() - expected.green()) <= tolerance &&
                      std::abs(actual.blue() - expected.blue()) <= tolerance;
    if (near) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "pixel (" << point.x() << ", " << point.y() << ") is " << actual.name().toStdString()
           << ", expected about " << expected.name().toStdString();
}

void settle() {
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

}  // namespace orvalen::console::testing
