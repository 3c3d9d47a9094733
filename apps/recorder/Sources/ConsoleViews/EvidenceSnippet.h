// EvidenceSnippet.h: one observation behind the first answer: its time in the micro font, muted,
// beside its applications ("Apps: …", soft ink, one line, cut at the end; left out when it names
// none), and under them its description in the caption font, ink, at most two lines. Padded 8, on
// cream in a rounded rectangle of radius 4 with the card border's hairline, as wide as its cell.
// Children "timestamp", "apps", "description". Main thread.
#pragma once

#include <ConsolePages/ConsoleViewModel.h>

#include <QWidget>

namespace orvalen::console {

class EvidenceSnippet : public QWidget {
    Q_OBJECT

public:
    explicit EvidenceSnippet(const ConsoleViewModel::FirstQuestionEvidenceItem& item,
                             QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace orvalen::console
