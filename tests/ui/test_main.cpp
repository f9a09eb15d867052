#include <QApplication>
#include <QDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <memory>

int main(int argc, char** argv)
{
    // The offscreen screen is a desktop's 1920x1080 rather than the plugin's 800x800: a
    // first window fits its screen, and the tests lay out pages in one of the usual
    // 1200x850.
    std::unique_ptr<QTemporaryFile> screens;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen") {
        screens = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/ui-tests-screens-XXXXXX.json"));
        if (screens->open()) {
            screens->write(R"({"screens": [{"name": "", "x": 0, "y": 0, "width": 1920, "height": 1080}]})");
            screens->flush();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screens->fileName()));
        } else {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    }
    QApplication app(argc, argv);
    // Programs the tests start get the plain platform; the file is read by now.
    if (screens)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    screens.reset();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
