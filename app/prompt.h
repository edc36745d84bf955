#pragma once

#include <QDialog>
#include <QString>

#include <string>

#include "ui_prompt.h"
#include "ui_promptwindow.h"

class QPaintEvent;

// A question or an error while the user edits tasks or starts a render. The caller builds it on
// its stack with a kind, may replace the message, runs exec() and reads `answer`:
// 1 confirm, 2 cancel, 3 closed otherwise.
class Prompt : public QDialog
{
    Q_OBJECT

public:
    Prompt(QWidget* parent, int kind);

    void setMessage(const QString& text);

    Ui::Prompt form;
    int answer;
    int kind;

protected:
    void paintEvent(QPaintEvent* event) override;

private slots:
    void on_pushButton_YES_clicked();
    void on_pushButton_NO_clicked();
};

// The end of a render: completed, stopped or failed; kind 6 can show the output folder.
class PromptWindow : public QDialog
{
    Q_OBJECT

public:
    PromptWindow(QWidget* parent, int kind);

    void setMessage(const QString& text);

    int answer;
    Ui::PromptWindow form;
    int kind;
    QString folderPath;

private slots:
    void on_toolButton_clicked();
    void on_pushButton_YES_clicked();
    void on_pushButton_NO_clicked();
};

// Shows a folder in the file manager, or selects a file (or a missing path) in its folder.
void showInExplorer(QWidget* parent, const QString& path);

// The GB18030 bytes of a text, up to the first zero byte, for log messages.
std::string toGb18030(QString text);
