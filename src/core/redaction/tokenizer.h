#pragma once
// Cuts a PDF content stream into tokens with their exact byte positions, so callers can
// find operators and cut the stream at exact offsets without a full parser.
#include <QByteArray>
#include <QList>

#include <optional>

namespace vivuruzoriz {

struct Token {
    QByteArray kind;   // "num", "op", "name", "str", "hex", "dict_start", "dict_end", "arr_start", "arr_end"
    QByteArray value;  // the bytes exactly as they stand in the stream
    qsizetype start = 0;
    qsizetype end = 0;  // one past the last byte

    bool operator==(const Token&) const = default;
};

// Produces the tokens one at a time; never fails on malformed input.
class Tokenizer {
public:
    explicit Tokenizer(QByteArray data) : data_(std::move(data)) {}
    std::optional<Token> next();

private:
    Token make(const char* kind, qsizetype start, qsizetype end, qsizetype value_end = -1) const;
    qsizetype inline_image_end(qsizetype after_id) const;

    QByteArray data_;
    qsizetype pos_ = 0;
};

QList<Token> tokenize(const QByteArray& data);

bool is_pdf_whitespace(char c);
bool is_pdf_delimiter(char c);

}  // namespace vivuruzoriz
