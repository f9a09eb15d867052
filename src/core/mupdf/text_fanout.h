#pragma once
// Private to the MuPDF layer: a device that passes a page's content on to one or two text
// devices, so that the content is interpreted once for both, and the sieve that keeps an
// /ActualText from standing in for letters it has nothing in common with.
#include "core/mupdf/guard.h"

#include <string>
#include <vector>

namespace vivuruzoriz::mupdf::detail {

// A text device takes an ActualText in place of the letters drawn inside it. Browsers and
// our own right-to-left lines use that for the same letters in reading order or unshaped
// (a ligature, an Arabic cluster): those stay. A tagged cell that draws "120" and whose
// element reads "one hundred twenty" must read as drawn, or what the page shows can't be
// found or edited. The first run through a fanout notes each ActualText and the letters
// drawn inside it; when sift() finds one that shares no reading with its letters, a second
// run passes on every call but that ActualText's.
class ReadingSieve {
public:
    // After a run: which ActualTexts give way to their letters. True when any does; the
    // next run through a fanout with this sieve then leaves those out.
    bool sift();

    // Called by the fanout, inside MuPDF's run; they throw nothing.
    bool begin(fz_metatext meta, const char* text) noexcept;  // whether to pass the opening on
    bool end() noexcept;                                      // whether to pass the closing on
    void drawn(const fz_text* text) noexcept;
    bool failed() const { return failed_; }

private:
    struct Noted {
        std::u32string actual;
        std::u32string letters;  // drawn while it was open, its inner ActualTexts' included
    };
    std::vector<Noted> noted_;
    std::vector<int> open_;   // first run: the noted entry of each open metatext, or -1;
                              // second run: 1 when its opening was passed on, else 0
    std::vector<char> keep_;  // per noted entry, once sifted
    bool sifting_ = false;
    size_t met_ = 0;  // ActualTexts met in the second run
    bool failed_ = false;
};

// Inside a guarded block. The fanout neither closes nor drops its devices; a sieve, when
// given, outlives it. Painted paths reach the devices only inside marked content: a text
// device uses them to flag struck-out and underlined letters, which nothing here reads, and
// inside an ActualText span to widen its box, which places its text.
fz_device* new_fanout(fz_context* c, fz_device* first, fz_device* second, ReadingSieve* sieve = nullptr);

}  // namespace vivuruzoriz::mupdf::detail
