// SupportView.cpp: see SupportView.h.
#include "SupportView.h"

#include "AcknowledgementsView.h"
#include <ConsoleWidgets/EditorialCard.h>
#include <ConsoleWidgets/EditorialPainting.h>
#include <ConsoleWidgets/EditorialSwitch.h>
#include <ConsoleWidgets/EditorialTextFieldStyle.h>
#include <ConsoleWidgets/EyebrowText.h>
#include <ConsoleWidgets/OrvalenTheme.h>
#include <ConsoleWidgets/ProgressButton.h>
#include <ConsoleWidgets/Utf8QString.h>

#include <Support/SupportSubmission.h>

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <string_view>

namespace orvalen::console {

namespace {

using support::SupportPagePresenter;
using support::SupportSubmissionKind;

QVBoxLayout* group(int spacing) {
    auto* layout = new QVBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QCheckBox* switchControl(const char* name, const QString& title, QWidget* parent) {
    auto* control = new EditorialSwitch(title, parent);
    control->setObjectName(QString::fromUtf8(name));
    control->setFont(OrvalenTheme::bodyFont());
    return control;
}

QPushButton* plainButton(const char* name, const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setFont(OrvalenTheme::captionFont());
    button->setStyleSheet(plainButtonStyle());
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A box on cream, rounded at radius 6 and outlined in the card border, padded `padding` (a style
// sheet draws whole pixels: a 1 px line at half the colour's opacity stands for the 0.5 px one).
QString creamBoxStyle(const char* widget, const QColor& text, int padding) {
    return QStringLiteral(
               "%1 { color: %2; background-color: %3; border: 1px solid %4; border-radius: 6px;"
               " padding: %5px; }")
        .arg(QString::fromUtf8(widget), OrvalenTheme::css(text), OrvalenTheme::css(OrvalenTheme::cream()),
             OrvalenTheme::css(withOpacity(OrvalenTheme::cardBorder(), 0.5)), QString::number(padding - 1));
}

}  // namespace

SupportView::SupportView(ConsoleViewModel& viewModel, Services services, QWidget* parent)
    : EditorialPage(24, parent),
      host_(viewModel),
      presenter_(host_, services.work, services.mainActor, std::move(services.background),
                 services.environment) {
    setObjectName(QStringLiteral("SupportView"));
    addTitle(QStringLiteral("Support"));
    column().addWidget(
        spanWidth(themedLabel(QStringLiteral("lead"), qs(presenter_.leadText()), OrvalenTheme::captionFont(),
                              OrvalenTheme::inkSoft(), &surface(), true)));
    addForm();
    addCards();
    column().addStretch(1);  // takes what the window has to spare, so the cards keep their heights

    showState();
    presenter_.onChange = [this] { showState(); };
    subscription_ = viewModel.observe([this](ConsoleViewModel::Property) { showState(); });
}

SupportView::~SupportView() {
    presenter_.onChange = nullptr;
    if (sheet_) {
        sheet_->disconnect(this);  // closing it now is no dismissal by the user
        delete sheet_;
    }
}

void SupportView::addForm() {
    auto* form = new EditorialCard(StatusTone::neutral, 16, &surface());
    form->setObjectName(QStringLiteral("formCard"));
    QVBoxLayout& groups = form->content();
    groups.setSpacing(16);

    std::vector<EditorialSegmentedPicker<SupportSubmissionKind>::Option> kinds;
    for (const SupportSubmissionKind kind : support::kAllSupportSubmissionKinds) {
        const std::string_view title = support::displayTitle(kind);
        kinds.push_back({QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())), kind});
    }
    kindPicker_ = new EditorialSegmentedPicker<SupportSubmissionKind>(
        {[this] { return presenter_.kind(); },
         [this](const SupportSubmissionKind& kind) { presenter_.setKind(kind); }},
        std::move(kinds), false, form);
    kindPicker_->setObjectName(QStringLiteral("kindPicker"));
    groups.addWidget(kindPicker_);

    QVBoxLayout* summary = group(6);
    summary->addWidget(new EyebrowText(QStringLiteral("Summary"), OrvalenTheme::inkMuted(), form));
    summaryField_ = new QLineEdit(form);
    summaryField_->setObjectName(QStringLiteral("summaryField"));
    summaryField_->setPlaceholderText(QStringLiteral("Briefly describe what you need"));
    EditorialTextFieldStyle::apply(*summaryField_);
    connect(summaryField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { presenter_.setSummary(text.toStdString()); });
    summary->addWidget(summaryField_);
    groups.addLayout(summary);

    QVBoxLayout* message = group(6);
    message->addWidget(new EyebrowText(QStringLiteral("Message"), OrvalenTheme::inkMuted(), form));
    messageEditor_ = new QPlainTextEdit(form);
    messageEditor_->setObjectName(QStringLiteral("messageEditor"));
    messageEditor_->setFont(OrvalenTheme::bodyFont());
    messageEditor_->setFixedHeight(140);               // longer messages scroll inside it
    messageEditor_->document()->setDocumentMargin(0);  // the box's padding is the whole margin
    messageEditor_->setStyleSheet(creamBoxStyle("QPlainTextEdit", OrvalenTheme::ink(), 8));
    connect(messageEditor_, &QPlainTextEdit::textChanged, this,
            [this] { presenter_.setMessage(messageEditor_->toPlainText().toStdString()); });
    message->addWidget(messageEditor_);
    groups.addLayout(message);

    allowFollowUp_ = switchControl("allowFollowUp", QStringLiteral("Allow follow-up"), form);
    connect(allowFollowUp_, &QCheckBox::toggled, this,
            [this](bool allow) { presenter_.setAllowFollowUp(allow); });
    groups.addWidget(allowFollowUp_);

    emailGroup_ = new QWidget(form);
    emailGroup_->setObjectName(QStringLiteral("emailGroup"));
    QVBoxLayout* email = group(6);
    emailGroup_->setLayout(email);
    email->addWidget(new EyebrowText(QStringLiteral("Email"), OrvalenTheme::inkMuted(), emailGroup_));
    emailField_ = new QLineEdit(emailGroup_);
    emailField_->setObjectName(QStringLiteral("emailField"));
    emailField_->setPlaceholderText(QStringLiteral("you@example.com"));
    EditorialTextFieldStyle::apply(*emailField_);
    connect(emailField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { presenter_.setEmail(text.toStdString()); });
    email->addWidget(emailField_);
    emailValidation_ = themedLabel(QStringLiteral("emailValidation"), QString(), OrvalenTheme::captionFont(),
                                   OrvalenTheme::inkSoft(), emailGroup_, true);
    email->addWidget(spanWidth(emailValidation_));
    groups.addWidget(emailGroup_);

    QVBoxLayout* diagnostics = group(8);
    includeDiagnostics_ = switchControl("includeDiagnostics", QStringLiteral("Include diagnostics"), form);
    connect(includeDiagnostics_, &QCheckBox::toggled, this,
            [this](bool include) { presenter_.setIncludeDiagnostics(include); });
    diagnostics->addWidget(includeDiagnostics_);
    diagnostics->addWidget(spanWidth(
        themedLabel(QStringLiteral("diagnosticsHelp"), QString::fromUtf8(SupportPagePresenter::kHelpText),
                    OrvalenTheme::captionFont(), OrvalenTheme::inkSoft(), form, true)));
    diagnosticsSummary_ = themedLabel(QStringLiteral("diagnosticsSummary"), QString(),
                                      OrvalenTheme::monospaceFont(10), OrvalenTheme::inkSoft(), form, true);
    diagnosticsSummary_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    diagnosticsSummary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    diagnosticsSummary_->setStyleSheet(creamBoxStyle("QLabel", OrvalenTheme::inkSoft(), 12));
    diagnostics->addWidget(spanWidth(diagnosticsSummary_));
    groups.addLayout(diagnostics);

    QVBoxLayout* actions = group(10);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    sendButton_ = new ProgressButton(ProgressButton::Look::prominent, QStringLiteral("Send"), form);
    sendButton_->setObjectName(QStringLiteral("sendButton"));
    connect(sendButton_, &QPushButton::clicked, this, [this] { presenter_.sendSubmission(); });
    row->addWidget(sendButton_, 0, Qt::AlignVCenter);
    recentContextButton_ =
        new ProgressButton(ProgressButton::Look::plain, QStringLiteral("Add recent context"), form);
    recentContextButton_->setObjectName(QStringLiteral("recentContextButton"));
    recentContextButton_->setFont(OrvalenTheme::captionFont());
    connect(recentContextButton_, &QPushButton::clicked, this, [this] { presenter_.addRecentContext(); });
    row->addWidget(recentContextButton_, 0, Qt::AlignVCenter);
    QPushButton* copy = plainButton("copyDiagnosticsButton", QStringLiteral("Copy diagnostic summary"), form);
    connect(copy, &QPushButton::clicked, this, [this] { presenter_.copyDiagnostics(); });
    row->addWidget(copy, 0, Qt::AlignVCenter);
    QPushButton* publicIssue =
        plainButton("openPublicIssueButton", QStringLiteral("Open public GitHub issue…"), form);
    connect(publicIssue, &QPushButton::clicked, this, [this] { presenter_.openPublicIssue(); });
    row->addWidget(publicIssue, 0, Qt::AlignVCenter);
    row->addStretch(1);
    actions->addLayout(row);
    // Right under the button, where the eye is after a click, not at the page's bottom.
    feedbackLine_ = themedLabel(QStringLiteral("feedbackLine"), QString(), OrvalenTheme::captionFont(),
                                OrvalenTheme::olive(), form, true);
    actions->addWidget(spanWidth(feedbackLine_));
    supportAddressNote_ = themedLabel(QStringLiteral("supportAddressNote"), QString(),
                                      OrvalenTheme::captionFont(), OrvalenTheme::terracotta(), form, true);
    actions->addWidget(spanWidth(supportAddressNote_));
    const QColor hintColor = withOpacity(OrvalenTheme::ink(), 0.6);
    recentContextHint_ =
        themedLabel(QStringLiteral("recentContextHint"),
                    QStringLiteral("Recent work context is only added when you click the button, and "
                                   "you can edit it before sending."),
                    OrvalenTheme::captionFont(), hintColor, form, true);
    actions->addWidget(spanWidth(recentContextHint_));
    installHint_ = themedLabel(
        QStringLiteral("installHint"),
        QStringLiteral("Install or repair the local CLI from Health before adding recent context."),
        OrvalenTheme::captionFont(), hintColor, form, true);
    actions->addWidget(spanWidth(installHint_));
    groups.addLayout(actions);

    column().addWidget(form);
}

void SupportView::addCards() {
    auto* privacy = new EditorialCard(StatusTone::neutral, 16, &surface());
    privacy->setObjectName(QStringLiteral("privacyCard"));
    privacy->content().setSpacing(10);
    privacy->content().addWidget(
        new EyebrowText(QStringLiteral("Privacy"), OrvalenTheme::inkMuted(), privacy));
    privacy->content().addWidget(spanWidth(themedLabel(
        QStringLiteral("privacyText"),
        QStringLiteral("No screenshots, recordings, observations, or work history are uploaded "
                       "automatically. Private submissions only include what you type here plus optional "
                       "sanitized diagnostics."),
        OrvalenTheme::captionFont(), OrvalenTheme::inkSoft(), privacy, true)));
    column().addWidget(privacy);

    auto* legal = new EditorialCard(StatusTone::neutral, 16, &surface());
    legal->setObjectName(QStringLiteral("legalCard"));
    legal->content().setSpacing(10);
    legal->content().addWidget(
        new EyebrowText(QStringLiteral("Third-party notices"), OrvalenTheme::inkMuted(), legal));
    legal->content().addWidget(spanWidth(themedLabel(
        QStringLiteral("legalText"),
        QStringLiteral(
            "Need open-source license and dependency notices? View them here without leaving Support."),
        OrvalenTheme::captionFont(), OrvalenTheme::inkSoft(), legal, true)));
    QPushButton* open =
        plainButton("openAcknowledgementsButton", QStringLiteral("Open acknowledgements"), legal);
    connect(open, &QPushButton::clicked, this, [this] { presenter_.showAcknowledgements(true); });
    legal->content().addWidget(open, 0, Qt::AlignLeft);
    column().addWidget(legal);
}

void SupportView::showEvent(QShowEvent* event) {
    EditorialPage::showEvent(event);
    presenter_.pageShown();
}

void SupportView::showState() {
    const SupportPagePresenter& page = presenter_;
    kindPicker_->setPickerDisabled(!page.kindPickerEnabled());
    if (shownKind_ != page.kind()) {  // restyling the segments at every keystroke would be waste
        shownKind_ = page.kind();
        kindPicker_->refresh();
    }

    // Written only when they differ, so the user's typing (which is what changed them) keeps its
    // cursor; the signals are blocked, as what the page writes is no edit of the user's.
    if (summaryField_->text() != qs(page.summary())) {
        const QSignalBlocker blocker(summaryField_);
        summaryField_->setText(qs(page.summary()));
    }
    if (messageEditor_->toPlainText() != qs(page.message())) {
        const QSignalBlocker blocker(messageEditor_);
        messageEditor_->setPlainText(qs(page.message()));
    }
    if (emailField_->text() != qs(page.email())) {
        const QSignalBlocker blocker(emailField_);
        emailField_->setText(qs(page.email()));
    }
    {
        const QSignalBlocker follow(allowFollowUp_);
        allowFollowUp_->setChecked(page.allowFollowUp());
        const QSignalBlocker diagnostics(includeDiagnostics_);
        includeDiagnostics_->setChecked(page.includeDiagnostics());
    }

    emailGroup_->setVisible(page.allowFollowUp());
    const std::optional<std::string> validation = page.followUpEmailValidationMessage();
    emailValidation_->setText(validation ? qs(*validation) : QString());
    emailValidation_->setVisible(validation.has_value());
    setTextColor(*emailValidation_,
                 page.followUpEmailHasInvalidValue() ? OrvalenTheme::terracotta() : OrvalenTheme::inkSoft());

    diagnosticsSummary_->setText(qs(page.supportSafeDiagnosticsSummary()));
    diagnosticsSummary_->setVisible(page.includeDiagnostics());

    sendButton_->setTitle(qs(page.sendTitle()));
    sendButton_->setBusy(page.isSending());
    sendButton_->setEnabled(page.sendEnabled());
    recentContextButton_->setVisible(page.recentContextVisible());
    recentContextButton_->setTitle(qs(page.recentContextTitle()));
    recentContextButton_->setBusy(page.isAddingRecentContext());
    recentContextButton_->setEnabled(page.recentContextEnabled());
    recentContextHint_->setVisible(page.recentContextVisible());
    installHint_->setVisible(page.installHintVisible());
    const std::optional<std::string> addressNote = page.supportAddressNote();
    supportAddressNote_->setText(addressNote ? qs(*addressNote) : QString());
    supportAddressNote_->setVisible(addressNote.has_value());

    const std::optional<std::string>& feedback = page.feedbackMessage();
    feedbackLine_->setText(feedback ? qs(*feedback) : QString());
    feedbackLine_->setVisible(feedback.has_value());
    setTextColor(*feedbackLine_, page.feedbackIsError() ? OrvalenTheme::terracotta() : OrvalenTheme::olive());

    showAcknowledgementsSheet(page.showingAcknowledgements());
}

void SupportView::showAcknowledgementsSheet(bool shown) {
    if (!shown) {
        if (sheet_ && sheet_->isVisible()) {
            sheet_->reject();
        }
        return;
    }
    if (sheet_) {
        return;
    }
    // A sheet over the console's window: each presentation starts with every notice closed.
    sheet_ = new QDialog(this, Qt::Sheet);
    sheet_->setObjectName(QStringLiteral("acknowledgementsSheet"));
    sheet_->setWindowTitle(QStringLiteral("Acknowledgements"));
    sheet_->setWindowModality(Qt::WindowModal);
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    sheet_->setMinimumSize(640, 480);
    QPalette palette = sheet_->palette();
    palette.setColor(QPalette::Window, OrvalenTheme::cream());
    sheet_->setPalette(palette);
    sheet_->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(sheet_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new AcknowledgementsView(consolepages::ThirdPartyLicenses::categories(), sheet_), 1);
    // The acknowledgements offer no way out of their own; the sheet's is a Done button (or Escape).
    auto* foot = new QHBoxLayout();
    foot->setContentsMargins(24, 12, 24, 16);
    foot->addStretch(1);
    auto* done = new QPushButton(QStringLiteral("Done"), sheet_);
    done->setObjectName(QStringLiteral("doneButton"));
    done->setStyleSheet(prominentButtonStyle());
    done->setCursor(Qt::PointingHandCursor);
    connect(done, &QPushButton::clicked, sheet_, &QDialog::accept);
    foot->addWidget(done);
    layout->addLayout(foot);
    connect(sheet_, &QDialog::finished, this, [this] { presenter_.showAcknowledgements(false); });
    sheet_->open();
}

}  // namespace orvalen::console
