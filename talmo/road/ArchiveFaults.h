#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// What keeps going wrong on the way to the archive, so that it is never
// silent and never floods: a work-log line per kind of failure at most once a
// minute (with the database's text and the count of those not written
// since), and the
// faults standing now, for the main window's sign, until that kind succeeds
// again.
class ArchiveFaults
{
public:
    enum Kind { Write, LookUp, KindCount };
    static constexpr int LineEverySecs = 60;

    // A failure of the kind with the database's text at `now`; answers the
    // work-log line to write, empty when one of the kind was written within
    // the minute.
    QString failed(Kind kind, const QString &text, const QDateTime &now);
    // The kind succeeded: its sign goes. Answers whether it was standing.
    bool succeeded(Kind kind);

    bool standing(Kind kind) const { return m_standing[kind].since.isValid(); }
    // The sign's lines, one per standing kind.
    QStringList signLines() const;

    static QString lineText(Kind kind, const QString &text);

private:
    struct Standing
    {
        QDateTime since;
        QString text;
    };
    struct Written
    {
        QDateTime at;
        int unwritten = 0;
    };
    Standing m_standing[KindCount];
    Written m_written[KindCount];
};
