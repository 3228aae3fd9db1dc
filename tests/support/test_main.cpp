#include "base/log.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

// Runs a local loop that ends by itself; -1 when a quit asked for outside the
// application's loop is still pending (QCoreApplication::exit() then stops
// every local loop at once until the application's loop runs again).
int runLocalLoop() {
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&loop] { loop.exit(0); });
    return loop.exec();
}

// After each case: lets what the case left queued arrive, then checks that
// no quit is left pending for the next case. A leaked quit fails the run and
// is cleared, so that only the case that leaked it is named.
class QuitLeakCheck : public ::testing::EmptyTestEventListener {
  public:
    bool leaked = false;

  private:
    void OnTestEnd(const ::testing::TestInfo& info) override {
        runLocalLoop();
        if (runLocalLoop() == -1) {
            leaked = true;
            std::fprintf(stderr, "A quit of the application leaked out of %s.%s\n",
                         info.test_suite_name(), info.name());
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
            QCoreApplication::exec();
        }
    }
};

} // namespace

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
    auto* quitCheck = new QuitLeakCheck;
    ::testing::UnitTest::GetInstance()->listeners().Append(quitCheck);
    const int failed = RUN_ALL_TESTS();
    return failed != 0 || quitCheck->leaked ? 1 : 0;
}
