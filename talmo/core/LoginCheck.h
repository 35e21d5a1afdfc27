#pragma once

#include <QString>

class TDMTalmo;

// The decision of the login dialog, without the dialog.
namespace LoginCheck {

struct Request
{
    bool admin = false; // the settings ask
    bool arc = false;   // the archive asks
    bool onOff = false; // the door-control switch asks
    QString login;
    QString password;
};

enum class Verdict { Granted, Refused, StayOpen };

struct Result
{
    Verdict verdict = Verdict::Refused;
    QString warning; // shown as a warning box when not empty
};

inline const QString QPsw = QStringLiteral("select N, passw, rightmask from CARTAB where upper(logname) = :pL");

// Runs the checks of "Войти" against CARTAB. A name that more than one row
// has is refused as a wrong password, with a line in the work log. Database
// errors reach the caller.
Result check(TDMTalmo &dm, const Request &request);

} // namespace LoginCheck
