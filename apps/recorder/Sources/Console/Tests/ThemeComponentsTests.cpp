// ThemeComponentsTests.cpp: the palette, the status tones and the editorial components, drawn
// offscreen: their texts and children by objectName, their behaviour (disabled buttons, the
// picker's binding) and sampled pixels of their fills against the palette. The grabs are kept
// under <build>/test-images/console for review.
#include <ConsoleWidgets/ActionCard.h>
#include <ConsoleWidgets/EditorialCard.h>
#include <ConsoleWidgets/EditorialSegmentedPicker.h>
#include <ConsoleWidgets/EditorialSwitch.h>
#include <ConsoleWidgets/EditorialTextFieldStyle.h>
#include <ConsoleWidgets/EyebrowText.h>
#include <ConsoleWidgets/InlineMetric.h>
#include <ConsoleWidgets/OrvalenTheme.h>
#include <Platform/ContrastRatio.h>
#include <ConsoleWidgets/StatusCard.h>
#include <ConsoleWidgets/StatusPill.h>

#include "WidgetTesting.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string>

namespace orvalen::console {
namespace {

using testing::blended;
using testing::colorNear;
using testing::grabForReview;
using testing::labelText;

// A cream surface for a component, as a page gives it.
class Host : public QWidget {
public:
    Host() {
        testing::widgetApplication();
        setAutoFillBackground(true);
        QPalette palette;
        palette.setColor(QPalette::Window, OrvalenTheme::cream());
        setPalette(palette);
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(12, 12, 12, 12);
    }
    template <typename Widget>
    Widget* add(Widget* widget) {
        layout_->addWidget(widget);
        return widget;
    }

private:
    QVBoxLayout* layout_;
};

TEST(OrvalenTheme, PaletteMatchesItsDefinition) {
    struct Case {
        const char* name;
        QColor color;
        double red, green, blue, alpha;
    };
    const Case cases[] = {
        {"ink", OrvalenTheme::ink(), 0.102, 0.086, 0.071, 1},
        {"inkMuted", OrvalenTheme::inkMuted(), 0.408, 0.365, 0.341, 1},
        {"inkFaint", OrvalenTheme::inkFaint(), 0.447, 0.4, 0.369, 1},
        {"parchment", OrvalenTheme::parchment(), 0.961, 0.941, 0.91, 1},
        {"terracotta", OrvalenTheme::terracotta(), 0.627, 0.314, 0.184, 1},
        {"olive", OrvalenTheme::olive(), 0.343, 0.399, 0.216, 1},
        {"gold", OrvalenTheme::gold(), 0.769, 0.588, 0.227, 1},
        {"amber", OrvalenTheme::amber(), 0.518, 0.365, 0.078, 1},
        {"cream", OrvalenTheme::cream(), 0.98, 0.969, 0.949, 1},
        {"divider", OrvalenTheme::divider(), 0.102, 0.086, 0.071, 0.08},
        {"surfaceHighlight", OrvalenTheme::surfaceHighlight(), 0.102, 0.086, 0.071, 0.04},
        {"cardShadow", OrvalenTheme::cardShadow(), 0, 0, 0, 0.04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.color.redF(), c.red, 1e-3);
        EXPECT_NEAR(c.color.greenF(), c.green, 1e-3);
        EXPECT_NEAR(c.color.blueF(), c.blue, 1e-3);
        EXPECT_NEAR(c.color.alphaF(), c.alpha, 1e-3);
    }
    EXPECT_EQ(OrvalenTheme::css(OrvalenTheme::divider()), "rgba(26, 22, 18, 0.080)");
}

TEST(OrvalenTheme, ToneColours) {
    struct Case {
        StatusTone tone;
        QColor foreground, dot, border;
    };
    const Case cases[] = {
        {StatusTone::good, OrvalenTheme::olive(), OrvalenTheme::olive(),
         withOpacity(OrvalenTheme::olive(), 0.18)},
        {StatusTone::warning, OrvalenTheme::amber(), OrvalenTheme::gold(),
         withOpacity(OrvalenTheme::gold(), 0.22)},
        {StatusTone::critical, OrvalenTheme::terracotta(), OrvalenTheme::terracotta(),
         withOpacity(OrvalenTheme::terracotta(), 0.18)},
        {StatusTone::neutral, OrvalenTheme::ink(), OrvalenTheme::inkMuted(), OrvalenTheme::cardBorder()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.tone));
        EXPECT_EQ(foreground(c.tone), c.foreground);
        EXPECT_EQ(dot(c.tone), c.dot);
        EXPECT_EQ(border(c.tone), c.border);
    }
}

TEST(OrvalenTheme, EveryTextColourReadsOnTheSurfacesItIsDrawnOn) {
    const QColor cream = OrvalenTheme::cream();
    const QColor parchment = OrvalenTheme::parchment();
    const QColor white(Qt::white);
    // A pill's or a tone button's own pale tint over the card it sits on.
    const auto tint = [](const QColor& colour, double opacity, const QColor& surface) {
        return testing::blended(withOpacity(colour, opacity), surface);
    };
    struct Case {
        const char* name;
        QColor text;
        QColor background;
    };
    const Case cases[] = {
        {"ink on parchment", OrvalenTheme::ink(), parchment},
        {"inkSoft on parchment", OrvalenTheme::inkSoft(), parchment},
        {"inkMuted (eyebrows) on parchment", OrvalenTheme::inkMuted(), parchment},
        {"inkMuted on the selected row", OrvalenTheme::inkMuted(),
         tint(OrvalenTheme::ink(), 0.04, parchment)},
        {"inkFaint (footers, version) on cream", OrvalenTheme::inkFaint(), cream},
        {"inkFaint on parchment", OrvalenTheme::inkFaint(), parchment},
        {"inkFaint on a hovered row", OrvalenTheme::inkFaint(), tint(OrvalenTheme::ink(), 0.03, parchment)},
        {"ink at 0.6 (hints) on parchment",
         testing::blended(withOpacity(OrvalenTheme::ink(), 0.6), parchment), parchment},
        {"terracotta on parchment", OrvalenTheme::terracotta(), parchment},
        {"olive on parchment", OrvalenTheme::olive(), parchment},
        {"amber on parchment", OrvalenTheme::amber(), parchment},
        {"white on a terracotta button", white, OrvalenTheme::terracotta()},
        {"white on an olive button", white, OrvalenTheme::olive()},
        {"olive on its bordered button", OrvalenTheme::olive(), tint(OrvalenTheme::olive(), 0.1, parchment)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_GE(platform::contrastRatio(c.text, c.background), platform::kReadableContrast);
    }
    for (const StatusTone tone :
         {StatusTone::good, StatusTone::warning, StatusTone::critical, StatusTone::neutral}) {
        SCOPED_TRACE(static_cast<int>(tone));
        for (const QColor& surface : {cream, parchment}) {
            EXPECT_GE(platform::contrastRatio(foreground(tone), surface), platform::kReadableContrast);
            EXPECT_GE(platform::contrastRatio(foreground(tone), tint(foreground(tone), 0.08, surface)),
                      platform::kReadableContrast)
                << "a status pill's label on its own tint";
        }
    }
}

TEST(OrvalenTheme, FontsAreSerifOrSansAtTheirSizes) {
    testing::widgetApplication();
    struct Case {
        const char* name;
        QFont font;
        int pixelSize;
        QFont::Weight weight;
        bool serif;
    };
    const Case cases[] = {
        {"display", OrvalenTheme::displayFont(), 26, QFont::Light, true},
        {"title", OrvalenTheme::titleFont(), 17, QFont::DemiBold, true},
        {"body", OrvalenTheme::bodyFont(), 13, QFont::Normal, true},
        {"numeral", OrvalenTheme::numeralFont(), 15, QFont::Normal, true},
        {"caption", OrvalenTheme::captionFont(), 12, QFont::Normal, false},
        {"micro", OrvalenTheme::microFont(), 10, QFont::Medium, false},
        {"eyebrow", OrvalenTheme::eyebrowFont(), 10, QFont::Medium, false},
    };
    // What each font asks for: which face answers is the choice of the machine's fontconfig, and a
    // machine without a serif face gives a sans-serif one for both.
    const QString desktopFamily = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.font.pixelSize(), c.pixelSize);
        EXPECT_EQ(c.font.weight(), c.weight);
        if (c.serif) {
            EXPECT_EQ(c.font.families(), QStringList{QStringLiteral("serif")});
            EXPECT_EQ(c.font.styleHint(), QFont::Serif);
        } else {
            EXPECT_EQ(c.font.family(), desktopFamily) << "the desktop's own face";
        }
    }
}

TEST(OrvalenTheme, MonospaceFontGivesEveryLetterOneAdvance) {
    testing::widgetApplication();
    const QFont font = OrvalenTheme::monospaceFont(12);
    EXPECT_EQ(font.pixelSize(), 12);
    EXPECT_EQ(font.styleHint(), QFont::TypeWriter);
    const QFontMetricsF metrics(font);
    EXPECT_GT(metrics.horizontalAdvance(QStringLiteral("iiii")), 0);
    EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral("iiii")),
              metrics.horizontalAdvance(QStringLiteral("WWWW")))
        << QFontInfo(font).family().toStdString() << " is not monospaced";
}

TEST(EyebrowText, UpperCasesWhereThePillKeepsTheLabel) {
    Host host;
    auto* eyebrow = host.add(new EyebrowText(QStringLiteral("Trust Console")));
    auto* pill = host.add(new StatusPill(QStringLiteral("Trust Console"), StatusTone::good));
    EXPECT_EQ(eyebrow->text(), "TRUST CONSOLE");
    EXPECT_EQ(eyebrow->sourceText(), "Trust Console");
    EXPECT_EQ(eyebrow->palette().color(QPalette::WindowText), OrvalenTheme::inkMuted());
    EXPECT_NEAR(eyebrow->font().letterSpacing(), 1.6, 1.0 / 64);  // Qt keeps 1/64 px steps
    EXPECT_EQ(pill->label(), "Trust Console");
    EXPECT_EQ(EyebrowText(QStringLiteral("straße ös")).text(), "STRASSE ÖS")
        << "upper case as Unicode has it";
    grabForReview(host, "eyebrow-and-pill");
}

TEST(StatusPill, CapsuleOnItsToneWithTheDot) {
    for (const StatusTone tone :
         {StatusTone::good, StatusTone::warning, StatusTone::critical, StatusTone::neutral}) {
        SCOPED_TRACE(static_cast<int>(tone));
        testing::widgetApplication();
        StatusPill pill(QStringLiteral("Running"), tone);
        const QImage image = grabForReview(pill, "status-pill-" + std::to_string(static_cast<int>(tone)));
        const QColor under = pill.palette().color(QPalette::Window);
        EXPECT_EQ(image.height(), pill.sizeHint().height());
        // Inside the capsule, between the dot and the text: the tone's foreground at 0.08.
        EXPECT_TRUE(colorNear(image, {13, 2}, blended(withOpacity(foreground(tone), 0.08), under)));
        // The dot's centre, 10 px in and half-way down.
        EXPECT_TRUE(colorNear(image, {13, image.height() / 2}, dot(tone), 12));
        // The corners lie outside the capsule.
        EXPECT_TRUE(colorNear(image, {0, 0}, under, 8));
    }
}

TEST(EditorialCard, DefaultsToANeutralOutlineAndSixteenOfPadding) {
    Host host;
    auto* card = host.add(new EditorialCard());
    auto* text = new QLabel(QStringLiteral("Inside"), card);
    card->content().addWidget(text);
    EXPECT_EQ(card->tone(), StatusTone::neutral);
    EXPECT_EQ(card->padding(), 16);
    EXPECT_EQ(card->content().contentsMargins(), QMargins(16, 16, 16, 16));
    EXPECT_NE(dynamic_cast<QGraphicsDropShadowEffect*>(card->graphicsEffect()), nullptr);
    const QImage image = grabForReview(host, "editorial-card", {300, 120});
    const QPoint inside = card->mapTo(&host, QPoint(card->width() - 6, card->height() / 2));
    EXPECT_TRUE(colorNear(image, inside, OrvalenTheme::parchment()));
    EXPECT_EQ(text->mapTo(card, QPoint(0, 0)), QPoint(16, 16));
    EXPECT_GT(card->width(), 250) << "the card spans the width it is offered";
}

TEST(StatusCard, ShowsDetailOnlyWhenGivenAndWrapsIt) {
    Host host;
    auto* bare = host.add(new StatusCard(QStringLiteral("Recording"), QStringLiteral("Running"),
                                         StatusTone::good, std::nullopt, OrvalenTheme::numeralFont()));
    const QString longDetail = QStringLiteral(
        "Capture is running while analysis setup completes, and this sentence is long enough to need several "
        "lines.");
    auto* detailed = host.add(new StatusCard(QStringLiteral("Analysis"), QStringLiteral("Warming up"),
                                             StatusTone::warning, longDetail, OrvalenTheme::numeralFont()));
    grabForReview(host, "status-cards", {280, 260});
    EXPECT_EQ(bare->findChild<QLabel*>(QStringLiteral("detail")), nullptr);
    EXPECT_EQ(labelText(*bare, "title"), "RECORDING");
    EXPECT_EQ(labelText(*bare, "value"), "Running");
    EXPECT_EQ(bare->findChild<QLabel*>(QStringLiteral("value"))->palette().color(QPalette::WindowText),
              OrvalenTheme::olive());
    const auto* detail = detailed->findChild<QLabel*>(QStringLiteral("detail"));
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->text(), longDetail);
    EXPECT_GE(detail->height(), 3 * QFontMetrics(detail->font()).lineSpacing()) << "wrapped, not cut off";
    EXPECT_EQ(detail->palette().color(QPalette::WindowText), OrvalenTheme::inkSoft());
}

TEST(ActionCard, ButtonFollowsItsActionAndTheOutlineIsAlwaysCritical) {
    Host host;
    int presses = 0;
    auto* withAction =
        host.add(new ActionCard(QStringLiteral("Python needs repair"),
                                QStringLiteral("Analysis is unavailable until it is repaired."),
                                QStringLiteral("Repair"), [&presses] { ++presses; }));
    auto* without = host.add(new ActionCard(QStringLiteral("Relaunch"), QStringLiteral("Nothing to press."),
                                            QStringLiteral("Relaunch"), nullptr));
    const QImage image = grabForReview(host, "action-cards", {320, 300});
    EXPECT_EQ(withAction->tone(), StatusTone::critical);
    EXPECT_EQ(without->tone(), StatusTone::critical);
    auto* button = withAction->findChild<QPushButton*>(QStringLiteral("button"));
    auto* disabled = without->findChild<QPushButton*>(QStringLiteral("button"));
    ASSERT_NE(button, nullptr);
    ASSERT_NE(disabled, nullptr);
    EXPECT_EQ(button->text(), "Repair");
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(disabled->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(disabled, Qt::LeftButton);
    EXPECT_EQ(presses, 1);
    // The button's face is terracotta.
    const QPoint face = button->mapTo(&host, QPoint(3, button->height() / 2));
    EXPECT_TRUE(colorNear(image, face, OrvalenTheme::terracotta(), 6));
    // The outline leans towards terracotta, where the inside is plain parchment.
    const QPoint edge = without->mapTo(&host, QPoint(0, without->height() / 2));
    const QColor edgeColor = image.pixelColor(edge);
    EXPECT_GT(edgeColor.red() - edgeColor.blue(),
              OrvalenTheme::parchment().red() - OrvalenTheme::parchment().blue());
}

TEST(EditorialSwitch, AKnobOnTheLeftWhenOffAndOnTheRightOnTheAccentWhenOn) {
    testing::widgetApplication();
    EditorialSwitch toggle(QStringLiteral("Start at Login"));
    toggle.setFont(OrvalenTheme::bodyFont());
    EXPECT_GE(toggle.sizeHint().width(), EditorialSwitch::kTrackWidthPx + EditorialSwitch::kTitleGapPx +
                                             QFontMetrics(toggle.font()).horizontalAdvance(toggle.text()));
    const int middle = toggle.sizeHint().height() / 2;
    // The knob's centre and the track's other end, each a few pixels in from the track's ends.
    const QPoint left{1 + EditorialSwitch::kTrackHeightPx / 2, middle};
    const QPoint right{1 + EditorialSwitch::kTrackWidthPx - EditorialSwitch::kTrackHeightPx / 2, middle};
    const QColor white(Qt::white);
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        toggle.setChecked(on);
        const QImage image = grabForReview(toggle, on ? "switch-on" : "switch-off");
        const QColor background = image.pixelColor(image.width() - 1, 0);  // the grab's own, beyond the title
        const QColor track =
            on ? OrvalenTheme::terracotta() : blended(withOpacity(OrvalenTheme::ink(), 0.18), background);
        EXPECT_TRUE(colorNear(image, on ? right : left, white, 8)) << "the knob";
        EXPECT_TRUE(colorNear(image, on ? left : right, track, 8)) << "the track beside it";
    }
    // The title takes the click too.
    toggle.setChecked(false);
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, {toggle.width() - 4, middle});
    EXPECT_TRUE(toggle.isChecked());
}

TEST(InlineMetric, EyebrowOverTheFigure) {
    Host host;
    auto* metric = host.add(new InlineMetric(QStringLiteral("Frames"), QStringLiteral("12345")));
    grabForReview(host, "inline-metric", {240, 80});
    EXPECT_EQ(labelText(*metric, "label"), "FRAMES");
    EXPECT_EQ(labelText(*metric, "value"), "12345");
    const auto* value = metric->findChild<QLabel*>(QStringLiteral("value"));
    EXPECT_EQ(value->font().pixelSize(), OrvalenTheme::numeralFont().pixelSize());
    EXPECT_GT(value->y(), metric->findChild<QLabel*>(QStringLiteral("label"))->y());
    EXPECT_GT(metric->width(), 200) << "takes the width it is offered";
}

TEST(EditorialTextFieldStyle, BorderlessOnCream) {
    Host host;
    auto* field = host.add(new QLineEdit());
    EditorialTextFieldStyle::apply(*field);
    field->setText(QStringLiteral("ana@example.org"));
    const QImage image = grabForReview(host, "text-field", {260, 60});
    EXPECT_FALSE(field->hasFrame());
    EXPECT_EQ(field->font(), OrvalenTheme::bodyFont());
    const QPoint inside = field->mapTo(&host, QPoint(field->width() - 8, field->height() / 2));
    EXPECT_TRUE(colorNear(image, inside, OrvalenTheme::cream()));

    // The placeholder reads at 4.5:1 or better: its darkest pixel against the cream field.
    field->clear();
    field->setPlaceholderText(QStringLiteral("Briefly describe what you need"));
    const QImage empty = grabForReview(host, "text-field-placeholder", {260, 60});
    double strongest = 1;
    const QRect box(field->mapTo(&host, QPoint(0, 0)), field->size());
    for (int y = box.top() + 4; y < box.bottom() - 4; ++y) {
        for (int x = box.left() + 8; x < box.right() - 8; ++x) {
            strongest =
                std::max(strongest, platform::contrastRatio(empty.pixelColor(x, y), OrvalenTheme::cream()));
        }
    }
    EXPECT_GE(strongest, platform::kReadableContrast);
}

enum class Range { today, yesterday, week };

struct PickerOwner {
    Range value = Range::today;
    int sets = 0;
    Binding<Range> binding() {
        return {[this] { return value; },
                [this](const Range& chosen) {
                    value = chosen;
                    ++sets;
                }};
    }
};

std::vector<bool> selectedSegments(const SegmentedPickerRow& picker) {
    std::vector<bool> selected;
    for (std::size_t i = 0; i < picker.segmentCount(); ++i) {
        selected.push_back(picker.findChild<QPushButton*>(QStringLiteral("segment%1").arg(i))
                               ->property("selected")
                               .toBool());
    }
    return selected;
}

using RangePicker = EditorialSegmentedPicker<Range>;
const std::vector<RangePicker::Option> kRangeOptions{
    {QStringLiteral("Today"), Range::today},
    {QStringLiteral("Yesterday"), Range::yesterday},
    {QStringLiteral("This Week"), Range::week},
};

TEST(EditorialSegmentedPicker, PressingSetsTheBindingAndShowsTheSelection) {
    Host host;
    PickerOwner owner;
    auto* picker = host.add(new RangePicker(owner.binding(), kRangeOptions));
    const QImage before = grabForReview(host, "picker", {360, 60});
    EXPECT_EQ(selectedSegments(*picker), (std::vector<bool>{true, false, false}));
    auto* week = picker->findChild<QPushButton*>(QStringLiteral("segment2"));
    QTest::mouseClick(week, Qt::LeftButton);
    EXPECT_EQ(owner.value, Range::week);
    EXPECT_EQ(selectedSegments(*picker), (std::vector<bool>{false, false, true}));
    QTest::mouseClick(week, Qt::LeftButton);
    EXPECT_EQ(owner.sets, 2) << "pressing the selected segment sets it again";
    EXPECT_EQ(week->font().weight(), QFont::DemiBold);
    EXPECT_EQ(picker->findChild<QPushButton*>(QStringLiteral("segment0"))->font().weight(), QFont::Normal);

    const auto* today = picker->findChild<QPushButton*>(QStringLiteral("segment0"));
    EXPECT_NEAR(today->width(), week->width(), 1) << "segments share the row";
    // The selected segment's fill, and the row's cream between segments.
    const QPoint selectedFill = today->mapTo(&host, QPoint(4, today->height() / 2));
    EXPECT_TRUE(colorNear(before, selectedFill,
                          blended(withOpacity(OrvalenTheme::terracotta(), 0.1), OrvalenTheme::cream())));
    const QPoint unselectedFill = week->mapTo(&host, QPoint(4, 3));
    EXPECT_TRUE(colorNear(before, unselectedFill, OrvalenTheme::cream()));
}

TEST(EditorialSegmentedPicker, DisabledPickerFadesAndIgnoresPresses) {
    Host host;
    PickerOwner owner;
    auto* picker = host.add(new RangePicker(owner.binding(), kRangeOptions, true));
    grabForReview(host, "picker-disabled", {360, 60});
    const auto* fade = dynamic_cast<QGraphicsOpacityEffect*>(picker->graphicsEffect());
    ASSERT_NE(fade, nullptr);
    EXPECT_DOUBLE_EQ(fade->opacity(), 0.6);
    auto* yesterday = picker->findChild<QPushButton*>(QStringLiteral("segment1"));
    EXPECT_FALSE(yesterday->isEnabled());
    QTest::mouseClick(yesterday, Qt::LeftButton);
    EXPECT_EQ(owner.value, Range::today);
    EXPECT_EQ(owner.sets, 0);
}

TEST(EditorialSegmentedPicker, APickerDisabledForAWhileTakesPressesAgainAfterwards) {
    Host host;
    PickerOwner owner;
    auto* picker = host.add(new RangePicker(owner.binding(), kRangeOptions));
    auto* week = picker->findChild<QPushButton*>(QStringLiteral("segment2"));
    picker->setPickerDisabled(true);
    EXPECT_NE(dynamic_cast<QGraphicsOpacityEffect*>(picker->graphicsEffect()), nullptr);
    QTest::mouseClick(week, Qt::LeftButton);
    EXPECT_EQ(owner.sets, 0) << "ignored while disabled";

    picker->setPickerDisabled(false);
    EXPECT_EQ(picker->graphicsEffect(), nullptr) << "drawn at full opacity again";
    QTest::mouseClick(week, Qt::LeftButton);
    EXPECT_EQ(owner.value, Range::week);
    EXPECT_EQ(owner.sets, 1);
}

TEST(EditorialSegmentedPicker, SelectionFollowsValuesNotPositions) {
    Host host;
    PickerOwner owner;
    owner.value = Range::yesterday;
    auto* none = host.add(new RangePicker(owner.binding(), {{QStringLiteral("Today"), Range::today}}));
    EXPECT_EQ(selectedSegments(*none), (std::vector<bool>{false}))
        << "a value no option carries selects none";
    auto* twice =
        host.add(new RangePicker(owner.binding(), {{QStringLiteral("Yesterday"), Range::yesterday},
                                                   {QStringLiteral("Also yesterday"), Range::yesterday},
                                                   {QStringLiteral("Today"), Range::today}}));
    EXPECT_EQ(selectedSegments(*twice), (std::vector<bool>{true, true, false}));
    owner.value = Range::today;
    twice->refresh();
    EXPECT_EQ(selectedSegments(*twice), (std::vector<bool>{false, false, true})) << "the owner changed it";
}

TEST(EditorialSegmentedPicker, NoOptionsLeaveTheEmptyContainer) {
    testing::widgetApplication();
    PickerOwner owner;
    RangePicker empty(owner.binding(), {});
    EXPECT_EQ(empty.segmentCount(), 0u);
    EXPECT_EQ(empty.minimumSizeHint(), QSize(8, 8)) << "its padding and nothing else";
    const QImage image = grabForReview(empty, "picker-empty", {40, 16});
    EXPECT_TRUE(colorNear(image, {20, 8}, OrvalenTheme::cream()));
}

}  // namespace
}  // namespace orvalen::console
