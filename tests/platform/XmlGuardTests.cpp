/*
 * Checks the layer that measures nesting and loads XML through TinyXML. xmlNestingDepth is tried
 * on bare strings, then loadXmlDocument on files written to a scratch working directory, with
 * refusals read from the document's own error state. The last test holds parseXmlText against both
 * loadXmlDocument and TinyXML's file loader, so that text and file give the same result.
 */
#include "platform/XmlGuard.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

TEST(XmlGuardTest, NestingDepthCountsOnlyElements)
{
    struct Case {
        const char* xml;
        int depth;
    };
    // Markup inside comments, CDATA and quoted attribute values must not count, and a quoted ">"
    // or "/>" must not end its tag. Unclosed elements still count, as in "<a><a><a>" with 3, and
    // stray end tags do not push the depth below zero, so "</a></a><b/>" gives 1.
    const Case cases[] = {
        {"", 0},
        {"just text", 0},
        {"<a/>", 1},
        {"<a><b/></a>", 2},
        {"<a><b></b><c><d/></c></a>", 3},
        {"<?xml version='1.0'?><!DOCTYPE a><a/>", 1},
        {"<a><!-- <b><c> --></a>", 1},
        {"<a><![CDATA[<b><c>]]></a>", 1},
        {"<a t='x>y'><b/></a>", 2},
        {"<a t=\"/>\"><b/></a>", 2},
        {"<a><a><a>", 3},
        {"</a></a><b/>", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Kavren::xmlNestingDepth(c.xml), c.depth) << c.xml;
}

TEST(XmlGuardTest, LoadsUpToTheNestingLimitAndRefusesDeeperDocuments)
{
    Kavren::Test::ScopedWorkingDirectory workDir;
    const struct {
        int levels;
        // The limit is inclusive: maxXmlNesting levels load, one more is refused.
        bool loads;
    } cases[] = {{1, true}, {Kavren::maxXmlNesting, true}, {Kavren::maxXmlNesting + 1, false}, {200000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.levels);
        workDir.write("deep.xml", Kavren::Test::nestedXml("n", c.levels));
        TiXmlDocument document;
        EXPECT_EQ(Kavren::loadXmlDocument(document, "deep.xml"), c.loads);
        if (c.loads) {
            ASSERT_NE(document.RootElement(), nullptr);
            EXPECT_STREQ(document.RootElement()->Value(), "n");
        } else {
            // A refusal looks like a parse error to callers and leaves no partial tree behind.
            EXPECT_EQ(document.ErrorId(), TiXmlBase::TIXML_ERROR_PARSING_ELEMENT);
            EXPECT_EQ(document.RootElement(), nullptr);
        }
    }
}

TEST(XmlGuardTest, RefusesDirectoriesAndReportsLikeTheParser)
{
    Kavren::Test::ScopedWorkingDirectory workDir;
    // Writing a file beneath it makes textures.xml a folder.
    workDir.write("textures.xml/readme", "a folder");
    TiXmlDocument document;
    EXPECT_FALSE(Kavren::loadXmlDocument(document, "textures.xml"));
    EXPECT_EQ(document.ErrorId(), TiXmlBase::TIXML_ERROR_OPENING_FILE);
    const auto output = Kavren::Test::captureOutput([&] { Kavren::reportXmlLoadError(document); });
    // The report goes to standard output; its 2 is TIXML_ERROR_OPENING_FILE, and the position is
    // 0:0 because nothing was parsed.
    EXPECT_EQ(output.out,
              "erreur while loading\nerror #2 : Failed to open file\ntextures.xml:0:0: Failed to open file\n");
    EXPECT_EQ(output.err, "");

    // A document reused after a refusal loads a good file normally.
    workDir.write("good.xml", "<Kavren><textures/></Kavren>");
    EXPECT_TRUE(Kavren::loadXmlDocument(document, "good.xml"));
    EXPECT_FALSE(document.Error());
    EXPECT_STREQ(document.RootElement()->Value(), "Kavren");
}

// TinyXML steps over a UTF-8 lead byte's whole sequence; at the very end of
// a text that step went past its terminator and read on (found by fuzzing
// with AddressSanitizer). Every place a name or value can end is tried with
// every lead length.
TEST(XmlGuardTest, ATextEndingInsideAUtf8SequenceIsAnErrorNotAnOverread)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    // These lead bytes announce sequences of two, three and four bytes; each is placed last, so
    // its continuation bytes are absent.
    const char* const leads[] = {"\xc2", "\xe7", "\xf0"};
    const char* const cuts[] = {"<?xml?><a",      "<?xml?><a b", "<?xml?><a b=\"",
                                "<?xml?><a>text", "<?xml?><a><", "<?xml?>\r\n<a "};
    for (const char* cut : cuts)
        for (const char* lead : leads) {
            const std::string text = std::string(cut) + lead;
            SCOPED_TRACE(text);
            TiXmlDocument parsed;
            EXPECT_FALSE(Kavren::parseXmlText(parsed, text));
            dir.write("cut.xml", text);
            TiXmlDocument loaded;
            EXPECT_FALSE(Kavren::loadXmlDocument(loaded, "cut.xml"));
            // Both routes must fail with the same error, and the loaded document still carries the
            // file name as its value.
            EXPECT_EQ(loaded.ErrorId(), parsed.ErrorId());
            EXPECT_STREQ(loaded.Value(), "cut.xml");
        }
    // What TinyXML's own file loader reads, the text reads the same.
    const std::string lineEnds = "<a\r\n  b='1\r\n2'\r>x\r\ny<![CDATA[\r\n]]></a>";
    dir.write("ends.xml", lineEnds);
    TiXmlDocument byTinyXml;
    ASSERT_TRUE(byTinyXml.LoadFile("ends.xml"));
    TiXmlDocument byText;
    ASSERT_TRUE(Kavren::parseXmlText(byText, lineEnds));
    // Printing both trees compares names, attributes, text and CDATA at once, so a line ending
    // treated differently in any of them shows up.
    TiXmlPrinter expected, actual;
    byTinyXml.Accept(&expected);
    byText.Accept(&actual);
    EXPECT_EQ(actual.Str(), expected.Str());
}
