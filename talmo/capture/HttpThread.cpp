#include "HttpThread.h"

#include "JpegFrame.h"

#include <QDateTime>

#include <curl/curl.h>

#include <mutex>

namespace {

struct Transfer
{
    QByteArray body;
    qint64 maxBytes = 0;
    const THttpThread *worker = nullptr;
};

size_t collect(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * count;
    if (t->body.size() + qint64(n) > t->maxBytes)
        return 0; // too big for a picture: the transfer ends with an error
    t->body.append(data, qsizetype(n));
    return n;
}

int progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A stop request cuts a waiting or slow transfer short.
    const auto *t = static_cast<Transfer *>(user);
    return t->worker->isInterruptionRequested() ? 1 : 0;
}

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

THttpThread::THttpThread(int n, const QString &snapPass, const QString &usr, const QString &psw, QObject *parent)
    : QThread(parent)
    , NumThread(n)
    , SnapP(snapPass)
    , m_user(usr)
    , m_password(psw)
{
    // Before any worker runs: libcurl's global set-up is not thread-safe.
    globalInit();
}

THttpThread::~THttpThread()
{
    stop();
    wait();
}

int THttpThread::secondOfYear(const QDateTime &at)
{
    return int(QDateTime(QDate(at.date().year(), 1, 1), QTime(0, 0)).secsTo(at));
}

bool THttpThread::SaveFrame(QByteArray *res) const
{
    const QMutexLocker lock(&m_lock);
    if (m_picture.isEmpty())
        return false;
    *res = m_picture;
    return true;
}

void THttpThread::stop()
{
    requestInterruption();
}

void THttpThread::run()
{
    CURL *curl = curl_easy_init();
    if (!curl)
        return;
    const QByteArray url = SnapP.toUtf8();
    const QByteArray user = m_user.toUtf8();
    const QByteArray password = m_password.toUtf8();
    Transfer transfer;
    transfer.maxBytes = m_limits.maxBytes;
    transfer.worker = this;
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(m_limits.connectMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(m_limits.transferMs));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (!m_user.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }

    qint64 reportedSecond = -1;
    while (!isInterruptionRequested()) {
        transfer.body.clear();
        const CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // Only a whole JPEG replaces the picture: a camera's error page,
        // a cut-off transfer or anything else leaves the last good one.
        const bool good = rc == CURLE_OK && status == 200 && JpegFrame::looksValid(transfer.body);
        if (good) {
            {
                const QMutexLocker lock(&m_lock);
                m_picture = transfer.body;
            }
            ++m_pictures;
            // The frame time counts seconds: the window hears of the first
            // picture of each second, later ones would tell it nothing new.
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            if (now != reportedSecond) {
                reportedSecond = now;
                Q_EMIT frame(secondOfYear(QDateTime::fromSecsSinceEpoch(now)), NumThread);
            }
        }
        if (isInterruptionRequested())
            break;
        // In short steps, so a stop request is seen soon.
        for (int waited = 0, pause = good ? m_limits.pauseMs : m_limits.failPauseMs;
             waited < pause && !isInterruptionRequested(); waited += 5) {
            QThread::msleep(ulong(qMin(5, pause - waited)));
        }
    }
    curl_easy_cleanup(curl);
}
