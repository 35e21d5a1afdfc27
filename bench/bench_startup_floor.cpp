// The floor of bench_startup: a bare Qt window, nothing of the workstation.
// It opens the SQLite file named by its argument, reads the parameter row,
// shows a 1920x1040 window with seven labels and, once its first paint is
// done, says "window painted: floor" on standard error and ends.

#include <QApplication>
#include <QLabel>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(QString::fromLocal8Bit(argv[1]));
    if (!db.open())
        return 2;
    {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("select * from TALMO_Params")) || !q.next())
            return 3;
    }
    QWidget w;
    w.resize(1920, 1040);
    auto *layout = new QVBoxLayout(&w);
    for (int i = 0; i < 7; ++i)
        layout->addWidget(new QLabel(QStringLiteral("Надпись %1").arg(i + 1), &w));
    struct FirstPaint : QObject
    {
        bool done = false;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint && !done) {
                done = true;
                QTimer::singleShot(0, qApp, [] {
                    std::fprintf(stderr, "window painted: floor\n");
                    std::fflush(stderr);
                    QCoreApplication::quit();
                });
            }
            return false;
        }
    } watch;
    w.installEventFilter(&watch);
    w.show();
    return app.exec();
}
