#include "scanned_form.h"

#include "core/forms/form_detect.h"
#include "core/mupdf/document.h"
#include "core/pages/page_coords.h"
#include "pdf_builder.h"
#include "producers.h"
#include "scan_pages.h"

#include <QFile>

#include <opencv2/imgproc.hpp>

#include <cstring>

namespace vivuruzoriz::test {

namespace {

const QByteArray FORM = R"(\documentclass[11pt]{article}
\usepackage[margin=2cm]{geometry}
\pagestyle{empty}
\setlength{\parindent}{0pt}
\newcommand{\cb}{{\setlength{\fboxsep}{0pt}\setlength{\fboxrule}{0.6pt}\fbox{\rule{0pt}{10pt}\rule{10pt}{0pt}}}}
\newcommand{\answer}[2]{{\setlength{\fboxsep}{0pt}\setlength{\fboxrule}{0.6pt}\fbox{\rule{0pt}{#2}\rule{#1}{0pt}}}}
\newcommand{\blank}[1]{\underline{\hspace{#1}}}
\begin{document}
\section*{Rowing club membership}
Please write clearly and tick the boxes that apply.

\bigskip
Full name\\[2pt]
\answer{9cm}{18pt}

\medskip
Email\\[2pt]
\answer{9cm}{18pt}

\medskip
Street address \answer{6cm}{18pt}\hspace{16pt}City \answer{4cm}{18pt}

\medskip
Postcode \answer{3cm}{18pt}

\bigskip
Membership\\[4pt]
\cb\hspace{6pt}Adult\hspace{36pt}\cb\hspace{6pt}Junior\hspace{36pt}\cb\hspace{6pt}Family\hspace{36pt}\cb\hspace{6pt}Newsletter

\bigskip
Equipment to order\\[4pt]
\begin{tabular}{|p{5cm}|p{3cm}|p{3cm}|}
\hline
Item & Quantity & Price \\
\hline
 & & \\[8pt]
\hline
 & & \\[8pt]
\hline
 & & \\[8pt]
\hline
 & & \\[8pt]
\hline
\end{tabular}

\bigskip
Emergency contact \blank{9cm}

\bigskip
\bigskip
Signature \blank{6cm}\hspace{24pt}Date \blank{3cm}
\newpage
\section*{Health and availability}

\bigskip
Phone \blank{6cm}

\bigskip
Doctor \blank{8cm}

\bigskip
Allergies:\\[18pt]
\blank{12cm}\\[18pt]
\blank{12cm}

\bigskip
Days you can help\\[4pt]
\cb\hspace{6pt}Monday\hspace{36pt}\cb\hspace{6pt}Wednesday\hspace{36pt}\cb\hspace{6pt}Saturday\hspace{36pt}\cb\hspace{6pt}Sunday

\bigskip
Comments\\[2pt]
\answer{15cm}{70pt}
\end{document}
)";

constexpr int DPI = 300;
constexpr double PX = DPI / 72.0;

cv::Mat read_pgm(const QString& path)
{
    const QByteArray pgm = read_file(path);
    const QList<QByteArray> header = pgm.left(64).simplified().split(' ');
    if (header.size() < 4 || header[0] != "P5")
        return {};
    const int width = header[1].toInt();
    const int height = header[2].toInt();
    const qsizetype start = pgm.size() - qsizetype(width) * height;
    if (width <= 0 || height <= 0 || start <= 0)
        return {};
    cv::Mat picture(height, width, CV_8UC1);
    std::memcpy(picture.data, pgm.constData() + start, size_t(width) * height);
    return picture;
}

bool write_pgm(const cv::Mat& picture, const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("P5\n" + QByteArray::number(picture.cols) + " " + QByteArray::number(picture.rows) + "\n255\n");
    for (int y = 0; y < picture.rows; ++y)
        f.write(reinterpret_cast<const char*>(picture.ptr<uchar>(y)), picture.cols);
    return f.error() == QFileDevice::NoError;
}

cv::Rect pixels(const forms::FieldRect& r)
{
    return {cv::Point(int(r.x0 * PX), int(r.y0 * PX)), cv::Point(int(r.x1 * PX), int(r.y1 * PX))};
}

}  // namespace

ScannedForm scanned_form(const QTemporaryDir& dir, QString* why)
{
    ScannedForm form;
    if (const QString tool = missing_tool({"pdftoppm", "img2pdf"}); !tool.isEmpty()) {
        *why = tool + QStringLiteral(" is needed to scan the printed form");
        return form;
    }
    const QString printed = latex_pdf(dir, QStringLiteral("membership.pdf"), FORM, why);
    if (printed.isEmpty())
        return form;
    {
        const mupdf::Document doc = mupdf::Document::open_bytes(read_file(printed));
        form.fields = forms::detect_fields(doc, {0, 1});
        const QSizeF size = page_geometry(doc, 0).displayed_size();
        form.width = size.width();
        form.height = size.height();
    }
    const auto field = [&](const QString& name) -> const forms::FieldSpec* {
        for (const forms::FieldSpec& f : form.fields)
            if (f.name == name)
                return &f;
        return nullptr;
    };
    struct Written {
        const char* field;
        const char* text;
    };
    const QList<Written> written{{"Full name", "Jonathan Peel"}, {"Item 1", "Oars"}, {"Quantity 1", "2"},
                                 {"Phone", "555 0199"}};
    form.ticked = {QStringLiteral("Adult"), QStringLiteral("Newsletter"), QStringLiteral("Saturday")};
    std::vector<cv::Mat> pages;
    for (int page = 0; page < 2; ++page) {
        const QString root = dir.filePath(QStringLiteral("page%1").arg(page + 1));
        const QString n = QString::number(page + 1);
        if (run_tool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(DPI), QStringLiteral("-gray"),
                                                  QStringLiteral("-f"), n, QStringLiteral("-l"), n,
                                                  QStringLiteral("-singlefile"), printed, root}) != 0) {
            *why = QStringLiteral("pdftoppm could not draw the printed form");
            return {};
        }
        pages.push_back(read_pgm(root + QStringLiteral(".pgm")));
        if (pages.back().empty()) {
            *why = QStringLiteral("pdftoppm's picture could not be read");
            return {};
        }
    }
    // Answers written by hand, ticks in boxes.
    for (const Written& w : written) {
        const forms::FieldSpec* f = field(QString::fromLatin1(w.field));
        if (!f) {
            *why = QStringLiteral("the printed form has no field %1 to write in").arg(QString::fromLatin1(w.field));
            return {};
        }
        const cv::Rect at = pixels(f->rect);
        cv::putText(pages[size_t(f->page)], w.text, {at.x + 20, at.y + at.height - 12}, cv::FONT_HERSHEY_SCRIPT_SIMPLEX,
                    1.5, 0, 3, cv::LINE_AA);
        form.written << f->name;
        form.answers << QString::fromLatin1(w.text).split(QLatin1Char(' '));
    }
    for (const QString& name : std::as_const(form.ticked)) {
        const forms::FieldSpec* f = field(name);
        if (!f) {
            *why = QStringLiteral("the printed form has no check box %1 to tick").arg(name);
            return {};
        }
        const cv::Rect b = pixels(f->rect);
        cv::line(pages[size_t(f->page)], {b.x + 6, b.y + b.height / 2}, {b.x + b.width / 3, b.y + b.height - 6}, 0, 5);
        cv::line(pages[size_t(f->page)], {b.x + b.width / 3, b.y + b.height - 6}, {b.x + b.width - 2, b.y - 8}, 0, 5);
    }
    // The scanner: a little askew (the second sheet went in upside down), paper grain, specks
    // of dust and the grey of the lid along one edge.
    cv::RNG random(119);
    QStringList files;
    for (int page = 0; page < 2; ++page) {
        cv::Mat picture = tilted(pages[size_t(page)], page == 0 ? 1.6 : 181.2);
        cv::Mat grain(picture.size(), CV_16SC1);
        random.fill(grain, cv::RNG::NORMAL, 0, 8);
        cv::Mat noisy;
        picture.convertTo(noisy, CV_16SC1);
        noisy += grain;
        noisy.convertTo(picture, CV_8UC1);
        for (int i = 0; i < 1500; ++i) {
            const cv::Point at(random.uniform(0, picture.cols), random.uniform(0, picture.rows));
            cv::circle(picture, at, random.uniform(1, 3), cv::Scalar(random.uniform(0, 90)), cv::FILLED);
        }
        picture(cv::Rect(picture.cols - 70, 0, 70, picture.rows)) -= cv::Scalar(120);
        const QString file = dir.filePath(QStringLiteral("scan%1.pgm").arg(page + 1));
        if (!write_pgm(picture, file)) {
            *why = QStringLiteral("the scanned picture could not be written");
            return {};
        }
        files << file;
    }
    const QString scanned = dir.filePath(QStringLiteral("scanned.pdf"));
    if (run_tool(QStringLiteral("img2pdf"), QStringList{QStringLiteral("-s"), QStringLiteral("300dpix300dpi")}
                                                << files << QStringLiteral("-o") << scanned) != 0) {
        *why = QStringLiteral("img2pdf could not make the scanned PDF");
        return {};
    }
    form.printed = printed;
    form.scanned = scanned;
    return form;
}

forms::FieldRect on_scan(const ScannedForm& form, const forms::FieldSpec& printed)
{
    const forms::FieldRect r = printed.rect;
    if (printed.page != 1)
        return r;
    return {form.width - r.x1, form.height - r.y1, form.width - r.x0, form.height - r.y0};
}

}  // namespace vivuruzoriz::test
