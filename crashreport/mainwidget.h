#pragma once

#include "dumpsender.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class DetailDialog;
class ResultNotice;

namespace Ui {
class MainWidget;
}

// Velkin's window: an optional e-mail address and comment, the details of the report, the
// choice whether to send it, and one confirm button. It talks to the upload only by signals.
class MainWidget : public QWidget
{
    Q_OBJECT
public:
    explicit MainWidget(QWidget* parent = nullptr);
    ~MainWidget() override;

    // Set once the comment text has changed; never cleared.
    bool commentEdited() const { return m_commentEdited; }

    // Tells the user how the upload ended (returns when the notice has been read).
    void showOutcome(DumpSender::Outcome outcome, const QString& detail);
    void setResultNotice(std::unique_ptr<ResultNotice> notice);

signals:
    void sendDump();
    void emailAdressChanged(QString email);
    void commentChanged(QString comment);

protected:
    void changeEvent(QEvent* event) override;

private:
    void onQuitClicked();
    void onCommentChanged();
    void onDetailClicked();
    QString detailsText() const;

    Ui::MainWidget* m_ui;
    QPointer<DetailDialog> m_details;
    bool m_commentEdited = false;
    std::unique_ptr<ResultNotice> m_notice;
};
