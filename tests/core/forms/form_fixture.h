#pragma once
// Small AcroForms written object by object, opened as sessions in a temporary folder.
#include "core/document/session.h"
#include "core/mupdf/content_objects.h"
#include "pdf_builder.h"

#include <QMap>
#include <QTemporaryDir>

#include <memory>

namespace vivuruzoriz::test {

// Objects by number (1 is the catalog); gaps become empty dictionaries.
inline QByteArray objects_pdf(const QMap<int, QByteArray>& objects)
{
    QList<QByteArray> list;
    const int last = objects.isEmpty() ? 0 : objects.lastKey();
    for (int i = 1; i <= last; ++i)
        list.append(objects.value(i, "<< >>"));
    return pdf_from_objects(list);
}

// A letter page (object 3) whose /Annots are `annots` and an AcroForm (object 4) listing
// `fields`, with /Helv (object 5) and on/off appearance streams (objects 6 and 7).
inline QMap<int, QByteArray> form_base(const QByteArray& annots, const QByteArray& fields,
                                       const QByteArray& page_extra = {})
{
    return {
        {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + annots + "] " + page_extra + ">>"},
        {4, "<< /Fields [" + fields + "] /DR << /Font << /Helv 5 0 R >> >> /DA (/Helv 0 Tf 0 g) >>"},
        {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
        {6, "<< /Type /XObject /Subtype /Form /BBox [0 0 15 15] /Length 15 >>\nstream\n0 g 2 2 11 11 re f\nendstream"},
        {7, "<< /Type /XObject /Subtype /Form /BBox [0 0 15 15] /Length 0 >>\nstream\n\nendstream"},
    };
}

// A checkbox "agree" (11) and a radio group "size" (12, button 13) whose label text sits in
// their own looks (/VAVILabel), as an earlier version of the program stored them.
inline QByteArray older_labelled_buttons_form()
{
    QMap<int, QByteArray> o = form_base("11 0 R 13 0 R", "11 0 R 12 0 R");
    const QByteArray w = "/Type /Annot /Subtype /Widget /P 3 0 R ";
    o[11] = "<< " + w + "/FT /Btn /T (agree) /Rect [100 579.5 280 592] /VAVILabel (I agree) "
                        "/DA (/Helv 10 Tf 0 g) /AS /Yes /V /Yes /AP << /N << /Yes 6 0 R /Off 7 0 R >> >> >>";
    o[12] = "<< /FT /Btn /Ff 49152 /T (size) /V /S /Kids [13 0 R] >>";
    o[13] = "<< " + w + "/Parent 12 0 R /Rect [100 479.5 280 492] /VAVILabel () /AS /S "
                        "/AP << /N << /S 6 0 R /Off 7 0 R >> >> >>";
    return objects_pdf(o);
}

// One of each kind: text "name" (10, MaxLen 5), checkbox "agree" (11), radio group "color"
// (12 with buttons 13 "red" and 14 "On Blue", stored escaped), dropdown "pick" (15), multi-select
// list "many" (16), date "when" (17), signature "sig" (18), push button "go" (19), single list
// "one" (20).
inline QByteArray sample_form()
{
    QMap<int, QByteArray> o = form_base("10 0 R 11 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R 18 0 R 19 0 R 20 0 R",
                                        "10 0 R 11 0 R 12 0 R 15 0 R 16 0 R 17 0 R 18 0 R 19 0 R 20 0 R");
    const QByteArray w = "/Type /Annot /Subtype /Widget /P 3 0 R ";
    o[10] = "<< " + w + "/FT /Tx /T (name) /Rect [100 740 300 760] /DA (/Helv 12 Tf 0 g) /MaxLen 5 /V (Ann) >>";
    o[11] = "<< " + w + "/FT /Btn /T (agree) /Rect [100 700 115 715] /AS /Off /AP << /N << /Yes 6 0 R /Off 7 0 R >> >> >>";
    o[12] = "<< /FT /Btn /Ff 49152 /T (color) /Kids [13 0 R 14 0 R] >>";
    o[13] = "<< " + w + "/Parent 12 0 R /Rect [100 660 115 675] /AS /Off /AP << /N << /red 6 0 R /Off 7 0 R >> >> >>";
    o[14] = "<< " + w + "/Parent 12 0 R /Rect [200 660 215 675] /AS /Off /AP << /N << /On#20Blue 6 0 R /Off 7 0 R >> >> >>";
    o[15] = "<< " + w + "/FT /Ch /Ff 131072 /T (pick) /Rect [100 620 300 640] /DA (/Helv 10 Tf 0 g) "
                        "/Opt [(a) (b) [(c) (Cee)]] /V (b) >>";
    o[16] = "<< " + w + "/FT /Ch /Ff 2097152 /T (many) /Rect [100 500 300 600] /DA (/Helv 10 Tf 0 g) /Opt [(a) (b) (c)] >>";
    o[17] = "<< " + w + "/FT /Tx /T (when) /Rect [100 460 300 480] /DA (/Helv 10 Tf 0 g) "
                        "/AA << /F << /S /JavaScript /JS (AFDate_FormatEx\\(\"dd.mm.yyyy\"\\);) >> >> >>";
    o[18] = "<< " + w + "/FT /Sig /T (sig) /Rect [100 380 300 425] /Ff 2 >>";
    o[19] = "<< " + w + "/FT /Btn /Ff 65536 /T (go) /Rect [400 740 460 760] /A << /S /ResetForm >> >>";
    o[20] = "<< " + w + "/FT /Ch /T (one) /Rect [350 500 550 600] /DA (/Helv 10 Tf 0 g) /Opt [[(x) (Ex)] [(y) (Why)]] >>";
    return objects_pdf(o);
}

struct FormFile {
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<PdfSession> session;

    explicit FormFile(const QByteArray& pdf)
    {
        path = write_file(dir, "form.pdf", pdf);
        session = PdfSession::open(path);
    }
    mupdf::Obj obj(int num) const { return session->doc().object(num); }
    QByteArray text(int num) const { return mupdf::object_text(obj(num).resolve()); }
    // Saves to a new file and opens that instead.
    QString save_and_reopen(const QString& name = "saved.pdf")
    {
        const QString target = dir.filePath(name);
        session->save_as(target);
        session = PdfSession::open(target);
        return target;
    }
};

}  // namespace vivuruzoriz::test
