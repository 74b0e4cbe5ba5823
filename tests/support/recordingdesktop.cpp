/*
 * Turns message boxes and the program's end into records a test can compare.
 */
#include "recordingdesktop.h"

void RecordingDesktop::messageBox(QWidget *, const QString &text, Icon icon, const QString &title)
{
    boxes.append({ text, icon, title });
    // Recorded before whileOpen runs, so whatever that causes comes after the box in events.
    events.append(QStringLiteral("box:") + text);
    if (whileOpen)
        whileOpen(boxes.last());
}

void RecordingDesktop::endProgram()
{
    ++ends;
    events.append(QStringLiteral("end"));
}
