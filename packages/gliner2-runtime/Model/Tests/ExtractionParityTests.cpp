// ExtractionParityTests.cpp: whole extractions against the float64 reference (ReferenceExtraction.h),
// on tiny checkpoints whose sub-tokens are pooled by their first, their mean and their maximum. The
// runtime's results must equal the reference's in every key, span text, character offset (user-
// perceived characters: a combining accent, an emoji with a skin tone and a flag count one each) and
// order, with confidences within 1e-4; the reference first shows that no decision lies within 1e-3 of
// flipping. The cases cover the recorder's call (extractEntities with its ten labels), the other two
// conveniences, every flag combination, and a schema with a structure (list, single-value and choice
// fields, a field threshold), entity labels, a relation and single- and multi-label classifications;
// that schema's choice field puts a classification prefix in front of the words, which must not shift
// the spans of the other prompts.
#include <Model/GLiNER2.h>

#include "ReferenceExtraction.h"
#include "TinyModel.h"

#include <Gliner2TestSupport/CapturedStandardOutput.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gliner2::ExtractionResult;
using gliner2::GLiNER2;
using gliner2::testing::ExtractionCase;
using gliner2::testing::Operation;
using nlohmann::json;

const json kRecorderLabels = {"software tool", "app",      "company", "website",  "programming language",
                              "framework",     "platform", "person",  "location", "event"};

ExtractionCase recorderCall() {
    return {"recorder's labels with offsets",
            "The user is editing Python code in the terminal with GitHub and Slack",
            {{"entities", kRecorderLabels}},
            Operation::extractEntities};
}

ExtractionCase perceivedCharacters() {
    return {"offsets in user-perceived characters",
            "Cafe\u0301 meeting \U0001F44D\U0001F3FD with rust \U0001F1E9\U0001F1EA API",
            {{"entities", {"person", "event"}}},
            Operation::extractEntities};
}

ExtractionCase unknownWords() {
    return {"words split into letters",
            "Debugging the Orvalen API on a Tuesday!",
            {{"entities", {"framework", "event", "software tool"}}}};
}

std::vector<ExtractionCase> everyTask() {
    ExtractionCase recorderFlags{"the recorder's call: confidence, no offsets",
                                 "the user is debugging the test",
                                 {{"entities", kRecorderLabels}},
                                 Operation::extractEntities};
    recorderFlags.includeSpans = false;
    const json mixedSchema = {
        {"structures",
         {{{"name", "product"},
           {"fields",
            {{{"name", "name"}},
             {{"name", "color"}, {"choices", {"red", "blue"}}},
             {{"name", "maker"}, {"dtype", "str"}, {"threshold", 0.7}}}}}}},
        {"entities", {"company", "programming language"}},
        {"relations", {"works_for"}},
        {"classifications",
         {{{"task", "sentiment"}, {"labels", {"positive", "negative", "neutral"}}},
          {{"task", "topics"},
           {"labels", {"code", "meeting", "error"}},
           {"multi_label", true},
           {"threshold", 0.4}}}},
    };
    ExtractionCase mixed{"every task, with a choice prefix",
                         "the user writes swift code for a company in github.", mixedSchema};
    ExtractionCase plain{"every task without confidence or offsets",
                         "the user writes swift code for a company in github.", mixedSchema};
    plain.includeConfidence = false;
    plain.includeSpans = false;
    ExtractionCase offsetsOnly{"offsets without confidence",
                               "a meeting with the user on github about rust",
                               {{"entities", {"event", "website"}}, {"relations", {"works_for"}}}};
    offsetsOnly.includeConfidence = false;
    ExtractionCase empty{"an empty text reads as one full stop", "", {{"entities", {"event"}}}};
    ExtractionCase higherThreshold{"a higher threshold",
                                   "writing rust code with github",
                                   {{"entities", kRecorderLabels}},
                                   Operation::extract,
                                   0.9f};
    ExtractionCase relations{"relations alone",
                             "the user writes swift code for a company in github.",
                             {{"relations", {"works_for", "uses"}}},
                             Operation::extractRelations};
    ExtractionCase multiLabel{
        "a multi-label task alone, at its own threshold",
        "reading the error in slack",
        {{"classifications",
          {{{"task", "topics"}, {"labels", {"code", "meeting", "error"}}, {"multi_label", true}}}}},
        Operation::classifyText,
        0.45f};
    ExtractionCase singleLabel{"a single-label task alone",
                               "a meeting on slack about the api",
                               {{"classifications", {{{"task", "mood"}, {"labels", {"calm", "busy"}}}}}},
                               Operation::classifyText};
    return {
        recorderCall(), perceivedCharacters(), unknownWords(), recorderFlags, mixed,      plain, offsetsOnly,
        empty,          higherThreshold,       relations,      multiLabel,    singleLabel};
}

class ExtractionParity : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        gliner2::testing::writeExtractionCheckpoint(folder_, GetParam());
        const orvalen::testing::CapturedStandardOutput quiet;  // the span head reports every tensor
        model_ = GLiNER2::fromPretrained(folder_.string(), gliner2::testing::unusedHub(home_.path() / "hub"));
    }

    void expectParity(const std::vector<ExtractionCase>& cases) {
        const json expected = gliner2::testing::referenceExtractions(folder_, cases, home_.path());
        for (const ExtractionCase& c : cases) {
            SCOPED_TRACE(c.name);
            const json& reference = expected.at(c.name);
            gliner2::testing::expectDecisionsClear(reference.at("margins"));
            gliner2::testing::expectMatches(gliner2::testing::runCase(*model_, c), reference.at("result"));
        }
    }

    orvalen::testing::TemporaryHome home_;
    std::filesystem::path folder_ = home_.path() / "tiny-gliner2";
    std::unique_ptr<GLiNER2> model_;
};

TEST_P(ExtractionParity, MatchesTheReference) {
    if (std::string(GetParam()) == "first") {
        expectParity(everyTask());
    } else {
        expectParity({recorderCall(), perceivedCharacters(), unknownWords()});
    }
}

INSTANTIATE_TEST_SUITE_P(EachPooling, ExtractionParity, testing::Values("first", "mean", "max"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             name[0] = static_cast<char>(std::toupper(name[0]));
                             return name + "Pooling";
                         });

}  // namespace
