#pragma once

#include <QString>

namespace wisplet {

// The port text's number rounded half to even (" 42" -> 42, "12.5" -> 12, "13.5" -> 14); 9000
// when it reads as no number. The result may be no valid port (the bind then reports it).
int localPortFor(const QString &portText);

// An empty host text means this machine; any other text, blanks included, is used as it is.
QString serverHostFor(const QString &hostText);

// The setup dialog's default port for a draw r in [0, 1): 9000 to 9098.
int defaultLocalPort(double draw);

} // namespace wisplet
