#include "app/frmmain.h"

#include <QLabel>
#include <QVBoxLayout>

namespace dbmaint::app {

frmmain::frmmain(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("frmmain"));
    setWindowTitle(QStringLiteral("DBMAINT"));
    lblTitle = new QLabel(QStringLiteral("DBMAINT - Zephra database maintenance and update tool"), this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblTitle);
    resize(800, 480);
}

} // namespace dbmaint::app
