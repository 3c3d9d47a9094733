// LearningCenterView.cpp: see LearningCenterView.h.
#include "LearningCenterView.h"

#include <ConsoleWidgets/EditorialCard.h>
#include <ConsoleWidgets/EditorialPainting.h>
#include <ConsoleWidgets/EyebrowText.h>
#include <ConsoleWidgets/HairlineDivider.h>
#include <ConsoleWidgets/LineSpacedText.h>
#include <ConsoleWidgets/OrvalenTheme.h>
#include <ConsoleWidgets/Utf8QString.h>

#include <ConsolePages/LearningCenterPresenter.h>

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <string_view>

namespace orvalen::console {

namespace {

using consolepages::LearningCenterPresenter;
using consolepages::LearningJob;
using consolepages::RecipeListItem;

// The cards' content keeps at least this height, so the three cards start out equally tall.
constexpr int kCardContentMinimumHeight = 118;

// The speech bubble with a quotation mark that closes each prompt row, drawn at 14 px in a medium
// stroke: the platform has no symbol font to take it from.
class QuoteBubble : public QWidget {
public:
    static constexpr int kBaseline = 12;  // the symbol stands on the text's baseline with its tail below

    explicit QuoteBubble(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("quoteBubble"));
        setFixedSize(14, 14);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPen pen(OrvalenTheme::inkMuted(), 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        // The bubble: a rounded box over the top 10 px with a tail at its lower left.
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(1, 1, 12, 9.5), 3, 3);
        painter.drawPath(bubble);
        painter.drawLine(QPointF(3.5, 10.5), QPointF(2.5, 13));
        painter.drawLine(QPointF(2.5, 13), QPointF(6, 10.5));
        // The quotation mark: two short strokes.
        pen.setWidthF(1.6);
        painter.setPen(pen);
        painter.drawLine(QPointF(5.5, 4), QPointF(5, 6.5));
        painter.drawLine(QPointF(8.5, 4), QPointF(8, 6.5));
    }
};

EditorialCard* learningCard(int position, const LearningJob& job, QWidget* parent) {
    auto* card = new EditorialCard(StatusTone::neutral, 16, parent);
    card->setObjectName(QStringLiteral("learningCard%1").arg(position));
    // The cards share the row equally whatever their texts; the details wrap instead.
    card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    card->setMinimumHeight(kCardContentMinimumHeight + 2 * card->padding());
    card->content().setSpacing(10);
    QFont semibold = OrvalenTheme::bodyFont();
    semibold.setWeight(QFont::DemiBold);
    card->content().addWidget(spanWidth(
        themedLabel(QStringLiteral("jobTitle"), qs(job.title), semibold, OrvalenTheme::ink(), card, true)));
    auto* detail = new LineSpacedText(QStringLiteral("jobDetail"), qs(job.detail),
                                      OrvalenTheme::captionFont(), OrvalenTheme::inkSoft(), 2, card);
    card->content().addWidget(spanWidth(detail));
    return card;
}

QWidget* promptRow(std::size_t position, std::string_view prompt, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("promptRow%1").arg(position));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    QLabel* text = themedLabel(QStringLiteral("prompt"), qs(prompt), OrvalenTheme::bodyFont(),
                               OrvalenTheme::ink(), row, true);
    // The text takes what the bubble leaves: the least gap is the spacer's 16 and the spacing on
    // either side of it.
    layout->addWidget(text, 1);
    layout->addSpacing(16);
    // Aligned on the first baseline: whichever of the two has the higher baseline moves down.
    const int offset = QFontMetrics(text->font()).ascent() - QuoteBubble::kBaseline;
    text->setContentsMargins(0, std::max(0, -offset), 0, 0);
    auto* bubbleColumn = new QVBoxLayout();
    bubbleColumn->setContentsMargins(0, std::max(0, offset), 0, 0);
    bubbleColumn->addWidget(new QuoteBubble(row), 0, Qt::AlignTop);
    layout->addLayout(bubbleColumn);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return row;
}

}  // namespace

LearningCenterView::LearningCenterView(QWidget* parent) : EditorialPage(28, parent) {
    setObjectName(QStringLiteral("LearningCenterView"));
    column().setContentsMargins(24, 24, 24, 24 + 8);  // the closing spacer's least height, 8
    addTitle(qs(LearningCenterPresenter::kTitle));

    auto* workflows = new QVBoxLayout();
    workflows->setSpacing(12);
    auto* workflowsEyebrow =
        new EyebrowText(qs(LearningCenterPresenter::kWorkflowsEyebrow), OrvalenTheme::inkMuted(), &surface());
    workflowsEyebrow->setObjectName(QStringLiteral("workflowsEyebrow"));
    workflows->addWidget(workflowsEyebrow);
    auto* cards = new QHBoxLayout();
    cards->setSpacing(12);
    int position = 0;
    for (const LearningJob& job : LearningCenterPresenter::kJobs) {
        // Not aligned: an aligned card gets the height of its size hint, which is its texts' height
        // at their widest, not at the card's width (the detail's last line was cut off). Unaligned,
        // the row is as tall as its tallest card and the cards share that height.
        cards->addWidget(learningCard(position++, job, &surface()), 1);
    }
    workflows->addLayout(cards);
    column().addLayout(workflows);

    auto* recipes = new QVBoxLayout();
    recipes->setSpacing(12);
    auto* recipesEyebrow =
        new EyebrowText(qs(LearningCenterPresenter::kRecipesEyebrow), OrvalenTheme::inkMuted(), &surface());
    recipesEyebrow->setObjectName(QStringLiteral("recipesEyebrow"));
    recipes->addWidget(recipesEyebrow);
    auto* card = new EditorialCard(StatusTone::neutral, 16, &surface());
    card->setObjectName(QStringLiteral("recipesCard"));
    for (const RecipeListItem& item : LearningCenterPresenter::recipeList()) {
        if (item.kind == RecipeListItem::Kind::prompt) {
            card->content().addWidget(
                promptRow(item.prompt, LearningCenterPresenter::kPrompts[item.prompt], card));
        } else {
            card->content().addSpacing(10);
            auto* divider = new HairlineDivider(Qt::Horizontal, card);
            divider->setObjectName(QStringLiteral("divider"));
            card->content().addWidget(divider);
            card->content().addSpacing(10);
        }
    }
    recipes->addWidget(card);
    column().addLayout(recipes);
    column().addStretch(1);  // takes what the window has to spare, so the cards keep their heights
}

}  // namespace orvalen::console
