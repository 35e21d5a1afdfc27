#pragma once

#include "ArcFilter.h"
#include "ArcRows.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QList>

#include <optional>

class TDMTalmo;

// QWork: the archive rows of the applied filter in the grid's columns, read
// by key a page at a time, so that a filter of any size holds at most
// WindowRows rows and going to its last row reads one page.
//
// The rows are placed from one end of the filter: from its first row after
// the filter is applied and after toFirst(), from its last row after
// toLast(). Rows further from that end become known page by page as the
// grid reaches them (fetchMore() below, fetchEarlier() above), until the
// other end is reached; nothing counts the whole filter. Rows already placed
// and read again (a jump of the scroll bar) are read by their distance from
// the end they are placed from.
class ArcWorkModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // The grid's columns, in their order.
    enum Column { DT, POBJ_TEXT, EV_TEXT, FIO, TABN, DEP, JOB, NUM_KD, CliN, Guest, FPCNAME, ColumnCount };

    // Rows read per statement, and the most rows held at once.
    static constexpr int PageRows = 200;
    static constexpr int WindowRows = 4 * PageRows;

    explicit ArcWorkModel(QObject *parent = nullptr);

    // Reads the filter's first page (raises DbError); the grid stands before
    // its first row. The filter keeps its bound (ArcFilter::boundToKey).
    void open(TDMTalmo &dm, const ArcFilter::Filter &filter, QHash<int, QString> eventNames);
    void close();
    bool isOpen() const { return m_open; }

    // Places the rows from the filter's last row (one page read) or its
    // first; rows already known from both ends stay. Raise DbError.
    void toLast();
    void toFirst();
    // Whether every row of the filter is placed (both ends reached).
    bool complete() const { return m_complete; }

    // The rows above the first one placed (rows placed from the last row).
    bool canFetchEarlier() const;
    // Places a page above; the rows placed move down by the rows added.
    void fetchEarlier();

    // One row of the grid (read when it is not held; an empty row on a
    // database error).
    ArcRow row(int row) const;
    // The rows held now.
    int heldRows() const { return int(m_window.size()); }

    // The text colour of red rows (the grid's window colour).
    void setRedRowText(const QColor &colour) { m_redText = colour; }
    // The row the indicator marks.
    void setCurrentRow(int row);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &item, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &item) const override;
    bool canFetchMore(const QModelIndex &parent = QModelIndex()) const override;
    void fetchMore(const QModelIndex &parent = QModelIndex()) override;

    // The display width of a column in characters.
    static int displayWidth(int column);

private:
    QList<KeyedArcRow> read(bool backward, const std::optional<ArcKey> &after, int skip, int count) const;
    // The held row of a grid row, reading its page when needed; nothing on an error.
    const ArcRow *held(int row) const;
    void jumpTo(int row) const;
    void trim(bool keepEnd) const;
    // Replaces every row placed by those of one end.
    void placeFrom(bool fromEnd);

    TDMTalmo *m_dm = nullptr;
    ArcFilter::Filter m_filter;
    QHash<int, QString> m_names;
    bool m_open = false;
    bool m_fromEnd = false; // rows placed from the last row
    bool m_complete = false;
    int m_known = 0; // rows placed: the grid's rows
    // The key of the row placed furthest from the end they are placed from.
    std::optional<ArcKey> m_edge;
    // The rows held: grid rows m_windowStart … m_windowStart + size - 1.
    mutable QList<KeyedArcRow> m_window;
    mutable int m_windowStart = 0;
    QColor m_redText = Qt::white;
    int m_currentRow = -1;
};
