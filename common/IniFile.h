#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

// The initialization file "Talmo.INI": sections of "key=value" lines, names
// matched without regard to case, Windows-1251 text. Integers read in decimal
// or, after "0x"/"$", in hexadecimal; booleans are integers where any non-zero
// value is true. A missing file reads as an empty one. Every write reaches the
// disk before the call returns, so other programs and the next start see it.
//
// A file a text editor saved as UTF-8 with its byte-order mark is read as
// UTF-8; any write stores the whole file again as Windows-1251 without the
// mark. A value longer than MaxValueLength is no setting anyone typed: reading
// it gives the default, and refusedKeys() names it.
class IniFile
{
public:
    explicit IniFile(QString fileName);

    const QString &fileName() const { return m_fileName; }

    QString readString(const QString &section, const QString &key, const QString &def) const;
    int readInteger(const QString &section, const QString &key, int def) const;
    bool readBool(const QString &section, const QString &key, bool def) const;
    bool valueExists(const QString &section, const QString &key) const;
    bool sectionExists(const QString &section) const;

    // Each write returns false (and keeps the file unchanged) when the file
    // cannot be written; the error text is in lastError().
    bool writeString(const QString &section, const QString &key, const QString &value);
    bool writeInteger(const QString &section, const QString &key, int value);
    bool writeBool(const QString &section, const QString &key, bool value);
    bool deleteKey(const QString &section, const QString &key);

    QString lastError() const { return m_lastError; }

    static constexpr qsizetype MaxValueLength = 4096;
    // "Section/Key" of each over-long value in the file as now loaded, in file order.
    QStringList refusedKeys() const;

    // Integer parsing by the file's rules; ok is false when the text is unreadable.
    static int parseInteger(const QString &text, int def, bool *ok = nullptr);

private:
    void reload() const;
    // Index of the section header line, or -1.
    int findSection(const QString &section) const;
    // Index of the key's line within the section starting at header, or -1.
    int findKey(int header, const QString &key) const;
    int sectionEnd(int header) const;
    bool save(const QStringList &lines);

    QString m_fileName;
    mutable QStringList m_lines;
    mutable QStringList m_refused;
    mutable QDateTime m_loadedStamp;
    mutable qint64 m_loadedSize = -2;
    QString m_lastError;
};
