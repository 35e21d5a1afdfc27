#include "ReportWriters.h"

#include "common/Cp1251.h"
#include "talmo/db/DbError.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace ReportWriters {

namespace {

// A value from the database as page text: markup characters escaped, and
// characters the page's code page lacks as character references.
QString htmlText(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        switch (c.unicode()) {
        case u'<':
            out += QStringLiteral("&lt;");
            continue;
        case u'>':
            out += QStringLiteral("&gt;");
            continue;
        case u'&':
            out += QStringLiteral("&amp;");
            continue;
        case u'"':
            out += QStringLiteral("&quot;");
            continue;
        case u'\'':
            out += QStringLiteral("&#39;");
            continue;
        default:
            break;
        }
        // Characters of the code page pass unchanged, the others become decimal references: é
        // (U+00E9) is written as &#233;.
        if (Cp1251::canEncode(QStringView(&c, 1))) {
            out += c;
            continue;
        }
        char32_t code = c.unicode();
        // A surrogate pair is one character, so both halves are joined and the index steps over
        // the second: U+1F600 gives the single reference &#128512;.
        if (c.isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate())
            code = QChar::surrogateToUcs4(c, value.at(++i));
        out += QStringLiteral("&#%1;").arg(quint32(code));
    }
    return out;
}

// The page as it is written: Windows-1251 lines ending in CR LF.
class Page
{
public:
    explicit Page(const QString &file)
        : m_file(file)
    {
    }

    bool open() { return m_file.open(QIODevice::WriteOnly); }
    void line(const QString &text)
    {
        // After a failed write the later lines do nothing, which lets writeHtml() call line()
        // without checking each result and learn of the failure from finish().
        if (m_failed)
            return;
        QByteArray bytes = Cp1251::fromUnicode(text);
        bytes += "\r\n";
        // A short write counts as a failure too, otherwise a truncated page could be committed.
        if (m_file.write(bytes) != bytes.size())
            m_failed = true;
    }
    // Empty when the whole page is in place under its name.
    QString finish()
    {
        // The commit is not even tried once a line has failed.
        if (!m_failed && m_file.commit())
            return {};
        // Read before cancelWriting(), so that the text tells of the failed write or commit and
        // not of the cancelling.
        const QString reason = m_file.errorString();
        m_file.cancelWriting();
        return reason;
    }
    void cancel() { m_file.cancelWriting(); }
    QString errorString() const { return m_file.errorString(); }

private:
    QSaveFile m_file;
    bool m_failed = false;
};

QString failure(const QString &file, const QString &reason)
{
    return QStringLiteral("Не удалось записать отчет %1:\n%2").arg(QDir::toNativeSeparators(file), reason);
}

// The cell of one picture: the picture shrunk to the largest sizes, or an
// empty cell when the row has none or it cannot be read.
QString pictureCell(const QString &opening, const QString &file, const ReportText::Options &options)
{
    // The opening tag is passed in because it carries the row's stripe; the empty cell uses it
    // too, so the colour runs across the whole row.
    if (!file.isEmpty()) {
        const QSize size = ReportText::jpegSize(file);
        if (size.isValid())
            return ReportText::imageCellLine(opening, file,
                                             ReportText::fitCell(size, options.maxWidth, options.maxHeight));
    }
    return opening + QStringLiteral("</td>");
}

} // namespace

QString checkWritable(const QString &file)
{
    // The file itself, made and taken away again (an earlier report of that
    // name is only opened, never emptied): its folder and its name are what
    // fail, a name too long among them.
    QFile probe(file);
    const bool existed = probe.exists();
    if (!probe.open(existed ? QIODevice::WriteOnly | QIODevice::Append : QIODevice::WriteOnly | QIODevice::NewOnly))
        return failure(file, probe.errorString());
    probe.close();
    if (!existed)
        probe.remove();
    return {};
}

// Returns an empty string when the page is in place, else a message ready to show. The header
// cells and the row cells are written under the same options and in the same order; a column added
// to one needs its match in the other.
QString writeHtml(const Job &job, ReportRows &rows, PictureExport &pictures, const Step &step)
{
    const ReportText::Options &o = job.options;
    const QString folder = QFileInfo(job.file).absolutePath();
    if (!QFileInfo::exists(folder) && !QDir().mkpath(folder))
        return failure(job.file, QStringLiteral("Не удалось создать каталог %1").arg(QDir::toNativeSeparators(folder)));

    // Written under a name of its own and put in place at the end: a page
    // that failed half-way never stands as a report.
    Page page(job.file);
    if (!page.open())
        return failure(job.file, page.errorString());

    const QString title = htmlText(job.heading.title);
    page.line(QStringLiteral("<html>"));
    page.line(QStringLiteral("<head>"));
    page.line(QStringLiteral("<title>") + title + QStringLiteral("</title>"));
    page.line(QStringLiteral("<style type=\"text/css\">td {empty-cells:show;}</style>"));
    // Must name the encoding that Page::line() produces, or browsers would show the Cyrillic text
    // wrongly.
    page.line(QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"));
    page.line(QStringLiteral("</head>"));
    page.line(QStringLiteral("<body>"));
    page.line(QStringLiteral("<h3>") + title + htmlText(job.heading.period) + QStringLiteral("</h3>"));
    if (!job.filterText.isEmpty())
        page.line(QStringLiteral("<h4>") + htmlText(job.filterText) + QStringLiteral("</h4>"));
    page.line(QStringLiteral("<table style=\"text-align: left;\" border=\"1\" cellpadding=\"2\" cellspacing=\"2\">"));
    page.line(QStringLiteral("<tbody>"));
    page.line(QStringLiteral("  <tr>"));
    for (const char16_t *header : {u"Дата и время", u"Наименование прохода", u"Событие", u"ФИО", u"Таб.№",
                                   u"Подразделение/организация", u"Hex-код карты"})
        page.line(QStringLiteral("     <th>") + QString::fromUtf16(header) + QStringLiteral("</th>"));
    if (o.photo)
        page.line(QStringLiteral("      <th>Фотография</th>"));
    if (o.stopFrame)
        page.line(QStringLiteral("      <th>Стоп-кадр</th>"));
    page.line(QStringLiteral("  </tr>"));

    const QString plain = QStringLiteral("     <td>");
    const QString striped = QStringLiteral("     <td  style=\"background-color: rgb(255, 255, 204);\">");
    try {
        ArcRow row;
        // Counting starts at 0 and odd counts are striped, so the first row is plain, the second
        // coloured, the third plain again.
        for (qint64 count = 0; rows.next(row); ++count) {
            const QString &opening = o.striped && count % 2 == 1 ? striped : plain;
            page.line(QStringLiteral("  <tr>"));
            for (const QString &value : {row.dt.toString(QStringLiteral("dd.MM.yy hh:mm")), row.pobjText, row.evText,
                                         row.fio, row.tabn, row.dep, row.numKd})
                page.line(opening + htmlText(value) + QStringLiteral("</td>"));
            if (o.photo)
                page.line(pictureCell(opening, pictures.exportRowPicture(true, row), o));
            if (o.stopFrame)
                page.line(pictureCell(opening, pictures.exportRowPicture(false, row), o));
            page.line(QStringLiteral("  </tr>"));
            if (step)
                step();
        }
    } catch (const DbError &e) {
        // The row source reports a database error by throwing, possibly after many rows;
        // cancelling drops what was written and leaves an earlier report of that name as it was.
        page.cancel();
        return failure(job.file, e.text());
    }

    page.line(QStringLiteral("</tbody>"));
    page.line(QStringLiteral("</table>"));
    page.line(QStringLiteral("</body>"));
    page.line(QStringLiteral("</html>"));
    const QString error = page.finish();
    return error.isEmpty() ? QString() : failure(job.file, error);
}

} // namespace ReportWriters
