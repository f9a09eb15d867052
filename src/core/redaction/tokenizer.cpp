/*
 * Splits a content stream into tokens that carry their byte offsets, skipping white space and
 * comments. Tokenizer::next looks at the first byte to choose the kind of token, and each branch
 * moves the position forward, so malformed input still comes to an end. Strings, hex strings and
 * inline images left unclosed run to the end of the data. tokenize collects the tokens until next
 * returns none.
 */
#include "core/redaction/tokenizer.h"

#include <cstring>

namespace vivuruzoriz {

bool is_pdf_whitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

// strchr also finds the terminating zero of its string, so without the first test a zero byte
// would count as a delimiter.
bool is_pdf_delimiter(char c) { return c != '\0' && std::strchr("()<>[]{}/%", c) != nullptr; }

namespace {

// An optional sign, then digits with an optional point and further digits, or a point and digits.
bool is_number(const QByteArray& w)
{
    qsizetype i = 0;
    const qsizetype n = w.size();
    if (i < n && (w[i] == '+' || w[i] == '-'))
        ++i;
    qsizetype digits = 0;
    while (i < n && w[i] >= '0' && w[i] <= '9') {
        ++i;
        ++digits;
    }
    if (i < n && w[i] == '.') {
        ++i;
        qsizetype after = 0;
        while (i < n && w[i] >= '0' && w[i] <= '9') {
            ++i;
            ++after;
        }
        if (digits == 0 && after == 0)
            return false;
    } else if (digits == 0) {
        return false;
    }
    // Leftover bytes make the word no number: "4." and "-.5" pass, while "1-2" stops at its second
    // sign and becomes an "op".
    return i == n;
}

bool ends_inline_image(char c)
{
    return is_pdf_whitespace(c) || c == '/' || c == '<' || c == '[' || c == '(' || c == '%';
}

}  // namespace

Token Tokenizer::make(const char* kind, qsizetype start, qsizetype end, qsizetype value_end) const
{
    // `value_end` lets a token cover more bytes than its value shows, as the ID operator does with
    // its image data.
    const qsizetype vend = value_end < 0 ? end : value_end;
    return Token{QByteArray(kind), data_.mid(start, vend - start), start, end};
}

// The raw image data may hold any bytes; its end is a white-space byte, "EI" and then a
// byte that can follow an operator (or the end of the stream).
qsizetype Tokenizer::inline_image_end(qsizetype after_id) const
{
    const qsizetype n = data_.size();
    // The byte at `after_id` is the white space that ends the ID operator, so the search for the
    // end starts one byte later.
    for (qsizetype i = after_id + 1; i + 2 < n; ++i) {
        if (!is_pdf_whitespace(data_[i]) || data_[i + 1] != 'E' || data_[i + 2] != 'I')
            continue;
        const qsizetype after = i + 3;
        if (after == n || ends_inline_image(data_[after]))
            return after;
    }
    return n;
}

std::optional<Token> Tokenizer::next()
{
    const qsizetype n = data_.size();
    while (pos_ < n) {
        const char c = data_[pos_];
        if (is_pdf_whitespace(c)) {
            ++pos_;
            continue;
        }
        if (c == '%') {
            while (pos_ < n && data_[pos_] != '\r' && data_[pos_] != '\n')
                ++pos_;
            continue;
        }
        const qsizetype start = pos_;
        if (c == '(') {
            int depth = 0;
            while (pos_ < n) {
                const char d = data_[pos_];
                if (d == '\\') {
                    // An escaped byte is skipped with its backslash, so `(a\)b)` is one string of
                    // six bytes.
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                if (d == '(') {
                    ++depth;
                } else if (d == ')' && --depth == 0) {
                    break;
                }
            }
            // A backslash as the very last byte moves the position one past the end.
            pos_ = qMin(pos_, n);
            return make("str", start, pos_);
        }
        // The double brackets must be tested before the single one, or `<<` would be read as the
        // start of a hex string.
        if (c == '<' && pos_ + 1 < n && data_[pos_ + 1] == '<') {
            pos_ += 2;
            return make("dict_start", start, pos_);
        }
        if (c == '>' && pos_ + 1 < n && data_[pos_ + 1] == '>') {
            pos_ += 2;
            return make("dict_end", start, pos_);
        }
        if (c == '<') {
            const qsizetype close = data_.indexOf('>', pos_ + 1);
            pos_ = close < 0 ? n : close + 1;
            return make("hex", start, pos_);
        }
        if (c == '[' || c == ']') {
            ++pos_;
            return make(c == '[' ? "arr_start" : "arr_end", start, pos_);
        }
        if (c == '/') {
            ++pos_;
            while (pos_ < n && !is_pdf_whitespace(data_[pos_]) && !is_pdf_delimiter(data_[pos_]))
                ++pos_;
            return make("name", start, pos_);
        }
        // Taking one byte here keeps the scan moving: the word loop below stops at a delimiter at
        // once and would return empty tokens without end.
        if (is_pdf_delimiter(c)) {
            // A lone ")", ">", "{" or "}".
            ++pos_;
            return make("op", start, pos_);
        }
        while (pos_ < n && !is_pdf_whitespace(data_[pos_]) && !is_pdf_delimiter(data_[pos_]))
            ++pos_;
        const QByteArray word = data_.mid(start, pos_ - start);
        if (word == "ID") {
            // The token reaches past the closing EI, so image bytes are never read as tokens and
            // EI gets none of its own; the value stays "ID".
            pos_ = inline_image_end(start + 2);
            return make("op", start, pos_, start + 2);
        }
        // The words true, false and null become "op" too, so callers looking for operators must
        // set them apart.
        return Token{is_number(word) ? QByteArray("num") : QByteArray("op"), word, start, pos_};
    }
    return std::nullopt;
}

QList<Token> tokenize(const QByteArray& data)
{
    QList<Token> out;
    Tokenizer t(data);
    while (std::optional<Token> tok = t.next())
        out.append(*tok);
    return out;
}

}  // namespace vivuruzoriz
