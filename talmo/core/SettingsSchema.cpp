#include "SettingsSchema.h"

#include "common/IniFile.h"
#include "common/XorCodec.h"

#include <QDir>

#include <algorithm>

TalmoSettings::TalmoSettings()
{
    for (const SettingsSchema::Setting &setting : SettingsSchema::Table)
        SettingsSchema::setValue(*this, setting, SettingsSchema::defaultValue(setting));
}

namespace SettingsSchema {

namespace {

template<class... Ts> struct Overloaded : Ts...
{
    using Ts::operator()...;
};

int bound(const Setting &setting, int v)
{
    return setting.bounded ? std::clamp(v, setting.min, setting.max) : v;
}

} // namespace

const Setting &of(const Member &member)
{
    const auto *found =
        std::find_if(Table.begin(), Table.end(), [&](const Setting &setting) { return setting.member == member; });
    Q_ASSERT(found != Table.end());
    return *found;
}

QVariant value(const TalmoSettings &s, const Setting &setting)
{
    return std::visit(Overloaded{[&](int TalmoSettings::*m) { return QVariant(s.*m); },
                                 [&](qint16 TalmoSettings::*m) { return QVariant(int(s.*m)); },
                                 [&](bool TalmoSettings::*m) { return QVariant(s.*m); },
                                 [&](QString TalmoSettings::*m) { return QVariant(s.*m); }},
                      setting.member);
}

void setValue(TalmoSettings &s, const Setting &setting, const QVariant &v)
{
    std::visit(Overloaded{[&](int TalmoSettings::*m) { s.*m = v.toInt(); },
                          [&](qint16 TalmoSettings::*m) { s.*m = qint16(v.toInt()); },
                          [&](bool TalmoSettings::*m) { s.*m = v.toBool(); },
                          [&](QString TalmoSettings::*m) { s.*m = v.toString(); }},
               setting.member);
}

QVariant defaultValue(const Setting &setting)
{
    return std::visit(Overloaded{[&](bool TalmoSettings::*) { return QVariant(setting.number != 0); },
                                 [&](QString TalmoSettings::*) { return QVariant(setting.text.toString()); },
                                 [&](auto) { return QVariant(setting.number); }},
                      setting.member);
}

void read(const IniFile &ini, TalmoSettings &s)
{
    for (const Setting &setting : Table) {
        const QString section = setting.section.toString();
        const QString key = setting.key.toString();
        const QVariant v = std::visit(
            Overloaded{[&](bool TalmoSettings::*) { return QVariant(ini.readBool(section, key, setting.number != 0)); },
                       [&](QString TalmoSettings::*) {
                           return QVariant(ini.readString(section, key, setting.text.toString()));
                       },
                       [&](auto) { return QVariant(bound(setting, ini.readInteger(section, key, setting.number))); }},
            setting.member);
        setValue(s, setting, v);
    }
}

bool write(IniFile &ini, const Setting &setting, const TalmoSettings &s)
{
    const QString section = setting.section.toString();
    const QString key = setting.key.toString();
    const QVariant v = value(s, setting);
    return std::visit(Overloaded{[&](bool TalmoSettings::*) { return ini.writeBool(section, key, v.toBool()); },
                                 [&](QString TalmoSettings::*) { return ini.writeString(section, key, v.toString()); },
                                 [&](auto) { return ini.writeInteger(section, key, v.toInt()); }},
                      setting.member);
}

void takeEdited(TalmoSettings &to, const TalmoSettings &from)
{
    for (const Setting &setting : Table) {
        if (setting.edited)
            setValue(to, setting, value(from, setting));
    }
}

QString reportFolderOf(const QString &siteFolder, const QString &reportPath)
{
    QString folder = reportPath;
    if (folder.isEmpty())
        folder = siteFolder + QStringLiteral("OUT_REPORTS");
    else if (QDir::isRelativePath(folder))
        folder = siteFolder + folder;
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

QString videoServerUser(const RuntimeState &state)
{
    return state.ini->readString(Params.toString(), VideoUser.toString(), DefaultVideoUser.toString());
}

QString videoServerPassw(const RuntimeState &state)
{
    return XorCodec::decodeText(state.ini->readString(Params.toString(), VideoPassw.toString(), QString()),
                                XorCodec::siteKey(state.programFolder));
}

} // namespace SettingsSchema
