#include "QtEvents.h"

namespace orvalen::testing {

QCoreApplication& qtTestApplication() {
    // A suite that needs widgets makes its QApplication first; the Qt adapters share that one.
    if (QCoreApplication* existing = QCoreApplication::instance()) {
        return *existing;
    }
    static int argc = 1;
    static char name[] = "orvalen-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

}  // namespace orvalen::testing
