#pragma once
// Sets an environment variable for one scope and puts back what was there.
#include <QByteArray>
#include <QtGlobal>

namespace vivuruzoriz::test {

class EnvVar {
public:
    EnvVar(const char* name, const QByteArray& value) : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~EnvVar()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
    QByteArray old_;
    bool had_;
};

}  // namespace vivuruzoriz::test
