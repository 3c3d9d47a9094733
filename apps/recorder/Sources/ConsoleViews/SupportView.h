// SupportView.h: the Support page: a form that sends feedback, a bug report or a support request
// privately to the support service, with the diagnostics summary on request and, for a bug report,
// a block of recent work context the user adds; beside it the copy of the diagnostics, the public
// issue tracker, and the acknowledgements in a sheet. Drawn from a SupportPagePresenter made with
// the page, so each visit starts a fresh form (and collects the diagnostics again once shown).
//
// The page keeps its widgets and shows the presenter's state in them after every change, so typing
// is never interrupted. What waits (diagnostics, sending, the query tool) runs on the background
// executor through the support services and comes back on the main thread; a result that comes
// back after the page was closed is dropped. It re-reads the view model whenever it changes.
//
// Children: "title", "lead"; "formCard" with "kindPicker", "summaryField", "messageEditor",
// "allowFollowUp", "emailGroup" ("emailField", "emailValidation"), "includeDiagnostics",
// "diagnosticsHelp", "diagnosticsSummary", "sendButton", "recentContextButton",
// "copyDiagnosticsButton", "openPublicIssueButton", "recentContextHint", "installHint";
// "privacyCard" ("privacyText"); "legalCard" ("legalText", "openAcknowledgementsButton");
// "feedbackLine"; while shown, the sheet "acknowledgementsSheet". Main thread; the view model and
// the services outlive the page.
#pragma once

#include <ConsoleWidgets/EditorialPage.h>
#include <ConsoleWidgets/EditorialSegmentedPicker.h>
#include <ConsoleViews/SupportPageHost.qt.adapter.h>
#include <ConsolePages/ConsoleViewModel.h>
#include <Support/SupportPagePresenter.h>

#include <Foundation/MainActor.port.h>
#include <OrvalenFoundation/Environment.h>

#include <asio.hpp>

#include <QPointer>

class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace orvalen::console {

class ProgressButton;

class SupportView : public EditorialPage {
    Q_OBJECT

public:
    struct Services {
        support::SupportPageServices& work;  // diagnostics, sending, recent context
        MainActor& mainActor;                // where results come back
        asio::any_io_executor background;    // where the work runs
        const Environment& environment;      // ORVALEN_PUBLIC_ISSUES_URL
    };

    SupportView(ConsoleViewModel& viewModel, Services services, QWidget* parent = nullptr);
    ~SupportView() override;

    const support::SupportPagePresenter& presenter() const { return presenter_; }

protected:
    // The page's diagnostics are collected once it is first shown.
    void showEvent(QShowEvent* event) override;

private:
    void addForm();
    void addCards();
    // Puts the presenter's state into the widgets; a field is written only when its text differs.
    void showState();
    void showAcknowledgementsSheet(bool shown);

    QtSupportPageHost host_;
    support::SupportPagePresenter presenter_;
    EditorialSegmentedPicker<support::SupportSubmissionKind>* kindPicker_ = nullptr;
    support::SupportSubmissionKind shownKind_ =
        support::SupportSubmissionKind::feedback;  // what the picker shows
    QLineEdit* summaryField_ = nullptr;
    QPlainTextEdit* messageEditor_ = nullptr;
    QCheckBox* allowFollowUp_ = nullptr;
    QWidget* emailGroup_ = nullptr;
    QLineEdit* emailField_ = nullptr;
    QLabel* emailValidation_ = nullptr;
    QCheckBox* includeDiagnostics_ = nullptr;
    QLabel* supportAddressNote_ = nullptr;  // beside the button: why nothing can be sent
    QLabel* diagnosticsSummary_ = nullptr;
    ProgressButton* sendButton_ = nullptr;
    ProgressButton* recentContextButton_ = nullptr;
    QLabel* recentContextHint_ = nullptr;
    QLabel* installHint_ = nullptr;
    QLabel* feedbackLine_ = nullptr;
    QPointer<QDialog> sheet_;
    ConsoleViewModel::Subscription subscription_;  // last: ends before the widgets go
};

}  // namespace orvalen::console
