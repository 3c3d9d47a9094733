#include "OnboardingPresenter.h"
#include <ConsolePages/ScreenCaptureAccessTexts.h>

#include <ConsolePages/ConsoleTexts.h>
#include <ConsolePages/StateEmphasisTone.h>
#include <Status/RecorderStateTexts.h>

#include <OrvalenFoundation/WhiteSpace.h>

#include <cctype>

namespace orvalen::console {

const std::array<PromptChoice, 3> kPromptChoices{{
    {"Catch me up", "What was I working on before this?"},
    {"Find open loops", "What did I leave unfinished?"},
    {"Draft a recap", "Turn my last work block into a summary"},
}};

namespace {

ReadinessRow rowOf(const status::StateRowWords& words) {
    return {words.text, toneOf(words.emphasis)};
}

// What the tray says now, as the preview strip shows it.
std::string trayNow(const ConsoleViewModel& viewModel) {
    std::string now = status::trayWords(viewModel.recorderState()).status;
    if (!now.empty()) {
        now[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(now[0])));
    }
    return "Tray: " + now;
}

constexpr const char* kComeBackFromTheTray = "You can keep working and come back from the tray.";
// Without a tray the window is the way back, and a second launch brings it.
constexpr const char* kComeBackToThisWindow =
    "You can close this window: Orvalen keeps recording. Start Orvalen again from your desktop's launcher to "
    "bring it back.";
// While nothing is recorded the window promises no recording.
constexpr const char* kComeBackToThisWindowNotRecording =
    "You can close this window: Orvalen keeps running. Start Orvalen again from your desktop's launcher to "
    "bring it back.";

}  // namespace

OnboardingCircumstances OnboardingCircumstances::of(const ConsoleViewModel& viewModel) {
    return {viewModel.analysisUnavailableReason().has_value(), viewModel.trayAvailable(),
            viewModel.recorderState().capture == status::RecorderState::Capture::recording};
}

OnboardingShellState onboardingShellState(OnboardingStage stage, OnboardingCircumstances circumstances) {
    switch (stage) {
        case OnboardingStage::setupRequired:
            return {"Setup required", StatusTone::critical,
                    "Recording starts by itself as soon as screen capture access is allowed.",
                    OnboardingContent::setupRequired};
        case OnboardingStage::warmingUp:
            // Nothing warms up while analysis cannot run.
            return {circumstances.analysisUnavailable ? "Analysis unavailable"
                    : circumstances.recording         ? "Warming up"
                                                      : "Not recording",
                    StatusTone::warning,
                    circumstances.trayAvailable ? kComeBackFromTheTray
                    : circumstances.recording   ? kComeBackToThisWindow
                                                : kComeBackToThisWindowNotRecording,
                    OnboardingContent::warmingUp};
        case OnboardingStage::ready:
            return {"Ready", StatusTone::good, "Ready is sticky for this first-run session.",
                    OnboardingContent::firstQuestion};
        case OnboardingStage::firstAnswer:
            return {"First answer", StatusTone::good,
                    "This answer stays here until you leave the first-run shell.",
                    OnboardingContent::firstQuestion};
        case OnboardingStage::running:
            break;
    }
    return {"Running", StatusTone::neutral, "Trust Console is available.", OnboardingContent::running};
}

std::array<ReadinessRow, 3> setupRequiredReadinessRows(capture::CaptureBackend backend) {
    const ScreenCaptureAccessTexts& texts = screenCaptureAccessTexts(backend);
    return {{
        {std::string(texts.allowRow), StatusTone::warning},
        {std::string(texts.relaunchRow), StatusTone::neutral},
        {"Recording starts by itself once access is allowed", StatusTone::neutral},
    }};
}

std::array<ReadinessRow, 3> setupRequiredReadinessRows(const ConsoleViewModel& viewModel) {
    std::array<ReadinessRow, 3> rows = setupRequiredReadinessRows(viewModel.captureBackend());
    // What the person did last: the dialog is open, was cancelled, or a check found access missing.
    const status::RecorderState& state = viewModel.recorderState();
    if (state.accessAsking) {
        rows[0] = {"Your desktop's dialog is open: allow screen sharing there", StatusTone::warning};
    } else if (state.accessCancelled) {
        rows[0] = {"You cancelled your desktop's dialog: choose Ask Again to see it once more",
                   StatusTone::critical};
        rows[1] = {"Or relaunch Orvalen: its next start asks again", StatusTone::neutral};
    } else if (viewModel.setupRequiredReason() == SetupRequiredReason::accessStillMissing) {
        rows[0] = {"Checked again just now: screen capture access is still missing", StatusTone::critical};
    }
    return rows;
}

OnboardingActions onboardingActions(OnboardingContent content, const ConsoleViewModel& viewModel) {
    const bool stage = content == OnboardingContent::setupRequired || content == OnboardingContent::warmingUp;
    return {content == OnboardingContent::warmingUp, stage && !viewModel.trayAvailable(), stage};
}

std::optional<TrayPreview> setupRequiredTrayPreview(const ConsoleViewModel& viewModel) {
    if (!viewModel.trayAvailable()) {
        return std::nullopt;
    }
    return TrayPreview{trayNow(viewModel), "recording once access is allowed"};
}

WarmingUpTexts warmingUpTexts(const ConsoleViewModel& viewModel) {
    const bool tray = viewModel.trayAvailable();
    // What capture and analysis do now, in the recorder's words.
    const status::RecorderState& state = viewModel.recorderState();
    const ReadinessRow captureRow = rowOf(status::captureRowWords(state));
    if (const std::optional<std::string>& reason = viewModel.analysisUnavailableReason()) {
        // What is true now: capture without analysis, and why; the readiness detail would only say
        // the reason again.
        const bool records = state.capture == status::RecorderState::Capture::recording;
        // No file gives a model to a computer that none fits: nothing comes once files are there.
        const bool noModel = state.analysisLacks == status::RecorderState::Lack::model;
        // What recording does meanwhile, as the recorder's state says it.
        const std::string meanwhile = status::recordingWithoutAnalysisText(state);
        WarmingUpTexts texts{"Capture only",
                             records ? "Orvalen is recording, without analysis for now."
                                     : "Orvalen records nothing now, and has no analysis yet.",
                             noModel ? "Analysis needs a vision-language model that fits this computer, and "
                                       "none does, so there is no first question to answer. " +
                                           meanwhile
                                     : "Analysis needs runtime files that are not in place, so there is no "
                                       "first question to answer yet. " +
                                           meanwhile + " What it keeps is analysed once the files are there.",
                             {captureRow, {*reason, StatusTone::warning}},
                             std::nullopt};
        if (tray) {
            texts.trayPreview =
                TrayPreview{trayNow(viewModel), noModel ? "no analysis on this computer"
                                                        : "analysis once the runtime files are in place"};
        }
        return texts;
    }
    // While a runtime file downloads, analysis is not there yet: the row says how far the file has come.
    const std::optional<setup::DownloadProgress>& download = viewModel.runtimeDownload();
    // While nothing is recorded nothing is learnt: why, in Health's words, and what comes after.
    const bool recordsNothing = state.capture == status::RecorderState::Capture::paused ||
                                state.capture == status::RecorderState::Capture::stopped;
    WarmingUpTexts texts{
        "First value",
        recordsNothing ? "Orvalen records nothing now, so its work memory waits."
                       : "Orvalen is building local work memory.",
        recordsNothing
            ? status::recordingCardWords(state).detail +
                  " Once recording resumes, Orvalen goes on building local work memory and, when there is "
                  "enough analyzed local evidence, answers one useful question your agent could use."
            : "Keep working normally. When there is enough analyzed local evidence, Orvalen will answer one "
              "useful question your agent could use.",
        {captureRow,
         download ? ReadinessRow{"Downloading " + download->assetID + ": " + viewModel.runtimeDownloadText(),
                                 StatusTone::neutral}
                  : rowOf(status::analysisRowWords(state)),
         {viewModel.onboardingReadinessDetail(), StatusTone::warning}},
        std::nullopt};
    if (recordsNothing) {
        texts.rows.pop_back();  // the warm-up's detail ("keep working normally") waits for recording
    }
    if (tray) {
        texts.trayPreview =
            TrayPreview{trayNow(viewModel), recordsNothing ? "learning recent work once recording resumes"
                                                           : "ready to ask later"};
    }
    return texts;
}

FirstQuestionContent firstQuestionContent(OnboardingStage stage, FirstQuestionStatus status) {
    if (stage == OnboardingStage::firstAnswer) {
        return FirstQuestionContent::answer;
    }
    switch (status) {
        case FirstQuestionStatus::failed:
            return FirstQuestionContent::failed;
        case FirstQuestionStatus::unavailable:
            return FirstQuestionContent::unavailable;
        case FirstQuestionStatus::answered:
            return FirstQuestionContent::answer;
        case FirstQuestionStatus::idle:
        case FirstQuestionStatus::loading:
            break;
    }
    return FirstQuestionContent::ready;
}

bool isSelectedPrompt(const PromptChoice& choice, std::string_view currentPrompt) {
    return currentPrompt == choice.prompt;
}

AskButtonState askButtonState(const ConsoleViewModel& viewModel) {
    const bool loading = viewModel.firstQuestionStatus() == FirstQuestionStatus::loading;
    return {loading ? "Answering\u2026" : "Ask", loading,
            !loading && static_cast<bool>(viewModel.onAskFirstQuestion)};
}

EvidenceWindow evidenceWindow(std::size_t itemCount, bool showAll) {
    if (showAll || itemCount <= kEvidenceShownAtFirst) {
        return {itemCount, std::nullopt};
    }
    return {kEvidenceShownAtFirst, "Show " + std::to_string(itemCount - kEvidenceShownAtFirst) + " more"};
}

std::string failedFirstQuestionMessage(const std::optional<std::string>& errorMessage) {
    if (errorMessage) {
        std::string trimmed = trimWhiteSpace(*errorMessage);
        if (!trimmed.empty()) {
            return trimmed;
        }
    }
    return std::string(texts::kAnalysisWarmingUp);
}

std::optional<RecoveryTexts> recoveryTexts(FirstQuestionContent content, const ConsoleViewModel& viewModel) {
    switch (content) {
        case FirstQuestionContent::failed:
            return RecoveryTexts{"Try again", "The first answer did not finish.",
                                 failedFirstQuestionMessage(viewModel.firstQuestionErrorMessage()),
                                 "Try again", "Dismiss"};
        case FirstQuestionContent::unavailable:
            return RecoveryTexts{
                "Still warming", "Not enough context yet.",
                viewModel.trayAvailable()
                    ? "Orvalen is still building enough local work memory. Keep working and check "
                      "the tray again in a few minutes."
                    : "Orvalen is still building enough local work memory. Keep working and come "
                      "back to this window in a few minutes.",
                std::nullopt, "Dismiss"};
        case FirstQuestionContent::ready:
        case FirstQuestionContent::answer:
            break;
    }
    return std::nullopt;
}

}  // namespace orvalen::console
