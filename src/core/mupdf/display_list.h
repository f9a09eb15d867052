#pragma once
// A page recorded once on the document's thread and drawn on any thread with that
// thread's own context; drawing never touches the document.
#include "core/mupdf/document.h"
#include "core/mupdf/pages_draw.h"

#include <QRectF>

#include <atomic>

struct fz_display_list;

namespace vivuruzoriz::mupdf {

class DisplayList {
public:
    DisplayList() = default;
    DisplayList(const DisplayList& other);
    DisplayList(DisplayList&& other) noexcept;
    DisplayList& operator=(DisplayList other) noexcept;
    ~DisplayList();

    // Records page `index` as displayed, annotations and widgets included; throws
    // PageTooLarge for a page that expands past PageBudget::reading().
    static DisplayList record(const Document& doc, int index);

    bool is_null() const { return list_ == nullptr; }
    // The displayed page rectangle in points.
    QRectF bounds() const { return bounds_; }
    // For the MuPDF layer's own drawing code.
    fz_display_list* raw() const { return list_; }
    // Draws at `scale` into the pixel box `box`; safe from any thread.
    Pixels draw(double scale, const QRect& box, bool grey = false) const;
    // Draws into the caller's buffer of box.width() x box.height() pixels of 4 bytes each,
    // laid out blue, green, red, 255, on white; stride is box.width() * 4. Any thread.
    // `stop` set from another thread ends the drawing early (MupdfError, is_aborted()).
    // Both draws throw PageTooLarge for a page that expands past PageBudget::drawing().
    void draw_bgrx(double scale, const QRect& box, unsigned char* data, int stride,
                   const std::atomic<bool>* stop = nullptr) const;

private:
    fz_display_list* list_ = nullptr;
    QRectF bounds_;
};

}  // namespace vivuruzoriz::mupdf
