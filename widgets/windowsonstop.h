#pragma once

class QObject;

namespace widgets {

// Ends the program as its user would on every request to stop and at the end of the desktop
// session: every window is closed, so that each runs its closing handler (the server tells its
// users, the client says farewell), then the program ends.
void closeWindowsOnStop(QObject *owner);

} // namespace widgets
