// ContrastRatioTests.cpp: the contrast ratio against figures worked out by hand from its definition,
// and the quietest readable shade on light and dark backgrounds.
#include <Platform/ContrastRatio.h>

#include <gtest/gtest.h>

namespace orvalen::platform {
namespace {

TEST(ContrastRatio, MatchesTheFiguresOfItsDefinition) {
    struct Case {
        const char* name;
        QColor a;
        QColor b;
        double ratio;
    };
    const Case cases[] = {
        {"black on white", Qt::black, Qt::white, 21.0},
        {"either order", Qt::white, Qt::black, 21.0},
        {"a colour on itself", QColor(0x84, 0x5D, 0x14), QColor(0x84, 0x5D, 0x14), 1.0},
        // #777777: channel 0.4667 -> ((0.4667 + 0.055) / 1.055)^2.4 = 0.1845; (1.05) / (0.2345) = 4.48
        {"mid grey on white, just short of 4.5", QColor(0x77, 0x77, 0x77), Qt::white, 4.48},
        // #767676 is the lightest grey that reads at 4.5 on white.
        {"#767676 on white", QColor(0x76, 0x76, 0x76), Qt::white, 4.54},
        {"the menu's old disabled grey", QColor(0xBE, 0xBE, 0xBE), Qt::white, 1.86},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(contrastRatio(c.a, c.b), c.ratio, 0.01);
    }
}

TEST(ContrastRatio, TheQuietestReadableShadeStaysJustAboveTheMinimum) {
    struct Case {
        const char* name;
        QColor text;
        QColor background;
    };
    const Case cases[] = {
        {"dark text on a light menu", Qt::black, Qt::white},
        {"light text on a dark menu", QColor(0xEE, 0xEE, 0xEE), QColor(0x2B, 0x2B, 0x2B)},
        {"coloured text", QColor(0x20, 0x40, 0x90), QColor(0xF0, 0xF0, 0xF0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QColor shade = quietestReadableShade(c.text, c.background);
        EXPECT_GE(contrastRatio(shade, c.background), kReadableContrast);
        EXPECT_LT(contrastRatio(shade, c.background), kReadableContrast + 0.1) << "no darker than it must be";
        EXPECT_LT(contrastRatio(shade, c.background), contrastRatio(c.text, c.background))
            << "quieter than the text";
    }
    const QColor weak(0xC0, 0xC0, 0xC0);
    EXPECT_EQ(quietestReadableShade(weak, Qt::white), weak) << "what cannot reach it stays itself";
}

}  // namespace
}  // namespace orvalen::platform
