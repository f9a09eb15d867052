#pragma once
// "--self-test [report]": checks without any window that what the program needs is
// present and works, writes one line per check to the report and exits 1 when a
// required check failed. No application object is made.
#include <QString>
#include <QStringList>

namespace vivuruzoriz {
class SelfTestReport;
}

namespace vivuruzoriz::self_test {

inline const QString FLAG = QStringLiteral("--self-test");

// "vivuruzoriz-self-test.txt" in the system's temporary folder.
QString default_report_path();
// The data files beside the executable.
QString resources_folder();

// The report path is the argument after the flag when there is one, else the default.
int main(const QStringList& arguments);
int run(const QString& report_path);
// The checks, in report order.
void add_checks(SelfTestReport& report, const QString& resources_dir);

}  // namespace vivuruzoriz::self_test
