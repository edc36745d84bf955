#pragma once

#include <QDialog>
#include <QString>

#include <string>

#include "ui_prompt.h"
#include "ui_promptwindow.h"

class QPaintEvent;

// What closed a prompt, as its `answer` holds it. The numbers are fixed: callers store and
// compare them as plain integers.
enum PromptAnswer : int {
    AnswerConfirm = 1,
    AnswerCancel = 2,
    AnswerClosed = 3, // Esc or the window's close
};

// A question or an error while the user edits tasks or starts a render. The caller builds it on
// its stack with a kind, may replace the message, runs exec() and reads `answer`.
class Prompt : public QDialog
{
    Q_OBJECT

public:
    // The kinds select texts and buttons; their numbers are fixed, and `kind` holds one as an int.
    enum Kind : int {
        AutoImport = 0,        // import the other files of the same shot?
        DeleteFile = 1,
        DeleteTask = 2,
        ClearList = 3,
        OutputFolderInvalid = 4,
        ConverterMissing = 5,  // confirm opens the converter's download address
        AdditionRefused = 7,   // another resolution, or too many files for a task; caller's message
        TaskFull = 8,          // the task holds 16 files already; caller's message
    };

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

// The end of a render: completed, stopped or failed; a finished render can show the output folder.
class PromptWindow : public QDialog
{
    Q_OBJECT

public:
    enum Kind : int {
        RenderFinished = 6, // every job done, or the render stopped by the user
        RenderFailed = 8,   // caller's message
    };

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

// The GB18030 bytes of a text, up to the first zero byte.
std::string toGb18030(QString text);
