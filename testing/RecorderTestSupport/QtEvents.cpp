#include "QtEvents.h"

namespace orvalen::testing {

QCoreApplication& qtTestApplication() {
    static int argc = 1;
    static char name[] = "orvalen-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

}  // namespace orvalen::testing
