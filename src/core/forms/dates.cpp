// Date fields: the format a field's scripts name (read, never run), and dates written and
// read in that form-script notation.
#include "core/forms/fields.h"
#include "core/forms/fields_internal.h"

#include <QRegularExpression>

namespace vivuruzoriz::forms {

using mupdf::Obj;

namespace {

// A month's number is its index plus 1, both in reading and in writing, so the order must stay.
// Short names are the first three letters, cut when needed. The names are English whatever the
// system's language.
const QStringList MONTHS{"January", "February", "March",     "April",   "May",      "June",
                         "July",    "August",   "September", "October", "November", "December"};
// Starts with Monday because QDate::dayOfWeek gives 1 for Monday and 7 for Sunday.
const QStringList WEEKDAYS{"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// The common vocabulary of both notations: script_tokens and c_tokens translate into these parts,
// so match needs to know only one form.
enum class Part { YEAR4, YEAR2, MONTH_NAME, MONTH_ABBR, MONTH, WEEKDAY_NAME, WEEKDAY_ABBR, DAY, SPACE, TEXT };

struct Token {
    Part part;
    QString text;  // for TEXT
    int width = 0; // for MONTH and DAY when formatting: 2 pads with a zero
};

// The form-script tokens, longest first at each position, matched case-sensitively.
QList<Token> script_tokens(const QString& format)
{
    // The first key that fits wins, so a longer key must stand before its own beginning: with "yy"
    // ahead of "yyyy", a four-digit year would be read as two short ones. For "mm/dd/yyyy" the
    // result is month, "/", day, "/", four-digit year.
    static const QList<std::pair<QString, Token>> table{
        {"yyyy", {Part::YEAR4, {}, 0}},        {"yy", {Part::YEAR2, {}, 0}},
        {"mmmm", {Part::MONTH_NAME, {}, 0}},   {"mmm", {Part::MONTH_ABBR, {}, 0}},
        {"mm", {Part::MONTH, {}, 2}},          {"m", {Part::MONTH, {}, 1}},
        {"dddd", {Part::WEEKDAY_NAME, {}, 0}}, {"ddd", {Part::WEEKDAY_ABBR, {}, 0}},
        {"dd", {Part::DAY, {}, 2}},            {"d", {Part::DAY, {}, 1}},
    };
    QList<Token> tokens;
    int i = 0;
    while (i < format.size()) {
        bool matched = false;
        for (const auto& [key, token] : table) {
            if (format.mid(i, key.size()) == key) {
                tokens.append(token);
                i += int(key.size());
                matched = true;
                break;
            }
        }
        if (matched)
            continue;
        // Whatever no key fits is taken as one literal character, so each turn of the loop moves
        // on by at least one. "yyy" becomes a two-digit year and the text "y".
        const QChar c = format.at(i++);
        tokens.append(Token{c.isSpace() ? Part::SPACE : Part::TEXT, QString(c), 0});
    }
    return tokens;
}

// C library date notation, as the fallback patterns use it.
QList<Token> c_tokens(const QString& pattern)
{
    QList<Token> tokens;
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        // A percent sign at the very end has no letter after it and is kept as text. An unknown
        // letter after a percent sign stands for itself, so "%%" gives one percent sign.
        if (c == QLatin1Char('%') && i + 1 < pattern.size()) {
            const QChar k = pattern.at(++i);
            if (k == QLatin1Char('Y')) tokens.append({Part::YEAR4, {}, 0});
            else if (k == QLatin1Char('y')) tokens.append({Part::YEAR2, {}, 0});
            else if (k == QLatin1Char('m')) tokens.append({Part::MONTH, {}, 2});
            else if (k == QLatin1Char('d')) tokens.append({Part::DAY, {}, 2});
            else if (k == QLatin1Char('b')) tokens.append({Part::MONTH_ABBR, {}, 0});
            else if (k == QLatin1Char('B')) tokens.append({Part::MONTH_NAME, {}, 0});
            else tokens.append({Part::TEXT, QString(k), 0});
            continue;
        }
        tokens.append(Token{c.isSpace() ? Part::SPACE : Part::TEXT, QString(c), 0});
    }
    return tokens;
}

// One capturing group holding all the names, such as (Jan|Feb|...). match counts on exactly one
// group for each part that isn't space or text.
QString alternatives(const QStringList& words, bool abbreviated)
{
    QStringList parts;
    for (const QString& w : words)
        parts.append(QRegularExpression::escape(abbreviated ? w.left(3) : w));
    return QStringLiteral("(%1)").arg(parts.join(QLatin1Char('|')));
}

// Builds one anchored pattern from the tokens and reads the date out of its groups. For
// "mm/dd/yyyy" that is two groups of one or two digits and one of four, so "3/7/2024" fits as well
// as "03/07/2024". The whole text must fit, and letter case doesn't matter.
std::optional<QDate> match(const QList<Token>& tokens, const QString& text)
{
    QString pattern = QStringLiteral("^");
    QList<Part> groups;
    for (const Token& t : tokens) {
        switch (t.part) {
        case Part::YEAR4: pattern += QStringLiteral("(\\d{4})"); break;
        case Part::YEAR2: pattern += QStringLiteral("(\\d{2})"); break;
        case Part::MONTH:
        case Part::DAY: pattern += QStringLiteral("(\\d{1,2})"); break;
        case Part::MONTH_NAME: pattern += alternatives(MONTHS, false); break;
        case Part::MONTH_ABBR: pattern += alternatives(MONTHS, true); break;
        case Part::WEEKDAY_NAME: pattern += alternatives(WEEKDAYS, false); break;
        case Part::WEEKDAY_ABBR: pattern += alternatives(WEEKDAYS, true); break;
        case Part::SPACE: pattern += QStringLiteral("\\s+"); continue;
        case Part::TEXT: pattern += QRegularExpression::escape(t.text); continue;
        }
        // SPACE and TEXT use continue to skip this line, as they capture nothing. That keeps
        // groups[g] in step with capture g + 1.
        groups.append(t.part);
    }
    pattern += QLatin1Char('$');
    const QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    int year = -1;
    int month = -1;
    int day = -1;
    auto month_index = [](const QString& name, bool abbreviated) {
        for (int i = 0; i < MONTHS.size(); ++i) {
            const QString candidate = abbreviated ? MONTHS[i].left(3) : MONTHS[i];
            if (candidate.compare(name, Qt::CaseInsensitive) == 0)
                return i + 1;
        }
        return -1;
    };
    for (int g = 0; g < groups.size(); ++g) {
        const QString value = m.captured(g + 1);
        switch (groups[g]) {
        case Part::YEAR4: year = value.toInt(); break;
        case Part::YEAR2: {
            const int two = value.toInt();
            // Two-digit years turn over after 68: 68 is read as 2068 and 69 as 1969.
            year = two <= 68 ? 2000 + two : 1900 + two;
            break;
        }
        case Part::MONTH: month = value.toInt(); break;
        case Part::DAY: day = value.toInt(); break;
        case Part::MONTH_NAME: month = month_index(value, false); break;
        case Part::MONTH_ABBR: month = month_index(value, true); break;
        default: break;  // a weekday is not checked against the date
        }
    }
    // All three must have come from the text, so a format without a day, for instance, gives no
    // date here. The QDate check then refuses impossible ones such as February 30.
    if (year < 0 || month < 0 || day < 0)
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// The script text of an additional action: a string or a stream read as Latin-1.
QString script_of(const Obj& action)
{
    const Obj js = action.get("JS");
    if (js.is_stream())
        return QString::fromLatin1(js.read_stream());
    return js.resolve().is_string() ? QString::fromLatin1(js.resolve().string_bytes()) : QString();
}

}  // namespace

QString date_format_of(const Obj& widget)
{
    // Takes the first quoted argument of the call: AFDate_FormatEx("mm/dd/yyyy") gives mm/dd/yyyy,
    // while a bare number, as in AFDate_Format(2), doesn't match.
    static const QRegularExpression call(
        QStringLiteral("AFDate_(?:FormatEx|Format|KeystrokeEx|Keystroke)\\s*\\(\\s*['\"]([^'\"]+)['\"]"));
    // A widget under its field keeps the field's scripts on that field.
    QList<Obj> holders{widget};
    const Obj field = _field_holder(widget);
    if (field.num() != widget.num())
        holders.append(field);
    // Both holders are searched for a format script before either is searched for a keystroke
    // script, so a format script on the field wins over a keystroke script on the widget.
    for (const char* which : {"F", "K"}) {
        for (const Obj& holder : holders) {
            const QRegularExpressionMatch m = call.match(script_of(holder.get("AA").get(which)));
            if (m.hasMatch())
                return m.captured(1);
        }
    }
    return {};
}

QString format_date(const QDate& date, const QString& format)
{
    // The date must be valid: an invalid QDate reports month 0, and the names are looked up at
    // month - 1. With 5 March 2024, "m/dd/yy" gives 3/05/24 and "mmm d" gives Mar 5.
    QString out;
    for (const Token& t : script_tokens(format.isEmpty() ? QStringLiteral("mm/dd/yyyy") : format)) {
        switch (t.part) {
        case Part::YEAR4: out += QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0')); break;
        case Part::YEAR2: out += QStringLiteral("%1").arg(date.year() % 100, 2, 10, QLatin1Char('0')); break;
        case Part::MONTH: out += QStringLiteral("%1").arg(date.month(), t.width, 10, QLatin1Char('0')); break;
        case Part::DAY: out += QStringLiteral("%1").arg(date.day(), t.width, 10, QLatin1Char('0')); break;
        case Part::MONTH_NAME: out += MONTHS[date.month() - 1]; break;
        case Part::MONTH_ABBR: out += MONTHS[date.month() - 1].left(3); break;
        case Part::WEEKDAY_NAME: out += WEEKDAYS[date.dayOfWeek() - 1]; break;
        case Part::WEEKDAY_ABBR: out += WEEKDAYS[date.dayOfWeek() - 1].left(3); break;
        case Part::SPACE:
        case Part::TEXT: out += t.text; break;
        }
    }
    return out;
}

std::optional<QDate> parse_date(const QString& text, const QString& format)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // The field's own format comes first because it settles which number is the day: under
    // "dd/mm/yyyy", 03/04/2024 is 3 April.
    if (auto d = match(script_tokens(format.isEmpty() ? QStringLiteral("mm/dd/yyyy") : format), trimmed))
        return d;
    // Tried in this order when the format doesn't fit. Under "dd/mm/yyyy", 04/25/2024 fails above
    // because there is no month 25, and the first pattern here then reads it as 25 April.
    for (const char* pattern : {"%m/%d/%Y", "%Y-%m-%d", "%m/%d/%y", "%d-%b-%Y", "%B %d, %Y"})
        if (auto d = match(c_tokens(QString::fromLatin1(pattern)), trimmed))
            return d;
    return std::nullopt;
}

}  // namespace vivuruzoriz::forms
