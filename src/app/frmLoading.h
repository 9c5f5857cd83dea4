#pragma once

#include <QWidget>

class QLabel;

namespace dbmaint::app {

// The splash shown while the main form loads: "Please Wait... Loading".
class frmLoading : public QWidget {
    Q_OBJECT

public:
    explicit frmLoading(QWidget* parent = nullptr);
    QLabel* lblLoading = nullptr;

    // The program-wide instance (created on first use) and its unloading.
    static frmLoading* instance();
    static void unload();
    static bool loaded();
};

} // namespace dbmaint::app
