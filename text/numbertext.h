#pragma once

// The one rule by which a text box's text reads as a number (the server's idle limit, the
// client's port): blanks, an optional sign, one or more decimal digits with at most one decimal
// point among them, blanks. "7", " 7 ", "-3", "+0.5", "12.", ".5" read; "", ".", "1e3", "1,5",
// "- 3" and "0x10" do not.

#include <QStringView>
#include <optional>

namespace text {

std::optional<double> readNumber(QStringView text);

// Nearest whole number, a half going to the even neighbour: 12.5 -> 12, 13.5 -> 14.
double roundHalfEven(double value);

} // namespace text
