#pragma once

#include "IniFile.h"
#include "LoginParams.h"
#include "UpdateArchive.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>

// The updater's work without its window: where the update comes from
// (`LoginK` and the row of TALMO_Params), fetching the archive and its
// signature by copy or HTTP, the signature check and the unpacking. Each step
// gives the messages the window shows, in order, so the steps may run on any
// thread.
class Renewal
{
public:
    struct Message
    {
        bool error = false;
        QString text;
        bool operator==(const Message &) const = default;
    };
    using Messages = QList<Message>;

    struct Source
    {
        QString text;
        bool http = false;
    };

    // programFolder ends with "/".
    explicit Renewal(const QString &programFolder);
    ~Renewal();

    static QString archiveName() { return QStringLiteral("Talmo.zip"); }
    static QString signatureSuffix() { return QStringLiteral(".sig"); }

    // The source as stored, with "http://" in front for HTTP when its first
    // four characters are not "http" (letter case counts).
    static Source sourceFrom(const QVariant &doUpdate, const QString &newVersionPass);

    const QString &programFolder() const { return m_programFolder; }
    QString archivePath() const { return m_programFolder + archiveName(); }
    QString signaturePath() const { return archivePath() + signatureSuffix(); }

    // `LoginK` with the updater's defaults: database "verkas_ms", no user name.
    LoginParams loginParams() const;
    QString XorDecode(const QString &source) const;

    // Opens conVerkas and reads the source; false when the database does
    // not answer (the program then ends without a word).
    bool readSource(Source *source, QString *error);
    void closeDatabase();

    // The key that signs updates: `Update`/`PublicKey` of Talmo.INI, else the built-in one.
    QString publicKey() const;
    // `Update`/`MaxUnpackedMB`: how large an update may unpack to.
    UpdateArchive::Limits limits() const;

    using Progress = std::function<void(qint64 received, qint64 total)>;

    // Copies `src` to `dest` (written beside, then renamed); a missing `src`
    // adds its message.
    static bool GetNetFile(const QString &src, const QString &dest, Messages *messages);
    // `fileFailed`: the file could not be made or written (`error` says why).
    static bool GetInetFile(const QString &fileURL, const QString &fileName, const Progress &progress = {},
                            const std::atomic<bool> *cancel = nullptr, QString *error = nullptr,
                            bool *fileFailed = nullptr);

    // Fetches the archive and its signature from the source into the program
    // folder. On failure neither file is left and the messages say why.
    bool fetch(const Source &source, Messages *messages, const Progress &progress = {},
               const std::atomic<bool> *cancel = nullptr) const;

    // Checks the signature, tests and unpacks the archive into the program
    // folder; the archive and its signature are deleted after success, and
    // after a wrong signature. The messages tell the outcome.
    Messages UnRarFile(const QString &rarFileName) const;

    static QString receivedText() { return QStringLiteral("Обновление получено."); }
    static QString failedText() { return QStringLiteral("Не удалось обновить файл!"); }
    static QString notFoundText() { return QStringLiteral("Файл обновления по указанному пути не найден!"); }
    static QString openErrorText(const QString &path) { return QStringLiteral("Ошибка при открытии архива ") + path; }
    static QString damagedText(const QString &path)
    {
        return QStringLiteral("Архив ") + path + QStringLiteral(" поврежден!");
    }
    static QString doneText() { return QStringLiteral("Разархивация завершена."); }
    static QString signatureMissingText() { return QStringLiteral("Подпись файла обновления не получена!"); }
    static QString signatureWrongText(const QString &path)
    {
        return QStringLiteral("Подпись архива ") + path + QStringLiteral(" неверна! Обновление не выполнено.");
    }
    static QString refusedText(const QString &path, const QString &entry)
    {
        return QStringLiteral("Архив ") + path + QStringLiteral(" содержит недопустимый файл \"") + entry
            + QStringLiteral("\"! Обновление не выполнено.");
    }
    static QString tooLargeText(const QString &path)
    {
        return QStringLiteral("Архив ") + path + QStringLiteral(" слишком велик! Обновление не выполнено.");
    }
    static QString writeFailedText(const QString &detail)
    {
        return QStringLiteral("Не удалось записать файлы обновления: ") + detail;
    }

private:
    QString m_programFolder;
    IniFile m_ini;
    QString m_connectionName;
};
