#include "SoundPlayer.h"

#include <QDir>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

SoundPlayer::SoundPlayer(QObject *parent)
    : QObject(parent)
{
}

SoundPlayer::~SoundPlayer() = default;

bool SoundPlayer::audible() const
{
    // With no output a sound effect claims to play and never finishes.
    return !QMediaDevices::audioOutputs().isEmpty();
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
