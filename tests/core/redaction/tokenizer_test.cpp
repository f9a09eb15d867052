/*
 * Checks how a PDF content stream is cut into tokens, each with a kind, the bytes it was written
 * as, and a start and end offset. Inputs go through tokenize() and the kinds and values are
 * compared as lists; a shared helper then checks the offsets against the input, so a token with
 * the right text at the wrong place still fails. Inline images, whose ID token spans more than its
 * value, get their own tests, and the last test pulls tokens singly through next().
 */
#include "core/redaction/tokenizer.h"

#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

// Keeps token order, so entry i here and entry i of values() describe the same token.
QList<QByteArray> kinds(const QList<Token>& tokens)
{
    QList<QByteArray> out;
    for (const Token& t : tokens)
        out.append(t.kind);
    return out;
}

QList<QByteArray> values(const QList<Token>& tokens)
{
    QList<QByteArray> out;
    for (const Token& t : tokens)
        out.append(t.value);
    return out;
}

// The tokens cut the stream back into the same bytes: each token's span is its value (the
// inline image token spans its data too), and what lies between tokens is white space or
// a comment.
void expect_rebuilds(const QByteArray& data, const QList<Token>& tokens)
{
    qsizetype pos = 0;
    QByteArray rebuilt;
    for (const Token& t : tokens) {
        // Tokens must come in order without overlap. This also keeps the gap length below from
        // going negative, which mid() would take as "up to the end".
        ASSERT_LE(pos, t.start);
        ASSERT_LE(t.start, t.end);
        const QByteArray gap = data.mid(pos, t.start - pos);
        for (QByteArray line : gap.split('\n')) {
            line = line.trimmed();
            EXPECT_TRUE(line.isEmpty() || line.startsWith('%')) << gap.constData();
        }
        // An ID token's value is just the two letters while its span runs on through the image
        // data, so only its first two bytes can be compared.
        if (t.value == "ID")
            EXPECT_EQ(data.mid(t.start, 2), "ID");
        else
            EXPECT_EQ(data.mid(t.start, t.end - t.start), t.value);
        rebuilt += gap + data.mid(t.start, t.end - t.start);
        pos = t.end;
    }
    rebuilt += data.mid(pos);
    EXPECT_EQ(rebuilt, data);
}

}  // namespace

TEST(Tokenizer, PlacingAFormGivesKindsAndExactOffsets)
{
    const QByteArray data = "q 1 0 0 1 -.5 20 cm /Fm0 Do Q";
    const QList<Token> tokens = tokenize(data);
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(kinds(tokens), (QList<QByteArray>{"op", "num", "num", "num", "num", "num", "num", "op", "name",
                                                "op", "op"}));
    EXPECT_EQ(values(tokens), (QList<QByteArray>{"q", "1", "0", "0", "1", "-.5", "20", "cm", "/Fm0", "Do", "Q"}));
    // "20" follows the 14 bytes of "q 1 0 0 1 -.5 ", so it starts at 14; end is one past its last
    // byte.
    EXPECT_EQ(tokens[6].start, 14);
    EXPECT_EQ(tokens[6].end, 16);
    expect_rebuilds(data, tokens);
}

TEST(Tokenizer, WordsStringsAndDelimiters)
{
    struct Case {
        QByteArray data;
        QList<QByteArray> kinds;
        QList<QByteArray> values;
    };
    // A number needs a digit and at most one dot: "5." is one, while "1.2.3", "." and a bare sign
    // come out as operators. An escaped parenthesis neither opens nor closes a string.
    const QList<Case> cases = {
        {"(a (b) \\) c) Tj", {"str", "op"}, {"(a (b) \\) c)", "Tj"}},
        {"1.2.3 +5 5. . - +", {"op", "num", "num", "op", "op", "op"}, {"1.2.3", "+5", "5.", ".", "-", "+"}},
        {"<</MCID 3>>BDC", {"dict_start", "name", "num", "dict_end", "op"}, {"<<", "/MCID", "3", ">>", "BDC"}},
        {"[<48 65>-20(x)]TJ", {"arr_start", "hex", "num", "str", "arr_end", "op"},
         {"[", "<48 65>", "-20", "(x)", "]", "TJ"}},
        {"% note (not a string\n/A%c\n1 true", {"name", "num", "op"}, {"/A", "1", "true"}},
        {") > { }", {"op", "op", "op", "op"}, {")", ">", "{", "}"}},
        {"/A/B 0 0 m", {"name", "name", "num", "num", "op"}, {"/A", "/B", "0", "0", "m"}},
        // Malformed: unterminated string and hex string run to the end.
        {"(abc\\) Tj", {"str"}, {"(abc\\) Tj"}},
        {"1 <4142", {"num", "hex"}, {"1", "<4142"}},
        {"(ends with escape\\", {"str"}, {"(ends with escape\\"}},
        {"", {}, {}},
    };
    for (const Case& c : cases) {
        // Names the failing input, since every row fails at the same lines.
        SCOPED_TRACE(c.data.toStdString());
        const QList<Token> tokens = tokenize(c.data);
        EXPECT_EQ(kinds(tokens), c.kinds);
        EXPECT_EQ(values(tokens), c.values);
        expect_rebuilds(c.data, tokens);
    }
}

TEST(Tokenizer, InlineImageDataIsOneToken)
{
    // "EIx" after a blank is image data, not the end.
    const QByteArray data = QByteArray("q BI /W 4 /H 1 /BPC 8 /CS /G ID ") + QByteArray("\x00 EIx(", 6) +
                            " EI Q";
    const QList<Token> tokens = tokenize(data);
    // Stops the test on a mismatch, because tokens 10 and 11 are indexed below. "EI" gets no token
    // of its own: Q directly follows ID.
    ASSERT_EQ(kinds(tokens), (QList<QByteArray>{"op", "op", "name", "num", "name", "num", "name", "num", "name",
                                                "name", "op", "op"}));
    const Token& id = tokens[10];
    EXPECT_EQ(id.value, "ID");
    EXPECT_EQ(id.start, data.indexOf("ID"));
    EXPECT_EQ(id.end, data.size() - 2);  // through the real "EI"
    EXPECT_EQ(tokens[11].value, "Q");
    expect_rebuilds(data, tokens);
}

TEST(Tokenizer, TruncatedInlineImageRunsToTheEnd)
{
    // In the first input "EI" runs straight into "Q", so it doesn't end the image; the other two
    // stop before any data.
    for (const QByteArray& data : {QByteArray("BI /W 1 ID \x01\x02 EIQ"), QByteArray("BI ID"), QByteArray("ID")}) {
        const QList<Token> tokens = tokenize(data);
        ASSERT_FALSE(tokens.isEmpty());
        EXPECT_EQ(tokens.last().value, "ID");
        EXPECT_EQ(tokens.last().end, data.size());
    }
    // "EI" right at the end of the stream ends the image.
    const QByteArray at_end = "BI ID \x05\x06 EI";
    EXPECT_EQ(tokenize(at_end).last().end, at_end.size());
}

TEST(Tokenizer, StopsEarlyOnRequest)
{
    Tokenizer t("q 1 0 0 1 0 0 cm Q");
    EXPECT_EQ(t.next()->value, "q");
    EXPECT_EQ(t.next()->value, "1");
}
