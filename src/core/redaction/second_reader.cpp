// The second reader lives in a module beside the executable (second_reader_poppler.cpp),
// opened on the first reading: a start that never checks a redaction maps no poppler.
#include "core/redaction/second_reader.h"

#include <QFileInfo>

#include <dlfcn.h>

namespace vivuruzoriz {
namespace {

const char* const MODULE_NAME = "libvivuruzoriz_poppler.so";

using ReadFunction = void (*)(const QByteArray&, SecondReading&);
using VersionFunction = void (*)(QString&);

struct SecondReaderModule {
    ReadFunction read = nullptr;
    VersionFunction version = nullptr;
    QString error;
};

// The folder of the executable this code is linked into.
QString program_dir()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&program_dir), &info) || !info.dli_fname)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

const SecondReaderModule& module()
{
    static const SecondReaderModule loaded = [] {
        SecondReaderModule m;
        const QString path = program_dir() + QLatin1Char('/') + QLatin1String(MODULE_NAME);
        // RTLD_NODELETE: poppler keeps process-wide state that must outlive every reading.
        void* handle = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!handle) {
            const char* why = dlerror();
            m.error = QStringLiteral("The second reader (%1) could not be loaded: %2")
                          .arg(SECOND_PARSER_NAME, why ? QString::fromLocal8Bit(why) : path);
            return m;
        }
        m.read = reinterpret_cast<ReadFunction>(dlsym(handle, "vivuruzoriz_second_read"));
        m.version = reinterpret_cast<VersionFunction>(dlsym(handle, "vivuruzoriz_second_version"));
        if (!m.read || !m.version) {
            m.read = nullptr;
            m.version = nullptr;
            m.error = QStringLiteral("The second reader (%1) at %2 is incomplete.").arg(SECOND_PARSER_NAME, path);
        }
        return m;
    }();
    return loaded;
}

}  // namespace

SecondReading read_with_second_parser(const QByteArray& pdf)
{
    const SecondReaderModule& m = module();
    SecondReading out;
    if (!m.read) {
        out.error = m.error;
        return out;
    }
    m.read(pdf, out);
    return out;
}

QString second_parser_version()
{
    const SecondReaderModule& m = module();
    QString version;
    if (m.version)
        m.version(version);
    return version;
}

}  // namespace vivuruzoriz
