// The one main of every test executable: GoogleTest over a Qt application
// object. GUI tests run on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise, so they need no display.
#include <gtest/gtest.h>

#if DBMAINT_TEST_GUI
#include <QApplication>
#else
#include <QCoreApplication>
#endif

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
#if DBMAINT_TEST_GUI
    QApplication application(argc, argv);
#else
    QCoreApplication application(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
