#pragma once

#include <QLineEdit>

namespace wisplet {

// The client's settings are the setup dialog's three fields themselves, read at the moment of
// use and never copied. They keep the user's text for the whole run, also while the dialog is
// hidden or closed.
struct ClientSettings
{
    QLineEdit *txtUser = nullptr;
    QLineEdit *txtHost = nullptr;
    QLineEdit *txtLocal = nullptr;

    QString nick() const { return txtUser->text(); }
    QString host() const { return txtHost->text(); }
    QString portText() const { return txtLocal->text(); }
};

} // namespace wisplet
