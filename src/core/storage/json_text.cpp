/*
 * Escapes a string unit by unit into a quoted, ASCII-only JSON literal.
 */
#include "core/storage/json_text.h"

namespace vivuruzoriz::storage {

QByteArray ascii_json_string(const QString& text)
{
    QByteArray out = "\"";
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        switch (u) {
        case u'"': out += "\\\""; break;
        case u'\\': out += "\\\\"; break;
        case u'\n': out += "\\n"; break;
        case u'\r': out += "\\r"; break;
        case u'\t': out += "\\t"; break;
        case u'\b': out += "\\b"; break;
        case u'\f': out += "\\f"; break;
        default:
            if (u < 0x20 || u > 0x7f)
                out += "\\u" + QByteArray::number(uint(u), 16).rightJustified(4, '0');
            else
                out += char(u);
        }
    }
    return out + '"';
}

}  // namespace vivuruzoriz::storage
