/*
 * Writes numbers in fixed notation, as PDF has no exponents, and joins three with an operator.
 */
#include "core/pages/pdf_content.h"

#include <cmath>

namespace vivuruzoriz::pdf_content {

QByteArray num(double v, int decimals)
{
    if (std::abs(v) < 1e-9)
        v = 0;
    QByteArray s = QByteArray::number(v, 'f', decimals);
    // 2.5000 becomes 2.5; 3.0000 also loses its point below.
    while (s.endsWith('0'))
        s.chop(1);
    if (s.endsWith('.'))
        s.chop(1);
    return s;
}

QByteArray color_ops(const std::array<double, 3>& c, const char* op)
{
    return num(c[0]) + ' ' + num(c[1]) + ' ' + num(c[2]) + ' ' + op;
}

}  // namespace vivuruzoriz::pdf_content
