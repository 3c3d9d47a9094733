// AcknowledgementsView.cpp: see AcknowledgementsView.h.
#include "AcknowledgementsView.h"

#include <ConsoleWidgets/EditorialPainting.h>
#include <ConsoleWidgets/OrvalenTheme.h>
#include <ConsoleWidgets/Utf8QString.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>

#include <functional>

namespace orvalen::console {

namespace {

using consolepages::LicenseBadgeColour;
using consolepages::ThirdPartyDependency;

QFont mono(int pixelSize) {
    return OrvalenTheme::monospaceFont(pixelSize);
}

constexpr int kNoticeBoxHeightPx = 200;

// The summary row of an entry: parchment, rounded, and a tap anywhere on it toggles the entry.
class SummaryRow : public QWidget {
public:
    SummaryRow(std::function<void()> tapped, QWidget* parent) : QWidget(parent), tapped_(std::move(tapped)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            const std::function<void()> tapped = tapped_;  // a copy: the tap rebuilds the page later
            tapped();
        }
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintRoundedBox(painter, QRectF(rect()), 6, OrvalenTheme::parchment(), Qt::transparent);
    }

private:
    std::function<void()> tapped_;
};

QLabel* licenseBadge(const std::string& license, QWidget* parent) {
    const QColor colour = badgeColor(consolepages::licenseBadgeColour(license));
    QFont font = mono(11);
    font.setWeight(QFont::DemiBold);
    QLabel* badge = themedLabel(QStringLiteral("badge"), qs(license), font, badgeTextColor(colour), parent);
    badge->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 4px; padding: 2px 6px; }")
                             .arg(OrvalenTheme::css(withOpacity(colour, 0.1))));
    return badge;
}

}  // namespace

QColor badgeTextColor(const QColor& badge) {
    // Opaque over the page, then darkened: gold or olive at full strength on their own pale tint
    // are too light to read at this size.
    const QColor over = OrvalenTheme::parchment();
    const double alpha = badge.alphaF();
    const auto channel = [alpha](double top, double bottom) { return top * alpha + bottom * (1 - alpha); };
    const QColor opaque = QColor::fromRgbF(static_cast<float>(channel(badge.redF(), over.redF())),
                                           static_cast<float>(channel(badge.greenF(), over.greenF())),
                                           static_cast<float>(channel(badge.blueF(), over.blueF())));
    return opaque.darker(220);
}

QColor badgeColor(LicenseBadgeColour colour) {
    switch (colour) {
        case LicenseBadgeColour::olive:
            return OrvalenTheme::olive();
        case LicenseBadgeColour::gold:
            return OrvalenTheme::gold();
        case LicenseBadgeColour::terracotta:
            return OrvalenTheme::terracotta();
        case LicenseBadgeColour::inkHalf:
            return withOpacity(OrvalenTheme::ink(), 0.5);
        case LicenseBadgeColour::standardGreen:
            return withOpacity(QColor(52, 199, 89), 0.7);  // the platform's standard green
        case LicenseBadgeColour::inkFaint:
            break;
    }
    return withOpacity(OrvalenTheme::ink(), 0.3);
}

AcknowledgementsView::AcknowledgementsView(const std::vector<consolepages::DependencyGroup>& catalogue,
                                           QWidget* parent)
    : EditorialPage(24, parent), catalogue_(catalogue) {
    setObjectName(QStringLiteral("AcknowledgementsView"));
    rebuild();
}

void AcknowledgementsView::toggle(const std::string& dependencyId) {
    presenter_.toggle(dependencyId);
    rebuildSoon();
}

void AcknowledgementsView::buildContent(QWidget& content, QVBoxLayout& items) {
    items.addWidget(themedLabel(QStringLiteral("title"), QStringLiteral("Acknowledgements"),
                                OrvalenTheme::titleFont(), OrvalenTheme::ink(), &content));
    items.addWidget(
        themedLabel(QStringLiteral("lead"),
                    QStringLiteral("Orvalen is built on open-source software. We gratefully acknowledge "
                                   "the following projects and their contributors."),
                    OrvalenTheme::captionFont(), withOpacity(OrvalenTheme::ink(), 0.6), &content, true));
    for (const consolepages::DependencyCategory category : consolepages::kAllDependencyCategories) {
        const std::vector<ThirdPartyDependency>& entries = consolepages::dependenciesOf(catalogue_, category);
        if (entries.empty()) {
            continue;
        }
        auto* section = new QVBoxLayout();
        section->setSpacing(8);
        QFont headline = OrvalenTheme::bodyFont();
        headline.setWeight(QFont::DemiBold);
        section->addWidget(themedLabel(QStringLiteral("category"), qs(std::string(rawValue(category))),
                                       headline, OrvalenTheme::ink(), &content));
        for (const ThirdPartyDependency& entry : entries) {
            auto* row = new SummaryRow([this, id = entry.id] { toggle(id); }, &content);
            row->setObjectName(qs("row:" + entry.id));
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(12, 8, 12, 8);
            line->setSpacing(8);
            auto* texts = new QVBoxLayout();
            texts->setSpacing(2);
            auto* nameLine = new QHBoxLayout();
            nameLine->setSpacing(6);
            nameLine->addWidget(themedLabel(QStringLiteral("name"), qs(entry.name),
                                            OrvalenTheme::captionFont(), OrvalenTheme::ink(), row));
            nameLine->addWidget(themedLabel(QStringLiteral("version"), qs(entry.version), mono(10),
                                            OrvalenTheme::inkFaint(), row));
            nameLine->addStretch(1);
            texts->addLayout(nameLine);
            if (entry.author) {
                texts->addWidget(themedLabel(QStringLiteral("author"), qs(*entry.author),
                                             OrvalenTheme::microFont(), OrvalenTheme::inkFaint(), row));
            }
            line->addLayout(texts, 1);
            line->addWidget(licenseBadge(entry.license, row), 0, Qt::AlignVCenter);
            const bool open = presenter_.isExpanded(entry.id);
            line->addWidget(themedLabel(QStringLiteral("chevron"),
                                        open ? QStringLiteral("\u2303") : QStringLiteral("\u2304"),
                                        OrvalenTheme::microFont(), OrvalenTheme::inkFaint(), row),
                            0, Qt::AlignVCenter);
            section->addWidget(row);
            if (open) {
                auto* scroll = new QScrollArea(&content);
                scroll->setObjectName(QStringLiteral("noticeScroll"));
                scroll->setFrameShape(QFrame::NoFrame);
                scroll->setWidgetResizable(true);
                // A box of its own height: left to the page's layout, it shrinks to a one-line slit.
                scroll->setFixedHeight(kNoticeBoxHeightPx);
                QLabel* notice = themedLabel(QStringLiteral("notice"), qs(entry.fullLicenseText), mono(11),
                                             withOpacity(OrvalenTheme::ink(), 0.7), scroll, true);
                notice->setStyleSheet(
                    QStringLiteral("QLabel { background: %1; border-radius: 6px; padding: 12px; }")
                        .arg(OrvalenTheme::css(withOpacity(OrvalenTheme::ink(), 0.03))));
                notice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                scroll->setWidget(notice);
                section->addSpacing(4);
                section->addWidget(scroll);
            }
        }
        items.addLayout(section);
    }
    items.addStretch(1);
    QLabel* footer =
        themedLabel(QStringLiteral("footer"),
                    QStringLiteral("Orvalen captures your screen locally. No data leaves your computer."),
                    OrvalenTheme::captionFont(), OrvalenTheme::inkFaint(), &content, true);
    footer->setAlignment(Qt::AlignHCenter);
    items.addWidget(footer);
}

}  // namespace orvalen::console
