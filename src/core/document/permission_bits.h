#pragma once
// User access permission bits of PDF security handlers (bit 1 is the lowest); the password
// and the public-key handlers number them alike.
namespace vivuruzoriz::permission_bits {

constexpr int bit(int n) { return 1 << (n - 1); }
constexpr int PRINT = bit(3);
constexpr int MODIFY = bit(4);
constexpr int COPY = bit(5);
constexpr int ANNOTATE = bit(6);
constexpr int FORMS = bit(9);
constexpr int ACCESSIBILITY = bit(10);
constexpr int ASSEMBLE = bit(11);
constexpr int PRINT_HQ = bit(12);

// The bits a protection's five allowances give; reading for accessibility is always allowed.
constexpr int allowed(bool print, bool copy, bool edit, bool comments, bool forms)
{
    int p = ACCESSIBILITY;
    if (print)
        p |= PRINT | PRINT_HQ;
    if (copy)
        p |= COPY;
    if (edit)
        p |= MODIFY | ASSEMBLE;
    if (comments)
        p |= ANNOTATE;
    if (forms)
        p |= FORMS;
    return p;
}

}  // namespace vivuruzoriz::permission_bits
