/*
 * Runs the report window. The constructor wires the buttons and text fields, and the user's edits
 * go out as signals to whatever performs the upload. The confirm button either asks for the upload
 * or quits at once, depending on the check box. The details dialog is built on first use and keeps
 * the text it got then. When the upload ends, showOutcome turns the outcome into a message shown
 * through the replaceable notice object.
 */
#include "mainwidget.h"

#include "argument.h"
#include "detaildialog.h"
#include "resultnotice.h"
#include "ui_mainwidget.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>

MainWidget::MainWidget(QWidget* parent)
    : QWidget(parent)
    , m_ui(new Ui::MainWidget)
    , m_notice(std::make_unique<MessageBoxNotice>())
{
    m_ui->setupUi(this);
    connect(m_ui->quitButton, &QPushButton::clicked, this, &MainWidget::onQuitClicked);
    connect(m_ui->detailButton, &QPushButton::clicked, this, &MainWidget::onDetailClicked);
    connect(m_ui->commentTextEdit, &QTextEdit::textChanged, this, &MainWidget::onCommentChanged);
    // textEdited fires only for typing by the user, not for setText calls, so only the user's
    // input reaches the sender.
    connect(m_ui->emailLineEdit, &QLineEdit::textEdited, this, &MainWidget::emailAdressChanged);
}

MainWidget::~MainWidget()
{
    // The generated form object is owned here; the widgets it created are children of this widget
    // and are deleted with it.
    delete m_ui;
}

void MainWidget::setResultNotice(std::unique_ptr<ResultNotice> notice)
{
    m_notice = std::move(notice);
}

void MainWidget::onQuitClicked()
{
    // Disabled for good: a report is sent at most once per run.
    m_ui->quitButton->setEnabled(false);
    if (m_ui->sendDumpCheckBox->isChecked())
        emit sendDump();
    else
        QCoreApplication::quit();
}

void MainWidget::onCommentChanged()
{
    m_commentEdited = true;
    emit commentChanged(m_ui->commentTextEdit->toPlainText());
}

void MainWidget::onDetailClicked()
{
    // The QPointer turns null if the dialog is destroyed, and a new one is then built with fresh
    // text.
    if (!m_details) {
        m_details = new DetailDialog(this);
        m_details->setText(detailsText());
    }
    // A dialog that is already visible is restored with showNormal; a hidden one is simply shown.
    if (m_details->isVisible())
        m_details->showNormal();
    else
        m_details->show();
}

QString MainWidget::detailsText() const
{
    // Frozen at the first press of Details; the report lines are not translated.
    QString text = tr("We specifically send the following information:\n\n");
    text += QStringLiteral("StartupTime: %1\n").arg(argument(CrashReportArguments::StartTime));
    text += QStringLiteral("Vendor: %1\n").arg(QStringLiteral("Qt Project"));
    text += QStringLiteral("InstallTime: %1\n").arg(QStringLiteral("0"));
    text += QStringLiteral("Add-ons: %1\n").arg(argument(CrashReportArguments::Plugins));
    text += QStringLiteral("BuildID: %1\n").arg(QStringLiteral("0"));
    text += QStringLiteral("SecondsSinceLastCrash: %1\n").arg(QStringLiteral("0"));
    text += QStringLiteral("ProductName: %1\n").arg(argument(CrashReportArguments::ApplicationName));
    text += QStringLiteral("URL: %1\n").arg(QString());
    text += QStringLiteral("Theme: %1\n").arg(QString());
    text += QStringLiteral("Version: %1\n").arg(argument(CrashReportArguments::ApplicationVersion));
    text += QStringLiteral("CrashTime: %1\n").arg(QDateTime::currentSecsSinceEpoch());
    const QString email = m_ui->emailLineEdit->text();
    if (!email.isEmpty())
        text += tr("Email: %1\n").arg(email);
    if (m_commentEdited)
        text += tr("Comments: %1\n").arg(m_ui->commentTextEdit->toPlainText());
    // The report lines above are shown only; what goes out is the run log itself.
    text += tr("What is sent is the log file of the last run, %1, together with the program version "
               "and the e-mail address and comment given above. This information will help us to "
               "identify the cause of the crash and to fix it.")
                .arg(argument(CrashReportArguments::LogPath));
    return text;
}

void MainWidget::showOutcome(DumpSender::Outcome outcome, const QString& detail)
{
    QString text;
    switch (outcome) {
    case DumpSender::Sent:
        text = tr("Thank you. The report has been sent.");
        break;
    case DumpSender::LogUnreadable:
        text = tr("The log file \"%1\" could not be read, so no report was sent.").arg(detail);
        break;
    case DumpSender::UploadFailed:
        text = tr("The report could not be sent: %1").arg(detail);
        break;
    }
    // Only Sent counts as success, so both failure outcomes are shown as warnings.
    m_notice->show(this, outcome == DumpSender::Sent, windowTitle(), text, tr("OK"));
}

void MainWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Installing a translator later sends LanguageChange, which re-translates the form's texts; a
    // details text built earlier stays as it was.
    if (event->type() == QEvent::LanguageChange)
        m_ui->retranslateUi(this);
}
