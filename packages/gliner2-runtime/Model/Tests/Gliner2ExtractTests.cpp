// Gliner2ExtractTests.cpp: the helper program Gliner2Extract (Tests/Helpers) run as a real child on
// the tiny extraction checkpoint: JSON lines in, one JSON line out per line in, in order. Its spans
// must be the float64 reference's (texts, offsets in user-perceived characters, order) with
// confidences within 1e-4, and bad lines get an error reply without stopping the program.
#include "ReferenceExtraction.h"
#include "TinyModel.h"

#include <OrvalenFoundation/ResourceFolder.h>

#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using gliner2::testing::ExtractionCase;
using nlohmann::json;
using orvalen::testing::ChildProcess;

std::vector<json> replyLines(const std::string& output) {
    std::vector<json> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(json::parse(line));
    }
    return lines;
}

// The reference's result flattened as the program prints it: label by label in the order asked.
json expectedEntities(const json& result, const std::vector<std::string>& labels) {
    json entities = json::array();
    for (const std::string& label : labels) {
        for (json span : result.at("entities").at(label)) {
            span["label"] = label;
            entities.push_back(span);
        }
    }
    return entities;
}

void expectSameEntities(const json& actual, const json& expected) {
    ASSERT_EQ(actual.size(), expected.size()) << actual.dump() << "\nexpected " << expected.dump();
    for (std::size_t index = 0; index < actual.size(); ++index) {
        SCOPED_TRACE("entity " + std::to_string(index));
        for (const char* key : {"label", "text", "start", "end"}) {
            EXPECT_EQ(actual[index].at(key), expected[index].at(key)) << key;
        }
        EXPECT_NEAR(actual[index].at("confidence").get<double>(),
                    expected[index].at("confidence").get<double>(), gliner2::testing::kConfidenceTolerance);
    }
}

TEST(Gliner2Extract, AnswersEachLineWithTheReferencesSpans) {
    const orvalen::testing::TemporaryHome home;
    const std::filesystem::path folder =
        gliner2::testing::writeExtractionCheckpoint(home.path() / "tiny-gliner2");
    const std::vector<std::string> recorderLabels = {
        "software tool", "app",      "company", "website",  "programming language",
        "framework",     "platform", "person",  "location", "event"};
    const std::vector<ExtractionCase> cases = {
        {"observation",
         "The user is editing Python code in the terminal with GitHub and Slack",
         {{"entities", recorderLabels}}},
        {"characters",
         "Cafe\u0301 meeting \U0001F44D\U0001F3FD with rust \U0001F1E9\U0001F1EA API",
         {{"entities", {"person", "event"}}}},
        {"threshold",
         "writing rust code with github",
         {{"entities", recorderLabels}},
         gliner2::testing::Operation::extractEntities,
         0.9f},
    };
    const json expected = gliner2::testing::referenceExtractions(folder, cases, home.path());

    std::string requests;
    for (const ExtractionCase& c : cases) {
        requests += json{{"id", c.name},
                         {"text", c.text},
                         {"labels", c.schema.at("entities")},
                         {"threshold", c.threshold}}
                        .dump() +
                    "\n";
    }
    requests += "not json\n";
    requests += R"({"id": 7, "text": "a", "labels": ["x", 1], "threshold": 0.5})"
                "\n";
    requests += R"({"id": [1], "text": "a", "labels": ["x"]})"
                "\n";
    requests += R"({"text": 5, "labels": [], "threshold": 0.5})"
                "\n";
    requests += json{{"id", "again"}, {"text", cases[0].text}, {"labels", recorderLabels}, {"threshold", 0.5}}
                    .dump() +
                "\n";

    ChildProcess extract(
        {(orvalen::executablePath().parent_path() / "Gliner2Extract").string(), "--model", folder.string()},
        {}, home.writeFile("requests.jsonl", requests));
    const std::optional<ChildProcess::Exit> exit = extract.waitFor(std::chrono::seconds(120));
    ASSERT_TRUE(exit);
    ASSERT_TRUE(exit->exited && exit->code == 0) << exit->standardError;
    const std::vector<json> replies = replyLines(exit->standardOutput);
    ASSERT_EQ(replies.size(), 8u) << exit->standardOutput;

    for (std::size_t index = 0; index < cases.size(); ++index) {
        const ExtractionCase& c = cases[index];
        SCOPED_TRACE(c.name);
        gliner2::testing::expectDecisionsClear(expected.at(c.name).at("margins"));
        EXPECT_EQ(replies[index].at("id"), c.name);
        expectSameEntities(replies[index].at("entities"),
                           expectedEntities(expected.at(c.name).at("result"),
                                            c.schema.at("entities").get<std::vector<std::string>>()));
    }
    const std::pair<json, std::string> errors[] = {
        {nullptr, "the line is not JSON: "},
        {7, "\"labels\" must be a list of strings"},
        {json::array({1}), "\"threshold\" must be a number"},
        {nullptr, "\"text\" must be a string"},
    };
    for (std::size_t index = 0; index < std::size(errors); ++index) {
        const json& reply = replies[cases.size() + index];
        SCOPED_TRACE(reply.dump());
        EXPECT_EQ(reply.at("id"), errors[index].first);
        EXPECT_TRUE(reply.at("error").get<std::string>().starts_with(errors[index].second));
        EXPECT_FALSE(reply.contains("entities"));
    }
    EXPECT_EQ(replies.back().at("entities"), replies.front().at("entities"))
        << "the program goes on after errors";
}

TEST(Gliner2Extract, RefusesAWrongCommandLineOrAMissingModel) {
    const orvalen::testing::TemporaryHome home;
    const std::string program = (orvalen::executablePath().parent_path() / "Gliner2Extract").string();
    struct CommandCase {
        std::vector<std::string> argv;
        int status;
        const char* message;
    };
    const CommandCase cases[] = {
        {{program}, 2, "usage: Gliner2Extract --model <folder>"},
        {{program, "--folder", home.path().string()}, 2, "usage: Gliner2Extract --model <folder>"},
        {{program, "--model", (home.path() / "absent").string()}, 1, "Gliner2Extract: no model folder at "},
        {{program, "--model", home.path().string()}, 1, "Gliner2Extract: cannot load "},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.argv.back());
        ChildProcess child(c.argv);
        const std::optional<ChildProcess::Exit> exit = child.waitFor(std::chrono::seconds(60));
        ASSERT_TRUE(exit);
        EXPECT_TRUE(exit->exited);
        EXPECT_EQ(exit->code, c.status);
        EXPECT_TRUE(exit->standardError.starts_with(c.message)) << exit->standardError;
        EXPECT_EQ(exit->standardOutput, "");
    }
}

}  // namespace
