// TypedWordMatchTests.cpp: the index's own tokenizer, found from the index's CREATE statement in a
// database made with the real migrations, and whether a text shows a typed word, punctuation and
// all, cut by that tokenizer.
#include <Lib/IndexTokenizer.h>
#include <Lib/TypedWordMatch.h>
#include <OrvalenTestSupport/RecorderDatabase.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

namespace orvalen::query {
namespace {

using orvalen::testing::RecorderDatabase;
using orvalen::testing::TemporaryHome;

TEST(IndexTokenizer, OptionsComeFromTheTokenizeArgument) {
    const struct {
        const char* create;
        TokenizerOptions options;
    } cases[] = {
        {"CREATE VIRTUAL TABLE observations_fts USING fts5 (\n    vlm_description,\n    content = "
         "'observations',\n    content_rowid = 'seq',\n    tokenize = 'unicode61 remove_diacritics 2'\n)",
         {"unicode61", {"remove_diacritics", "2"}}},
        {"CREATE VIRTUAL TABLE t USING fts5(a, TOKENIZE=porter)", {"porter", {}}},
        {"create virtual table t using FTS5(a, tokenize = \"porter 'unicode61' remove_diacritics 1\")",
         {"porter", {"unicode61", "remove_diacritics", "1"}}},
        {"CREATE VIRTUAL TABLE t USING fts5(a, tokenize = 'unicode61 tokenchars ''-_''')",
         {"unicode61", {"tokenchars", "-_"}}},
        {"CREATE VIRTUAL TABLE t USING fts5(a, content='x, tokenize = porter')", {}},
        {"CREATE VIRTUAL TABLE t USING fts5(a)", {}},
        {"CREATE VIRTUAL TABLE t USING fts5(a, tokenize = '')", {}},
        {"", {}},
        {"CREATE VIRTUAL TABLE t USING fts5(a, tokenize = 'trigram", {}},  // cut short: read as none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.create);
        EXPECT_EQ(tokenizerOptions(c.create), c.options);
    }
}

class TypedWordTest : public ::testing::Test {
protected:
    TemporaryHome home_;
    RecorderDatabase database_{home_.orvalenFolder() / "orvalen.db"};
    IndexTokenizer tokenizer_{database_.handle()};
};

TEST_F(TypedWordTest, PiecesAreTheIndexsTokensAndTheBytesBetween) {
    using P = std::vector<TextPiece>;
    EXPECT_EQ(tokenizer_.pieces("Caf\xC3\xA9-Bar's"),
              (P{{true, "cafe"}, {false, "-"}, {true, "bar"}, {false, "'"}, {true, "s"}}))
        << "lower case and without diacritics, as the migrations create the index";
    EXPECT_EQ(tokenizer_.pieces("  #123, "), (P{{false, "  #"}, {true, "123"}, {false, ", "}}));
    EXPECT_EQ(tokenizer_.pieces("invoice_report.py"),
              (P{{true, "invoice"}, {false, "_"}, {true, "report"}, {false, "."}, {true, "py"}}));
    EXPECT_EQ(tokenizer_.pieces("->"), (P{{false, "->"}}));
    EXPECT_EQ(tokenizer_.pieces(""), P{});
    EXPECT_EQ(tokenizer_.pieces("\xE6\x97\xA5\xE6\x9C\xAC\xE2\x80\x94x"),
              (P{{true, "\xE6\x97\xA5\xE6\x9C\xAC"}, {false, "\xE2\x80\x94"}, {true, "x"}}));
}

TEST_F(TypedWordTest, ATextShowsTheWordAsTyped) {
    const struct {
        const char* text;
        const char* word;
        bool prefix;
        bool shown;
    } cases[] = {
        {"Editing invoice_report.py in Code", "invoice_report.py", false, true},
        {"Editing INVOICE_REPORT.PY", "invoice_report.py", false, true},
        {"invoice report py", "invoice_report.py", false, false},
        {"invoice-report.py", "invoice_report.py", false, false},
        {"invoice_report.pyc", "invoice_report.py", false, false},
        {"my_invoice_report.py", "invoice_report.py", false, true},  // "_" ends a word, as for "report"
        {"Learning C++, templates", "C++", false, true},
        {"C++20", "C++", false, true},
        {"C code", "C++", false, false},
        {"C# and c", "C++", false, false},
        {"ABC++", "C++", false, false},
        {"Issue #123 open", "#123", false, true},
        {"a#123", "#123", false, true},
        {"123 unread", "#123", false, false},
        {"#1234", "#123", false, false},
        {"from node:fs import", "node:fs", false, true},
        {"node fs", "node:fs", false, false},
        {"node::fs", "node:fs", false, false},
        {"I don't know", "don't", false, true},
        {"Don t-shirt", "don't", false, false},
        {"foo-bar merged", "foo-bar", false, true},
        {"foo bar", "foo-bar", false, false},
        {"foo--bar", "foo-bar", false, false},
        {"caf\xC3\xA9-bar", "Cafe-Bar", false, true},
        {"SELECT * FROM x", "*", false, true},
        {"a**b", "*", false, true},
        {"SELECT 1", "*", false, false},
        {"-> next", "->", false, true},
        {"node:fsevents", "node:f", true, true},
        {"node:fs", "node:fs", true, true},
        {"node fsevents", "node:f", true, false},
        {"C++ and more", "C++", true, true},
        {"", "x", false, false},
        {"x", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.word);
        EXPECT_EQ(showsTypedWord(tokenizer_.pieces(c.text), tokenizer_.pieces(c.word), c.prefix), c.shown);
    }
}

}  // namespace
}  // namespace orvalen::query
