// RegexValidatorTests.cpp: the ready-made validators, full and partial matching by the first match,
// exclusion, compile options, patterns that do not compile, and filtering spans.
#include "SpanPrinting.h"

#include <Decoding/RegexValidator.h>
#include <Decoding/RegexValidatorError.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using gliner2::ExtractedSpan;
using gliner2::RegexOptions;
using gliner2::RegexValidator;
using gliner2::RegexValidatorError;
using Mode = RegexValidator::MatchMode;

struct VerdictCase {
    std::string text;
    bool accepted;
};

void expectVerdicts(const RegexValidator& validator, const std::vector<VerdictCase>& cases) {
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        EXPECT_EQ(validator.validate(c.text), c.accepted);
        EXPECT_EQ(validator(c.text), c.accepted);
    }
}

TEST(RegexValidator, ReadyMadeValidatorsAcceptTheirShapes) {
    struct ReadyMadeCase {
        const char* name;
        std::function<RegexValidator()> make;
        std::vector<VerdictCase> verdicts;
    };
    const ReadyMadeCase cases[] = {
        {"numericOnly",
         RegexValidator::numericOnly,
         {{"2024", true},
          {" 2024", false},
          {"2024 ", false},
          {"20x4", false},
          {"", false},
          {"2024\n", false}}},
        {"alphanumericOnly",
         RegexValidator::alphanumericOnly,
         {{"abc123", true}, {"ABC", true}, {"abc-123", false}, {"café", false}, {"", false}}},
        {"excludeSingleChar",
         RegexValidator::excludeSingleChar,
         {{"a", false}, {"7", false}, {"", true}, {"ab", true}, {"\n", true}, {"abc", true}}},
        {"emailLike",
         RegexValidator::emailLike,
         {{"ana.b+x@example.org", true},
          {"ANA@EXAMPLE.ORG", true},
          {"ana@example", false},
          {"ana@example.o", false},
          {"@example.org", false},
          {"ana example.org", false}}},
        {"phoneNumberUS",
         RegexValidator::phoneNumberUS,
         {{"(555)123-4567", true},
          {"555-123-4567", true},
          {"555.123.4567", true},
          {"555 123 4567", true},
          {"5551234567", true},
          {"555123456", false},
          {"555--123-4567", false},
          {"(555) 123-4567", true},
          {"555-123-45678", false}}},
    };
    for (const ReadyMadeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RegexValidator validator = c.make();
        EXPECT_EQ(validator.mode(), Mode::full);
        EXPECT_EQ(validator.regex().flags(), static_cast<std::uint32_t>(RegexOptions::caseInsensitive));
        expectVerdicts(validator, c.verdicts);
    }
    EXPECT_TRUE(RegexValidator::excludeSingleChar().exclude());
    EXPECT_FALSE(RegexValidator::numericOnly().exclude());
}

TEST(RegexValidator, OnlyTheFirstMatchDecides) {
    // The first match of "a|ab" in "ab" is "a": not the whole text, though "ab" would be.
    expectVerdicts(RegexValidator("a|ab"), {{"ab", false}, {"a", true}});
    expectVerdicts(RegexValidator("ab|a"), {{"ab", true}});
    // A first match that starts later does not cover the text either.
    expectVerdicts(RegexValidator("b+"), {{"abb", false}, {"bb", true}});
}

TEST(RegexValidator, PartialAcceptsAMatchAnywhere) {
    expectVerdicts(RegexValidator("\\d", Mode::partial), {{"v2", true}, {"version", false}, {"", false}});
    expectVerdicts(RegexValidator("\\d", Mode::partial, true),
                   {{"v2", false}, {"2", false}, {"version", true}});
    // A pattern that matches the empty text is found everywhere.
    expectVerdicts(RegexValidator("x*", Mode::partial), {{"", true}, {"abc", true}});
}

TEST(RegexValidator, ExcludeInvertsAFullMatch) {
    expectVerdicts(RegexValidator("[a-z]+", Mode::full, true), {{"abc", false}, {"abc1", true}, {"", true}});
}

TEST(RegexValidator, MatchesOnUtf16WithCodePointsAsCharacters) {
    // One emoji is two UTF-16 units but one code point; one with a skin tone is two code points.
    expectVerdicts(RegexValidator("^..$"), {{"👍a", true}, {"👍🏽", true}, {"👍", false}});
    expectVerdicts(RegexValidator::excludeSingleChar(), {{"👍", false}, {"é", false}, {"e\u0301", true}});
    // \d knows every script's decimal digits.
    expectVerdicts(RegexValidator::numericOnly(), {{"١٢٣", true}});
    // Invalid UTF-8 is one U+FFFD.
    expectVerdicts(RegexValidator("^\uFFFD$"), {{"\xff", true}});
}

TEST(RegexValidator, CompilesWithTheGivenOptions) {
    struct OptionCase {
        const char* name;
        std::string pattern;
        RegexOptions options;
        std::vector<VerdictCase> verdicts;
    };
    const OptionCase cases[] = {
        {"none: case matters", "abc", RegexOptions::none, {{"abc", true}, {"ABC", false}}},
        {"caseInsensitive", "abc", RegexOptions::caseInsensitive, {{"ABC", true}, {"aBc", true}}},
        {"ignoreMetacharacters", "a.b", RegexOptions::ignoreMetacharacters, {{"a.b", true}, {"axb", false}}},
        {"dotMatchesLineSeparators", "a.b", RegexOptions::dotMatchesLineSeparators, {{"a\nb", true}}},
        {"without it, no dot matches a line break", "a.b", RegexOptions::none, {{"a\nb", false}}},
        {"allowCommentsAndWhitespace",
         "a b c  # letters",
         RegexOptions::allowCommentsAndWhitespace,
         {{"abc", true}, {"a b c", false}}},
        {"two options together",
         "A.B",
         RegexOptions::caseInsensitive | RegexOptions::ignoreMetacharacters,
         {{"a.b", true}, {"axb", false}}},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectVerdicts(RegexValidator(c.pattern, Mode::full, false, c.options), c.verdicts);
    }
    // anchorsMatchLines lets ^ and $ stop at line breaks, so a partial match finds the second line.
    expectVerdicts(RegexValidator("^b$", Mode::partial, false, RegexOptions::anchorsMatchLines),
                   {{"a\nb", true}});
    expectVerdicts(RegexValidator("^b$", Mode::partial), {{"a\nb", false}});
}

TEST(RegexValidator, APatternThatDoesNotCompileFailsWithICUsError) {
    struct BadPatternCase {
        std::string pattern;
        RegexOptions options;
        UErrorCode expected;
        const char* message;
    };
    const BadPatternCase cases[] = {
        {"(ab", RegexOptions::none, U_REGEX_MISMATCHED_PAREN,
         "Invalid regular expression \"(ab\": U_REGEX_MISMATCHED_PAREN at line 1, offset 3"},
        {"[ab", RegexOptions::none, U_REGEX_MISSING_CLOSE_BRACKET, nullptr},
        {"[z-a]", RegexOptions::none, U_REGEX_INVALID_RANGE, nullptr},
        {"a{2,1}", RegexOptions::none, U_REGEX_MAX_LT_MIN, nullptr},
        {"*a", RegexOptions::none, U_REGEX_RULE_SYNTAX, nullptr},
        {"a", static_cast<RegexOptions>(0x40000000u), U_REGEX_INVALID_FLAG, nullptr},
    };
    for (const BadPatternCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        try {
            RegexValidator validator(c.pattern, Mode::full, false, c.options);
            ADD_FAILURE() << "compiled";
        } catch (const RegexValidatorError& error) {
            EXPECT_EQ(error.status(), c.expected) << u_errorName(error.status());
            if (c.message != nullptr) {
                EXPECT_STREQ(error.what(), c.message);
            }
        }
    }
}

TEST(RegexValidator, WrapsACompiledExpression) {
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8("go+"), UREGEX_CASE_INSENSITIVE, parseError, status));
    ASSERT_TRUE(U_SUCCESS(status));
    const RegexValidator validator(*pattern, Mode::partial, true);
    EXPECT_EQ(validator.mode(), Mode::partial);
    EXPECT_TRUE(validator.exclude());
    expectVerdicts(validator, {{"let's GOOO", false}, {"stop", true}});

    // A copy judges alike and outlives the original.
    std::unique_ptr<RegexValidator> original = std::make_unique<RegexValidator>(*pattern);
    const RegexValidator copy = *original;
    original.reset();
    expectVerdicts(copy, {{"goo", true}, {"gone", false}});
}

TEST(RegexValidator, FiltersSpansByEveryValidator) {
    const std::vector<ExtractedSpan> spans{
        {"42", 0.9f, 0, 2}, {"7", 0.8f, 3, 4}, {"v2", 0.7f, 5, 7}, {"2024", 0.6f, 8, 12}, {"", 0.5f, 13, 13}};
    EXPECT_EQ(gliner2::filtered(spans, {}), spans);
    EXPECT_EQ(gliner2::filtered(spans, {RegexValidator::numericOnly(), RegexValidator::excludeSingleChar()}),
              (std::vector<ExtractedSpan>{{"42", 0.9f, 0, 2}, {"2024", 0.6f, 8, 12}}));
    EXPECT_EQ(gliner2::filtered(spans, {RegexValidator::excludeSingleChar()}),
              (std::vector<ExtractedSpan>{spans[0], spans[2], spans[3], spans[4]}));
    EXPECT_TRUE(gliner2::filtered({}, {RegexValidator::numericOnly()}).empty());
}

}  // namespace
