#include "SoundPlayer.h"

#include <QAudioDevice>
#include <QDir>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

SoundPlayer::SoundPlayer(QObject *parent)
    : QObject(parent)
{
}

// The outputs are asked for once and again only when the system reports a change.

SoundPlayer::~SoundPlayer() = default;

bool SoundPlayer::audible() const
{
    // With no output a sound effect claims to play and never finishes.
    if (m_outputs < 0) {
        auto *self = const_cast<SoundPlayer *>(this);
        if (!m_devices) {
            self->m_devices = new QMediaDevices(self);
            connect(m_devices, &QMediaDevices::audioOutputsChanged, self, [self] { self->m_outputs = -1; });
        }
        m_outputs = int(QMediaDevices::audioOutputs().size());
    }
    return m_outputs > 0;
}

void SoundPlayer::play(const QString &file)
{
    ++m_started;
    m_lastFile = file;
    if (file.isEmpty() || !audible())
        return;
    const QString path = QDir::isRelativePath(file) ? QDir(m_folder).filePath(file) : file;
    if (!m_effect)
        m_effect = new QSoundEffect(this);
    m_effect->stop();
    const QUrl url = QUrl::fromLocalFile(path);
    if (m_effect->source() != url)
        m_effect->setSource(url);
    m_effect->play();
}
