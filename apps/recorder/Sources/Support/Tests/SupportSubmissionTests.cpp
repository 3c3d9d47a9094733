// SupportSubmissionTests.cpp: the submission's JSON form in both directions, the kinds, and the
// reply-address check.
#include <Support/SupportSubmission.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>

namespace orvalen::support {
namespace {

using Json = nlohmann::json;

SupportSubmission everyMemberPresent() {
    return {SupportSubmissionKind::bug_report,
            "Crash on launch",
            "It quits.\nTwice.",
            "ana@example.com",
            true,
            "desktop_app",
            "support.bug",
            "0.6.6-beta",
            "Debian GNU/Linux 12 (bookworm)",
            true,
            "App version: 0.6.6-beta",
            "42",
            "abc1234",
            "com.orvalen.recorder"};
}

SupportSubmission onlyRequiredMembers() {
    SupportSubmission submission;
    submission.kind = SupportSubmissionKind::feedback;
    submission.summary = "Nice";
    submission.message = "Works well";
    submission.source = "desktop_app";
    submission.source_surface = "support.feedback";
    return submission;
}

std::set<std::string> keysOf(const std::string& text) {
    const Json object = Json::parse(text);
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.insert(key);
    }
    return keys;
}

TEST(SupportSubmissionKind, HasThreeKindsInPickerOrderWithRawValuesAndTitles) {
    std::vector<std::pair<std::string, std::string>> seen;
    for (const SupportSubmissionKind kind : kAllSupportSubmissionKinds) {
        seen.emplace_back(rawValue(kind), displayTitle(kind));
        EXPECT_EQ(supportSubmissionKindFromRawValue(rawValue(kind)), kind);
    }
    EXPECT_EQ(
        seen,
        (std::vector<std::pair<std::string, std::string>>{
            {"feedback", "Feedback"}, {"bug_report", "Bug report"}, {"support_request", "Support request"}}));
    for (const char* unknown : {"", "Feedback", "bug-report", "bugReport", " feedback"}) {
        EXPECT_EQ(supportSubmissionKindFromRawValue(unknown), std::nullopt) << unknown;
    }
}

TEST(SupportSubmission, WritesEveryMemberUnderItsSnakeCaseKeyAndReadsItBack) {
    const SupportSubmission submission = everyMemberPresent();
    const std::string text = submission.encode();
    EXPECT_EQ(text.find('\n'), std::string::npos) << "compact, and the line break inside the message escaped";
    const Json expected = Json::parse(R"json({
        "kind": "bug_report", "summary": "Crash on launch", "message": "It quits.\nTwice.",
        "contact_email": "ana@example.com", "allow_follow_up": true, "source": "desktop_app",
        "source_surface": "support.bug", "app_version": "0.6.6-beta",
        "os_version": "Debian GNU/Linux 12 (bookworm)", "includes_diagnostics": true,
        "diagnostic_summary": "App version: 0.6.6-beta", "build_number": "42", "build_commit": "abc1234",
        "bundle_id": "com.orvalen.recorder"})json");
    EXPECT_EQ(Json::parse(text), expected);
    EXPECT_EQ(SupportSubmission::decode(text), submission);
}

TEST(SupportSubmission, LeavesAbsentOptionalMembersOutAndWritesEmptyOnesAsEmptyText) {
    EXPECT_EQ(keysOf(onlyRequiredMembers().encode()),
              (std::set<std::string>{"kind", "summary", "message", "allow_follow_up", "source",
                                     "source_surface", "includes_diagnostics"}));
    SupportSubmission withEmptyEmail = onlyRequiredMembers();
    withEmptyEmail.contact_email = "";
    const Json object = Json::parse(withEmptyEmail.encode());
    ASSERT_TRUE(object.contains("contact_email"));
    EXPECT_EQ(object["contact_email"], "");
    EXPECT_EQ(SupportSubmission::decode(withEmptyEmail.encode()), withEmptyEmail);
}

TEST(SupportSubmission, RefusesToEncodeTextThatIsNotUtf8) {
    SupportSubmission submission = onlyRequiredMembers();
    submission.message = "broken \xFF byte";
    EXPECT_THROW(submission.encode(), SupportSubmissionEncodingError);
}

TEST(SupportSubmission, ReadsNullOptionalsAsAbsentAndRefusesWhatIsNotASubmission) {
    const Json valid = Json::parse(onlyRequiredMembers().encode());
    Json withNulls = valid;
    withNulls["bundle_id"] = nullptr;
    withNulls["contact_email"] = nullptr;
    EXPECT_EQ(SupportSubmission::decode(withNulls.dump()), onlyRequiredMembers());

    struct Case {
        const char* name;
        std::string text;
    };
    auto without = [&](const char* key) {
        Json object = valid;
        object.erase(key);
        return object.dump();
    };
    auto with = [&](const char* key, Json value) {
        Json object = valid;
        object[key] = std::move(value);
        return object.dump();
    };
    const Case cases[] = {
        {"not JSON", "{kind: feedback}"},
        {"not an object", "[]"},
        {"empty", ""},
        {"no kind", without("kind")},
        {"no summary", without("summary")},
        {"no message", without("message")},
        {"no allow_follow_up", without("allow_follow_up")},
        {"no source", without("source")},
        {"no source_surface", without("source_surface")},
        {"no includes_diagnostics", without("includes_diagnostics")},
        {"an unknown kind", with("kind", "question")},
        {"a null summary", with("summary", nullptr)},
        {"a flag as text", with("allow_follow_up", "true")},
        {"a flag as a number", with("includes_diagnostics", 1)},
        {"an optional member that is a number", with("build_number", 42)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SupportSubmission::decode(c.text), std::nullopt);
    }
}

TEST(SupportEmailValidator, AcceptsOnlyTrimmedAddressesWithOneAtAndADottedDomain) {
    struct Case {
        const char* address;
        bool plausible;
    };
    const Case cases[] = {
        {"ana@example.com", true},
        {"  ana@example.com\t\n", true},  // the ends are trimmed first
        {"ana@mail..example.com", true},  // inner dots are not checked
        {"anä@exämple.de", true},         // no character-set rule
        {"a@b.c", true},
        {"", false},
        {"   \n", false},
        {"ana@example", false},  // no dot in the domain
        {"ana@.example.com", false},
        {"ana@example.com.", false},
        {"@example.com", false},
        {"ana@", false},
        {"ana@@example.com", false},  // three pieces
        {"ana@x@example.com", false},
        {"ana @example.com", false},
        {"ana@exam\tple.com", false},
        {"ana@exam\u2028ple.com", false},  // a Unicode line separator inside
        {"ana@exam\u00A0ple.com", false},  // a no-break space inside
        {"ana.example.com", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SupportEmailValidator::isPlausible(c.address), c.plausible) << '"' << c.address << '"';
    }
}

}  // namespace
}  // namespace orvalen::support
