#include "windowedprogram.h"

#include "caretrest.h"
#include "helperthreads.h"
#include "windowsonstop.h"

#include <QWidget>

namespace widgets {

WindowedProgram::WindowedProgram(int &argc, char **argv, const process::ProgramInfo &program,
                                 const QString &desktopId)
{
    m_endStatus = process::answerInfoOptions(program, argc, argv);
    if (!m_endStatus)
        m_endStatus = process::refuseForeignArguments(program, argc, argv);
    if (m_endStatus)
        return;
    m_app.emplace(argc, argv);
    m_endStatus = process::refuseOtherArguments(program, QApplication::arguments());
    if (m_endStatus)
        return;
    QApplication::setApplicationName(program.name);
    QApplication::setDesktopFileName(desktopId);
}

int WindowedProgram::exec(std::unique_ptr<QWidget> firstWindow)
{
    closeWindowsOnStop(&*m_app);
    const CaretRest caret;
    firstWindow->show();
    const int status = QApplication::exec();
    firstWindow.reset();
    return process::endOfProgram(status);
}

} // namespace widgets
