#pragma once

#include "commandline.h"

#include <QApplication>
#include <QWidget>

#include <memory>
#include <optional>

namespace widgets {

// The start and the run of a windowed program: its command line (--help and --version only,
// answered before the toolkit starts), the toolkit, the names the desktop knows it by, and the
// system's requests to stop, which close its windows as the user would.
class WindowedProgram
{
public:
    WindowedProgram(int &argc, char **argv, const process::ProgramInfo &program,
                    const QString &desktopId);

    // Set when the program ends before its first window: the status to end with.
    std::optional<int> endStatus() const { return m_endStatus; }
    // Shows the first window and runs the event loop until the last window has closed; then
    // destroys that window, whose own end is part of the stop (the server's users told
    // "Close_"), and only then ends the program with its status (at once, while a helper thread
    // is still in a library: process::endOfProgram).
    int exec(std::unique_ptr<QWidget> firstWindow);

private:
    std::optional<int> m_endStatus;
    std::optional<QApplication> m_app;
};

} // namespace widgets
