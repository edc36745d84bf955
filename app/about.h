#pragma once

#include <QDialog>

#include "ui_about.h"

class QMouseEvent;

// The frameless panel with the logo, the product line, the version and the rights notice.
// A press of any mouse button closes it.
class About : public QDialog
{
    Q_OBJECT

public:
    explicit About(QWidget* parent = nullptr);

public slots:
    void mousePressEvent(QMouseEvent* event) override;

private:
    Ui::About form;
};
