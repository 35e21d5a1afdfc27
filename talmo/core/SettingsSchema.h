#pragma once

#include "talmo/core/RuntimeState.h"

#include <QString>
#include <QStringView>
#include <QVariant>

#include <array>
#include <variant>

class IniFile;

// The configuration file's keys of the running workstation's settings, in one
// table: where each lies, what a missing one stands for, the range a value is
// held to, and the member of TalmoSettings it fills. The reading at start-up,
// the settings dialog's pages and its save all go through it, so that a key
// is named, defaulted and bounded once.
namespace SettingsSchema {

using Member =
    std::variant<int TalmoSettings::*, qint16 TalmoSettings::*, bool TalmoSettings::*, QString TalmoSettings::*>;

struct Setting
{
    QStringView section;
    QStringView key;
    Member member;
    int number = 0;       // the default of a number or a switch (0 or 1)
    QStringView text;     // the default of a text
    bool bounded = false; // a value outside [min, max] takes the nearest bound
    int min = 0;
    int max = 0;
    bool edited = true; // shown and saved by the settings dialog
};

namespace detail {
constexpr Setting number(QStringView section, QStringView key, Member member, int def)
{
    return Setting{section, key, member, def, {}, false, 0, 0, true};
}
constexpr Setting bounded(QStringView section, QStringView key, Member member, int def, int min, int max,
                          bool edited = true)
{
    return Setting{section, key, member, def, {}, true, min, max, edited};
}
constexpr Setting text(QStringView section, QStringView key, Member member, QStringView def = {})
{
    return Setting{section, key, member, 0, def, false, 0, 0, true};
}
} // namespace detail

// In the order the settings dialog writes them, which is the order a new
// file shows them in. A blink period of 0 would keep a processor busy for
// good; the frame width is bounded before it is held in 16 bits.
inline constexpr std::array Table{
    detail::bounded(u"Params", u"NLines", &TalmoSettings::nLines, 1, 1, 4),
    detail::bounded(u"Params", u"BorderWidth", &TalmoSettings::borderWidth, 4, 1, 15),
    detail::text(u"Params", u"Font", &TalmoSettings::font, u"Times New Roman"),
    // Requests a second to each IP camera, at most; set in the file only.
    detail::bounded(u"Params", u"CameraRate", &TalmoSettings::cameraRate, 10, 1, 50, false),
    detail::bounded(u"Blink", u"Interval", &TalmoSettings::blinkInterval, 500, 100, 20000),
    detail::number(u"Blink", u"OpenDoor", &TalmoSettings::blinkOpenDoor, 0),
    detail::number(u"Blink", u"Prohibit", &TalmoSettings::blinkProhibit, 0),
    detail::number(u"Blink", u"QueryOut", &TalmoSettings::blinkQueryOut, 0),
    detail::number(u"Blink", u"Unknow", &TalmoSettings::blinkUnknow, 0),
    detail::number(u"Colors", u"Pers", &TalmoSettings::colorPers, 8421504),
    detail::number(u"Colors", u"Guest", &TalmoSettings::colorGuest, 8388608),
    detail::number(u"Colors", u"AlienPers", &TalmoSettings::colorAlienPers, 65280),
    detail::number(u"Colors", u"BlackList", &TalmoSettings::colorBlackList, 255),
    detail::number(u"Colors", u"OpenDoor", &TalmoSettings::colorOpenDoor, 8421504),
    detail::number(u"Colors", u"Prohibit", &TalmoSettings::colorProhibit, 255),
    detail::number(u"Colors", u"Double", &TalmoSettings::colorDouble, 128),
    detail::number(u"Colors", u"Unknow", &TalmoSettings::colorUnknow, 255),
    detail::number(u"Colors", u"QueryOut", &TalmoSettings::colorQueryOut, 16776960),
    detail::number(u"Colors", u"Allow", &TalmoSettings::colorAllow, 32768),
    detail::number(u"Sounds", u"InUse", &TalmoSettings::soundsInUse, 0),
    detail::text(u"Sounds", u"BlackList", &TalmoSettings::soundBlackList),
    detail::text(u"Sounds", u"Prohibit", &TalmoSettings::soundProhibit),
    detail::text(u"Sounds", u"Repeat", &TalmoSettings::soundRepeat),
    detail::text(u"Sounds", u"QueryOut", &TalmoSettings::soundQueryOut),
    detail::text(u"Sounds", u"Guest", &TalmoSettings::soundGuest),
    detail::text(u"Sounds", u"OpenDoor", &TalmoSettings::soundOpenDoor),
};

// The entry of a member; every member of the table has one.
const Setting &of(const Member &member);

// A setting's value in `s`: an int for a number, a bool for a switch, a
// QString for a text.
QVariant value(const TalmoSettings &s, const Setting &setting);
// Stores `v` as the setting's member holds it, without its range.
void setValue(TalmoSettings &s, const Setting &setting, const QVariant &v);
// The default of a setting, as value() answers it.
QVariant defaultValue(const Setting &setting);

// Every setting of the table read from the file; missing keys take their
// defaults and values out of range the nearest bound. The file keeps what was
// typed.
void read(const IniFile &ini, TalmoSettings &s);
// Writes one setting; false when the file could not be written (its
// lastError() says why).
bool write(IniFile &ini, const Setting &setting, const TalmoSettings &s);
// The settings the dialog edits, taken from `from` into `to`.
void takeEdited(TalmoSettings &to, const TalmoSettings &from);

// The keys of section Params read and written beside the table.
inline constexpr QStringView Params = u"Params";
inline constexpr QStringView ReportPath = u"ReportPath";
// The login of the integrated video server.
inline constexpr QStringView VideoUser = u"GBUser";
inline constexpr QStringView VideoPassw = u"GBPassw"; // XOR-hex encoded with the site's key
inline constexpr QStringView DefaultVideoUser = u"Administrator";

// The report folder a Params/ReportPath stands for: relative to the site
// folder, OUT_REPORTS there when empty, always ending with '/'.
QString reportFolderOf(const QString &siteFolder, const QString &reportPath);

// The video server's login read from the file itself: Params/GBUser
// ("Administrator" when missing) and Params/GBPassw decoded.
QString videoServerUser(const RuntimeState &state);
QString videoServerPassw(const RuntimeState &state);

} // namespace SettingsSchema
