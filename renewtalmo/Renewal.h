#pragma once

#include "UpdateArchive.h"
#include "common/IniFile.h"
#include "common/LoginParams.h"
#include "common/VersionRecord.h"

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

    enum class SourceRead {
        Read,
        NoDatabase, // the program then ends without a word
        QueryFailed // `error` holds the database's words
    };
    // Opens conVerkas and reads the source.
    SourceRead readSource(Source *source, QString *error);
    void closeDatabase();

    // The site's key file: root's place, never one the guards may write
    // (Talmo.INI is theirs). A build with test switches takes
    // TALMO_TEST_UPDATE_KEY instead when set.
    static QString keyFile();
    // The key file this updater reads: keyFile() unless set (the root
    // service names root's file on its command line).
    const QString &usedKeyFile() const { return m_keyFile; }
    void setKeyFile(const QString &file) { m_keyFile = file; }
    enum class KeyRead {
        Read,
        None,      // no key file and none built in
        Unreadable // the file cannot be read, or others than its owner may change it or its folder
    };
    // The key that signs updates: the key file's first line when the file
    // exists, else the built-in one.
    KeyRead publicKey(QString *hex) const;
    // `Update`/`MaxUnpackedMB`: how large an update may unpack to, and how
    // large the archive itself may be.
    UpdateArchive::Limits limits() const;
    qint64 maxArchiveBytes() const;
    // The version an update must not be older than: the one compiled into
    // the updater, or the workstation's beside it when that is newer.
    VersionRecord::Parts installedVersion() const;

    using Progress = std::function<void(qint64 received, qint64 total)>;

    // How a copy or a download went.
    struct Got
    {
        bool ok = false;
        bool missing = false;   // the source file does not exist
        bool ownFile = false;   // the file here could not be made or written
        bool cancelled = false; // cut off by `cancel`
        QString reason;         // why not, for the operator
    };
    // Copies `src` to `dest` (written beside, then renamed), at most
    // `maxBytes`; `cancel` cuts it off.
    static Got GetNetFile(const QString &src, const QString &dest, qint64 maxBytes, const Progress &progress = {},
                          const std::atomic<bool> *cancel = nullptr);
    // Downloads at most `maxBytes`, with the updater's file name as the agent.
    static Got GetInetFile(const QString &fileURL, const QString &fileName, qint64 maxBytes,
                           const Progress &progress = {}, const std::atomic<bool> *cancel = nullptr);

    // Fetches the archive and its signature from the source into the program
    // folder, after removing what a run killed midway left there. On failure
    // neither file is left and the messages say why (none when cut off).
    bool fetch(const Source &source, Messages *messages, const Progress &progress = {},
               const std::atomic<bool> *cancel = nullptr) const;
    // The same into `archive` (the signature beside it) anywhere else.
    bool fetchInto(const Source &source, const QString &archive, Messages *messages, const Progress &progress = {},
                   const std::atomic<bool> *cancel = nullptr) const;

    // The folder through which a guard's updater hands an update to the root
    // service (UpdateSpool); empty when the build has none.
    const QString &spoolFolder() const { return m_spoolFolder; }
    void setSpoolFolder(const QString &folder) { m_spoolFolder = folder; }
    // True when this process may not replace the programs itself and the
    // build has a spool: the program folder is not writable by it, or is
    // another user's (root's programs run by a guard). Root, a build tree
    // and the demo install directly.
    bool usesSpool() const;

    // Checks the key, the signature of `archive` (its manifest `signature`)
    // and the version against the installed one; the messages name the
    // archive as `shown`. On failure the messages say why, and the archive
    // and signature are deleted as after UnRarFile.
    bool checkSigned(const QString &archive, const QString &signature, const QString &shown, Messages *messages) const;
    // checkSigned(), then tests and unpacks the archive into the program
    // folder; the archive and its signature are deleted after success.
    Messages install(const QString &archive, const QString &signature, const QString &shown) const;
    // install() of the archive named relative to the program folder, with
    // its signature beside it: the archive and its signature are deleted
    // after success, and after a wrong signature or an older version. The
    // messages tell the outcome.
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
    static QString keyUnreadableText(const QString &keyFile)
    {
        return QStringLiteral("Ключ проверки подписи обновлений (%1) не читается! Обновление не выполнено.")
            .arg(keyFile);
    }
    static QString noKeyText(const QString &keyFile)
    {
        return QStringLiteral("Ключ проверки подписи обновлений не установлен: нет файла %1. "
                              "Обновление не выполнено.")
            .arg(keyFile);
    }
    static QString olderText(const QString &path, const VersionRecord::Parts &archive,
                             const VersionRecord::Parts &installed)
    {
        return QStringLiteral("Архив ") + path + QStringLiteral(" содержит версию ") + VersionRecord::toText(archive)
            + QStringLiteral(", более старую, чем установленная ") + VersionRecord::toText(installed)
            + QStringLiteral("! Обновление не выполнено.");
    }
    // The reason of a failed download or copy follows the message on a line of its own.
    static QString withReason(const QString &text, const QString &reason)
    {
        return reason.isEmpty() ? text : text + u'\n' + reason;
    }
    static QString writeFailedText(const QString &detail)
    {
        return QStringLiteral("Не удалось записать файлы обновления: ") + detail;
    }
    // The road through the root service.
    static QString serviceWaitingText()
    {
        return QStringLiteral("Обновление передано службе установки, ожидание её ответа...");
    }
    static QString serviceSilentText(int seconds, const QString &request)
    {
        return QStringLiteral("Служба установки обновлений talmo-update не ответила за %1 с. "
                              "Запрос %2 ждёт её. Обновление не выполнено.")
            .arg(seconds)
            .arg(request);
    }
    static QString spoolUnavailableText(const QString &folder)
    {
        return QStringLiteral("Папка передачи обновлений службе установки %1 недоступна! Обновление не выполнено.")
            .arg(folder);
    }
    static QString answerUnreadableText(const QString &file)
    {
        return QStringLiteral("Ответ службы установки обновлений %1 не читается! Обновление не выполнено.").arg(file);
    }
    static QString requestRefusedText(const QString &request)
    {
        return QStringLiteral("Запрос на установку обновления %1 не является обычным файлом! Обновление не выполнено.")
            .arg(request);
    }

private:
    QString m_programFolder;
    QString m_siteFolder; // Talmo.INI, a relative SQLite file
    IniFile m_ini;
    QString m_connectionName;
    QString m_keyFile;
    QString m_spoolFolder;
};
