#include "base/log.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Set here, not only by ctest: Wine leaves every QT_* variable of the
    // host out of a Windows program's environment, so under Wine the tests
    // never see QT_QPA_PLATFORM.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    bw::installLogHandler();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
