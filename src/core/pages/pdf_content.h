#pragma once
// Pieces of PDF content streams written as text: numbers and colour operators.
#include <QByteArray>

#include <array>

namespace vivuruzoriz::pdf_content {

// A number with at most `decimals` places, trailing zeros dropped and -0 written as 0.
QByteArray num(double v, int decimals = 4);

// "r g b OP" for a colour of three 0-1 channels, e.g. op "rg" (fill) or "RG" (stroke).
QByteArray color_ops(const std::array<double, 3>& c, const char* op);

}  // namespace vivuruzoriz::pdf_content
