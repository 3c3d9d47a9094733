// WidgetTesting.cpp: see WidgetTesting.h.
#include "WidgetTesting.h"

#include <ConsoleWidgets/LineSpacedText.h>

#include <OrvalenFoundation/AtomicFile.h>
#include <OrvalenFoundation/ResourceFolder.h>
#include <RecorderTestSupport/QtDesktopSettings.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QTextDocumentFragment>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace orvalen::console::testing {

namespace {

std::filesystem::path reviewFolder() {
    return executablePath().parent_path().parent_path() / "test-images" / "console";
}

// One 1920 x 1080 screen at 96 dpi, larger than the console's window, so that centring means
// something (the platform's default screen is 800 x 600). Written in one step: ctest runs many of
// these processes at once, and one must never read the file while another rewrites it.
void useOffscreenPlatform() {
    const std::filesystem::path config = reviewFolder() / "offscreen-screen.json";
    std::filesystem::create_directories(config.parent_path());
    writeFileAtomically(
        config, R"({"windowFrameMargins": true, "screens": [{"name": "offscreen", "x": 0, "y": 0,)"
                R"( "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
}

std::unique_ptr<QApplication>& applicationSlot() {
    static std::unique_ptr<QApplication> application;
    return application;
}

// The application is made before the first test, so that fixtures may hold widgets as members, and
// destroyed after the last one, before main() returns: destroyed among the exit handlers instead,
// it would delete its input devices after Qt's own registry of them is gone, and crash.
class WidgetApplicationEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { widgetApplication(); }
    void TearDown() override { applicationSlot().reset(); }
};

[[maybe_unused]] const ::testing::Environment* const kWidgetApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new WidgetApplicationEnvironment);

}  // namespace

QApplication& widgetApplication() {
    static int argc = 1;
    static char name[] = "ConsoleTests";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QApplication>& application = applicationSlot();
    if (!application) {
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
            useOffscreenPlatform();
        }
        ::orvalen::testing::ignoreDesktopQtSettings();
        application = std::make_unique<QApplication>(argc, argv);
    }
    return *application;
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

QString labelText(const QWidget& parent, const char* name) {
    const auto* label = parent.findChild<QLabel*>(QString::fromUtf8(name));
    if (label == nullptr) {
        return QStringLiteral("<missing %1>").arg(QString::fromUtf8(name));
    }
    // A line-spaced label holds its text as markup; the text the user reads is the plain one.
    const auto* spaced = qobject_cast<const LineSpacedText*>(label);
    if (spaced != nullptr) {
        return spaced->plainText();
    }
    if (label->textFormat() == Qt::RichText) {
        return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
    }
    return label->text();
}

QPushButton& pushButton(const QWidget& parent, const char* name) {
    auto* button = parent.findChild<QPushButton*>(QString::fromUtf8(name));
    if (button == nullptr) {
        ADD_FAILURE() << "no button " << name;
        throw std::runtime_error(std::string("no button ") + name);
    }
    return *button;
}

bool isShown(const QWidget& parent, const char* name) {
    const QWidget* child = parent.findChild<QWidget*>(QString::fromUtf8(name));
    return child != nullptr && !child->isHidden();
}

void settle() {
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

}  // namespace orvalen::console::testing
