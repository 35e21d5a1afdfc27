#pragma once

#include <QDate>
#include <QFile>
#include <QString>

// The day-named work log "LOG/log_yyyy_mm_dd.txt". The file name is fixed when
// the log opens, so a run that passes midnight keeps its starting day's file.
// Lines are Windows-1251, end with CR LF and are flushed at once.
class WorkLog
{
public:
    WorkLog() = default;
    ~WorkLog();

    static QString fileNameFor(const QDate &day);

    // Appends to or creates the file of `day` in `logFolder` and writes the
    // empty line that separates runs. False with errorString() on failure.
    bool open(const QString &logFolder, const QDate &day);
    bool isOpen() const { return m_file.isOpen(); }
    QString filePath() const { return m_file.fileName(); }
    QString errorString() const { return m_file.errorString(); }
    void close();

    // Writes text as one line, as it stands; false when it did not reach the file.
    bool writeLine(const QString &text);
    // "dd.mm.yyyy hh:nn" + text: life-cycle lines.
    void writeStamped(const QString &text, const QDateTime &at);
    void writeStamped(const QString &text);
    // "dd.mm.yyyy hh:nn:ss:zzz" + text: detail lines.
    void writeDetail(const QString &text, const QDateTime &at);
    void writeDetail(const QString &text);

    static QString stamp(const QDateTime &at);
    static QString detailStamp(const QDateTime &at);

private:
    QFile m_file;
};
