// OrvalenSettingsView.h: the Settings page: the "Start at Login" switch and the capture
// sensitivity with its "Save & Restart" button, drawn from a SettingsPagePresenter made when the
// page is made (so each visit starts again from the login item and the environment). When saving
// or restarting fails the recorder keeps running and the page says why under the button
// ("errorLine"); a threshold in the settings that the recorder does not take is named as not valid
// ("thresholdNotice"). Children "startAtLogin", "thresholdSlider", "thresholdText",
// "thresholdNotice", "saveAndRestart", "errorLine", "footer". Main thread.
#pragma once

#include <ConsolePages/SettingsPagePresenter.h>

#include <ConsoleWidgets/EditorialPage.h>

class QCheckBox;
class QLabel;
class QSlider;

namespace orvalen::console {

class OrvalenSettingsView : public EditorialPage {
    Q_OBJECT

public:
    OrvalenSettingsView(consolepages::SettingsPagePresenter::Services services, QWidget* parent = nullptr);

private:
    void showState();

    consolepages::SettingsPagePresenter presenter_;
    QCheckBox* startAtLogin_;
    QSlider* slider_;
    QLabel* launchDetail_;
    QLabel* thresholdText_;
    QLabel* thresholdNotice_;
    QLabel* errorLine_;
};

}  // namespace orvalen::console
