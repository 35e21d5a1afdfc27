// Holders' photos decoded at the size shown and kept for the next pass: the
// size and proportions, the pictures refused as before, and a changed photo
// never shown from the cache.

#include "talmo/db/PhotoCache.h"

#include <QBuffer>
#include <QImageReader>
#include <QtTest>

namespace {

QByteArray jpeg(QSize size, QColor colour)
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(colour);
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "JPEG", 90);
    return out;
}

} // namespace

class TestPhotoCache : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodedAtTheSizeShown_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<QSize>("shown");
        QTest::newRow("portrait into a tall box") << QSize(300, 400) << QSize(90, 300) << QSize(90, 120);
        QTest::newRow("portrait into a wide box") << QSize(300, 400) << QSize(400, 100) << QSize(75, 100);
        QTest::newRow("small photo grows") << QSize(120, 160) << QSize(240, 400) << QSize(240, 320);
        QTest::newRow("exactly the box") << QSize(120, 160) << QSize(120, 160) << QSize(120, 160);
        QTest::newRow("no box: its own size") << QSize(120, 160) << QSize() << QSize(120, 160);
    }
    void decodedAtTheSizeShown()
    {
        QFETCH(QSize, picture);
        QFETCH(QSize, box);
        QFETCH(QSize, shown);
        PhotoCache cache;
        const PhotoCache::Photo p = cache.decode(jpeg(picture, Qt::darkCyan), box);
        QCOMPARE(p.image.size(), shown);
        QCOMPARE(p.fullSize, picture);
    }

    // What a full decode refuses stays refused, however small the box.
    void noPictureRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = jpeg(QSize(64, 48), Qt::red);
        QByteArray huge = good;
        const qsizetype sof = huge.indexOf("\xFF\xC0");
        QVERIFY(sof > 0);
        for (const int at : {5, 7}) {
            huge[sof + at] = char(0xFD);
            huge[sof + at + 1] = char(0xE8);
        }
        QTest::newRow("header claims 65000 x 65000") << huge;
        QTest::newRow("no picture") << QByteArray("no picture at all");
        QTest::newRow("empty") << QByteArray();
    }
    void noPictureRefused()
    {
        QFETCH(QByteArray, bytes);
        PhotoCache cache;
        QVERIFY(cache.decode(bytes, QSize(90, 120)).image.isNull());
        QVERIFY(QImage::fromData(bytes).isNull());
    }

    void keptAndRenewed()
    {
        PhotoCache cache(2);
        const QByteArray red = jpeg(QSize(60, 80), Qt::red);
        const QByteArray blue = jpeg(QSize(60, 80), Qt::blue);
        const QSize box(30, 40);
        QCOMPARE(cache.decode(red, box).image.pixelColor(15, 20).red() > 200, true);
        // The same bytes again: from the cache.
        QCOMPARE(cache.decode(QByteArray(red.constData(), red.size()), box).image.pixelColor(15, 20).red() > 200, true);
        QCOMPARE(cache.hits(), 1);
        // The holder's photo changed in the database: its new picture, not the kept one.
        const QImage changed = cache.decode(blue, box).image;
        QVERIFY(changed.pixelColor(15, 20).blue() > 200);
        QCOMPARE(cache.hits(), 1);
        // Another size for the same photo is decoded anew.
        QCOMPARE(cache.decode(red, QSize(60, 80)).image.size(), QSize(60, 80));
        QCOMPARE(cache.hits(), 1);
        // Only the last few are kept.
        QCOMPARE(cache.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestPhotoCache)
#include "tst_photocache.moc"
