#pragma once

#include <QString>

class QWidget;

// Tells the user how the upload ended. The report dialog shows it through this interface so
// that a test can take the place of the modal message box.
class ResultNotice
{
public:
    virtual ~ResultNotice() = default;
    virtual void show(QWidget* parent, bool success, const QString& title, const QString& text,
                      const QString& buttonText) = 0;
};

// The real one: a modal message box that returns when the user has read it.
class MessageBoxNotice : public ResultNotice
{
public:
    void show(QWidget* parent, bool success, const QString& title, const QString& text,
              const QString& buttonText) override;
};
