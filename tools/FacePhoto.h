#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// Made-up portraits for the demo card holders: a drawn face or a silhouette
// with the person's initials. The picture depends only on the seed, the name
// and the size, so the same person gets the same JPEG bytes on every run.
// Text is drawn, so a QGuiApplication must exist.
namespace FacePhoto {

enum class Style { Face, Silhouette };

struct Person
{
    int seed = 0; // different seeds give different faces
    QString surname;
    QString firstName;
    QString patronymic;
    bool female = false;
    Style style = Style::Face;
};

// "ИП" from surname and first name (patronymic's letter is left out to keep
// the label short and readable on a small photo).
QString initials(const Person &person);

QImage draw(const Person &person, const QSize &size);

// JPEG file bytes; empty when encoding failed.
QByteArray jpeg(const Person &person, const QSize &size, int quality = 85);

} // namespace FacePhoto
