#include "app/Application.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

// The program shows its main window and ends cleanly once that window closes.
TEST(Application, ShowsMainFormAndEndsWhenItCloses)
{
    bool sawMainForm = false;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("frmmain") && w->isVisible()) {
                sawMainForm = true;
                w->close();
            }
        }
    });
    // A guard, so a window that refuses to close fails instead of hanging.
    QTimer::singleShot(10000, [] { QApplication::exit(99); });
    const int rc = dbmaint::app::Main(*qApp);
    EXPECT_TRUE(sawMainForm);
    EXPECT_EQ(rc, 0);
}
