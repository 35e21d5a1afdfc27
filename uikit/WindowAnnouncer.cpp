#include "WindowAnnouncer.h"

#include <QApplication>
#include <QEvent>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#ifdef TALMO_TEST_HOOKS
namespace {

class Announcer : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            // A window's first paint: its children are painted in the same
            // pass, so the line goes out once the pass is done.
            const QWidget *w = static_cast<const QWidget *>(watched)->window();
            if (!m_painted.contains(w)) {
                m_painted.insert(w);
                const QString name = nameOf(w);
                QTimer::singleShot(0, this, [name] {
                    std::fprintf(stderr, "window painted: %s\n", name.toUtf8().constData());
                    std::fflush(stderr);
                });
            }
        }
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            const auto *w = static_cast<const QWidget *>(watched);
            if (w->isWindow()) {
                const QString name = nameOf(w);
                std::fprintf(stderr, "window shown: %s: %s\n", name.toUtf8().constData(),
                             w->windowTitle().toUtf8().constData());
                std::fflush(stderr);
            }
        }
        return false;
    }

private:
    static QString nameOf(const QWidget *w)
    {
        return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    }

    QSet<const QWidget *> m_painted; // windows whose first paint was announced
};

} // namespace
#endif

void WindowAnnouncer::install(QApplication &app)
{
#ifdef TALMO_TEST_HOOKS
    if (qEnvironmentVariableIsSet("TALMO_TEST_ANNOUNCE"))
        app.installEventFilter(new Announcer(&app));
#else
    // A site's build announces nothing, whatever its environment.
    Q_UNUSED(app)
#endif
}
