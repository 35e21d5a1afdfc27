#pragma once

#include <QObject>
#include <QString>

class QMediaDevices;
class QSoundEffect;

// Plays wave files asynchronously, one at a time: a new sound cuts off the
// one still playing. Without an audio output it stays silent; starts are
// counted either way.
class SoundPlayer : public QObject
{
    Q_OBJECT

public:
    explicit SoundPlayer(QObject *parent = nullptr);
    ~SoundPlayer() override;

    // Relative file names are taken against `folder`.
    void setFolder(const QString &folder) { m_folder = folder; }
    void play(const QString &file);

    int started() const { return m_started; }
    QString lastFile() const { return m_lastFile; }
    bool audible() const;

private:
    QString m_folder;
    QMediaDevices *m_devices = nullptr;
    mutable int m_outputs = -1; // audio outputs seen; -1 until asked
    QSoundEffect *m_effect = nullptr;
    int m_started = 0;
    QString m_lastFile;
};
