#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Operators of the ACS (CARTAB): the password encoding shared with the ACS's
// other programs, the rights bits the workstation reads, the operator text.
namespace OperatorLogin {

constexpr int TableSize = 40;
constexpr int RightDoorControl = 3;
constexpr int RightArchive = 45;

// The form a login name is looked up by: upper-cased, not trimmed, as the
// login compares upper(logname) with what was typed. Two names with the same
// key are one login.
QString loginKey(const QString &login);
bool sameLogin(const QString &a, const QString &b);

// The table T built into the programs.
QByteArray defaultTable();
// The site's table: `Passw`/`Table` in "TalmoSecrets.INI" beside the programs
// as 80 hexadecimal digits, else the built-in one. Operators stored by the
// ACS's other programs log in only when the tables agree.
QByteArray siteTable(const QString &programFolder);

// Row of T for a login: the sum of its Windows-1251 bytes modulo 4.
int tableRow(const QString &login);
// Longest password the login's row can encode (40 - 10 * row bytes).
int maxPasswordLength(const QString &login);
// Byte k = T[10 * row + k] XOR password byte k; empty optional when the
// password is longer than the row allows (no byte outside T is used).
std::optional<QByteArray> encodePassw(const QByteArray &table, const QString &login, const QString &password);

// Bit n of rightmask: byte n / 8, value 2^(n mod 8); past the end counts as 0.
bool hasRight(const QByteArray &rightmask, int bit);

// "Оператор: Талмо+ (" host "/ " login ")", cut to 63 characters.
QString operatorText(const QString &hostName, const QString &login);

} // namespace OperatorLogin
