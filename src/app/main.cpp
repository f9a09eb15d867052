// The one executable. Later the start-up sequence decides the mode; for now it opens
// the documents named on the command line and shows their first page.
#include "app_info.h"
#include "errors.h"
#include "mupdf/document.h"
#include "mupdf/render.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QScrollArea>

using namespace vivuruzoriz;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(ORG_NAME);
    QApplication::setApplicationName(APP_NAME);
    QApplication::setApplicationVersion(APP_VERSION);

    QScrollArea window;
    window.setWindowTitle(APP_NAME);
    window.resize(900, 1000);
    auto* page = new QLabel;
    page->setAlignment(Qt::AlignCenter);
    window.setWidget(page);
    window.setWidgetResizable(true);

    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i].startsWith(QLatin1Char('-')))
            continue;
        try {
            mupdf::Document doc = mupdf::Document::open_file(QFileInfo(args[i]).absoluteFilePath());
            const mupdf::RgbPixels px = mupdf::render_page(doc, 0, 1.5);
            QImage image(reinterpret_cast<const uchar*>(px.samples.constData()), px.width, px.height,
                         px.stride, QImage::Format_RGB888);
            page->setPixmap(QPixmap::fromImage(image.copy()));
            window.setWindowTitle(QFileInfo(args[i]).fileName() + QStringLiteral(" — ") + APP_NAME);
        } catch (const PdfError& e) {
            QMessageBox::critical(nullptr, APP_NAME, e.message());
        }
        break;
    }
    window.show();
    return app.exec();
}
