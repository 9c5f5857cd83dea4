#pragma once

#include <QWidget>

class QLabel;

namespace dbmaint::app {

// The main menu form. For now it only says what the program is.
class frmmain : public QWidget {
    Q_OBJECT

public:
    explicit frmmain(QWidget* parent = nullptr);

private:
    QLabel* lblTitle = nullptr;
};

} // namespace dbmaint::app
