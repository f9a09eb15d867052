// Objects printed so that every name reads back as itself.
//
// MuPDF's compact printer leaves out the space after a name when the next token starts
// with a letter or digit only if that name ends in one; the empty name `/` (allowed by
// PDF, seen in fonts' /Differences and as dictionary keys) then runs into what follows:
// `[65 /B / 70 /C]` is written `[65/B/70/C]` and reads back as the name /70, and a key
// `/ 15 0 R` becomes the key /15. Its spaced form puts a delimiter after every name, so an
// object holding an empty name is printed spaced; the others stay compact. Every writer
// (full and incremental saves, object streams, copies in memory, our own streamed writer)
// prints through these calls, wrapped at link time (--wrap).
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <vector>

namespace {

// Whether a direct object holds the empty name anywhere in it. References are printed as
// `n g R`, so the walk never follows one. Nothing here can throw through MuPDF (only
// accessors of direct objects); if the stack can't grow, the answer is yes, which only
// costs a spaced print.
bool holds_empty_name(fz_context* ctx, pdf_obj* root) noexcept
{
    try {
        std::vector<pdf_obj*> todo{root};
        while (!todo.empty()) {
            pdf_obj* o = todo.back();
            todo.pop_back();
            if (!o || pdf_is_indirect(ctx, o))
                continue;
            if (pdf_is_name(ctx, o)) {
                if (pdf_to_name(ctx, o)[0] == '\0')
                    return true;
            } else if (pdf_is_array(ctx, o)) {
                const int n = pdf_array_len(ctx, o);
                for (int i = 0; i < n; ++i)
                    todo.push_back(pdf_array_get(ctx, o, i));
            } else if (pdf_is_dict(ctx, o)) {
                const int n = pdf_dict_len(ctx, o);
                for (int i = 0; i < n; ++i) {
                    todo.push_back(pdf_dict_get_key(ctx, o, i));
                    todo.push_back(pdf_dict_get_val(ctx, o, i));
                }
            }
        }
        return false;
    } catch (...) {
        return true;
    }
}

int safe_tight(fz_context* ctx, pdf_obj* obj, int tight)
{
    return tight && !holds_empty_name(ctx, obj) ? 1 : 0;
}

// An object that is the empty name alone: an object stream puts the next object right
// after it, so it ends with a space of its own.
bool bare_empty_name(fz_context* ctx, pdf_obj* obj)
{
    return obj && !pdf_is_indirect(ctx, obj) && pdf_is_name(ctx, obj) && pdf_to_name(ctx, obj)[0] == '\0';
}

}  // namespace

extern "C" {
char* __real_pdf_sprint_obj(fz_context* ctx, char* buf, size_t cap, size_t* len, pdf_obj* obj, int tight, int ascii);
void __real_pdf_print_obj(fz_context* ctx, fz_output* out, pdf_obj* obj, int tight, int ascii);
void __real_pdf_print_encrypted_obj(fz_context* ctx, fz_output* out, pdf_obj* obj, int tight, int ascii,
                                    pdf_crypt* crypt, int num, int gen, int* sep);

char* __wrap_pdf_sprint_obj(fz_context* ctx, char* buf, size_t cap, size_t* len, pdf_obj* obj, int tight, int ascii)
{
    return __real_pdf_sprint_obj(ctx, buf, cap, len, obj, safe_tight(ctx, obj, tight), ascii);
}

void __wrap_pdf_print_obj(fz_context* ctx, fz_output* out, pdf_obj* obj, int tight, int ascii)
{
    __real_pdf_print_obj(ctx, out, obj, safe_tight(ctx, obj, tight), ascii);
    if (bare_empty_name(ctx, obj))
        fz_write_byte(ctx, out, ' ');
}

void __wrap_pdf_print_encrypted_obj(fz_context* ctx, fz_output* out, pdf_obj* obj, int tight, int ascii,
                                    pdf_crypt* crypt, int num, int gen, int* sep)
{
    __real_pdf_print_encrypted_obj(ctx, out, obj, safe_tight(ctx, obj, tight), ascii, crypt, num, gen, sep);
    if (bare_empty_name(ctx, obj))
        fz_write_byte(ctx, out, ' ');
}
}
