#pragma once

#include <QDialog>

class QTextBrowser;

// The details window of the report dialog: a read-only text and a Close button.
class DetailDialog : public QDialog
{
    Q_OBJECT
public:
    explicit DetailDialog(QWidget* parent = nullptr);

    void setText(const QString& text);

private:
    QTextBrowser* m_browser;
};
