#pragma once

#include <QString>

class QWidget;

namespace widgets {

// Sizes are fixed by the layouts, so the font is fitted to them: the largest size, at most the
// desktop's own, at which every caption of the window (buttons, check boxes, labels, frame
// titles) and every text box's line fits its control.
void fitFontToCaptions(QWidget *window);

// A caption as shown: "&Quit" is "Quit", "&&" one "&".
QString withoutMnemonic(QString text);

} // namespace widgets
