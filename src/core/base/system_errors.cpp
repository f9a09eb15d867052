/*
 * Puts errno values into the program's own words, and finds the errno again in a library message
 * that carries the system's text. system_error_sentence builds on system_error_clause, and the
 * number from errno_in_text can be given to either.
 */
#include "core/base/system_errors.h"

#include <cerrno>
#include <cstring>

namespace vivuruzoriz::storage {
namespace {

// The errors a user can do something about; the rest read alike.
constexpr int KNOWN[] = {ENOSPC, EDQUOT, EFBIG, EROFS, EACCES, EPERM, ENOENT, ENOTDIR, EISDIR, ENAMETOOLONG, EMFILE, ENFILE, ENOMEM, EIO};

}  // namespace

QString system_error_clause(int err)
{
    switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return QStringLiteral("the disk is full");
    case EROFS:
        return QStringLiteral("the disk or folder is read-only");
    case EACCES:
    case EPERM:
        return QStringLiteral("permission was denied");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("the folder or file doesn't exist");
    case EISDIR:
        return QStringLiteral("a folder has that name");
    case ENAMETOOLONG:
        return QStringLiteral("the name is too long");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("too many files are open");
    case ENOMEM:
        return QStringLiteral("there wasn't enough memory");
    case EIO:
        return QStringLiteral("the disk reported a fault");
    default:
        // Lower case lets the system's text follow a colon like the fixed clauses.
        return QString::fromLocal8Bit(std::strerror(err)).toLower();
    }
}

QString system_error_sentence(int err)
{
    QString clause = system_error_clause(err);
    // Writes the first character in place, so the clause must not be empty.
    clause[0] = clause[0].toUpper();
    return clause + QLatin1Char('.');
}

int errno_in_text(const QString& text)
{
    // The first match in KNOWN's order wins. strerror follows the current locale, so the message
    // must be in that language too.
    for (const int err : KNOWN)
        if (text.contains(QString::fromLocal8Bit(std::strerror(err)), Qt::CaseInsensitive))
            return err;
    return 0;
}

}  // namespace vivuruzoriz::storage
