#pragma once

#include "RowGrid.h"

#include <QHeaderView>
#include <QWidget>

#include <functional>

class QAbstractItemDelegate;
class QAbstractItemModel;
class QAbstractItemView;
class QAction;
class QIcon;
class QTableView;
class QToolBar;

// Takes the value of a grid's open cell editor into its row.
void commitOpenEditor(QAbstractItemView *view);

// A grid's column titles where "|" splits a title into a group line, drawn
// once across the neighbouring columns of the same group, and a column line.
// Titles wrap at word breaks.
class GroupHeader : public QHeaderView
{
public:
    GroupHeader(int lines, QWidget *parent);
    QSize sizeHint() const override;

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;

private:
    QString title(int logical) const;
    QString group(int logical) const;
    int m_lines;
};

// A navigator's button: its picture (or its text when it has none) and tool tip.
QAction *addNavigatorAction(QToolBar *bar, const char *name, const QIcon &icon, const QString &text,
                            const QString &hint);

struct Navigator
{
    QToolBar *bar;
    QAction *first, *prior, *next, *last;
};

// A grid's navigator: the bar `name` on `parent` with 16-pixel pictures and
// the moves to the first, prior, next and last row, named "navFirst" + suffix
// and so on: each asks `moveTo` for a row counted from `current()` within
// `count()` rows.
Navigator addNavigator(const char *name, QWidget *parent, const QString &suffix, QObject *context,
                       const std::function<void(int row)> &moveTo, const std::function<int()> &current,
                       const std::function<int()> &count);

// A settings page whose grid is edited row by row: the current row, moving
// within the grid, editing, posting and cancelling the row being edited, and
// posting it when the operator leaves it.
class GridPage : public QWidget
{
public:
    using QWidget::QWidget;

    QToolBar *DBNavigator1 = nullptr;
    QAction *navFirst = nullptr, *navPrior = nullptr, *navNext = nullptr, *navLast = nullptr;
    QAction *navEdit = nullptr, *navPost = nullptr, *navCancel = nullptr;

    int currentRow() const;
    int rowCount() const;
    // The current row moved to `row` (held within the grid), in the same column.
    void moveTo(int row);
    // Posts the row being edited. A row with a fault as typed is not
    // written: the warning names the column and the row stays being edited.
    // A database error is shown, the row then shows as the table has it.
    // The answer is false for both.
    bool post();
    // The same for saving the dialog: the error is raised, not shown (the
    // dialog asks rowFault first).
    void postOrThrow() { postRow(); }
    // The first fault of the row being edited, naming the column; empty when
    // it may be posted or nothing is being edited.
    virtual QString rowFault() const { return {}; }
    // The fault of the row being edited with what its open cell editor holds.
    QString typedFault();
    bool editing() const { return m_rows->editing(); }
    // A row being edited differs from what was posted.
    bool changed() const { return m_rows->editing() && m_rows->modified; }
    // The edits of the row being edited dropped; a new row goes.
    void cancel() { m_rows->cancel(); }

protected:
    // The page's grid: grouped titles on `titleLines` lines, the regular
    // weight, one cell selected at a time, rows of 20 px, the columns' widths
    // and the one that takes the room left. Leaving the row being edited
    // posts it when it was changed and drops it when it is new and was not;
    // a row that cannot be posted stays the current one.
    QTableView *makeGrid(const char *name, EditedRows *model, QAbstractItemDelegate *delegate, int titleLines,
                         int rowHeaderWidth, const QList<int> &widths, int stretchColumn, QWidget *parent);
    // DBNavigator1 on `parent` with the grid's first/prior/next/last moves.
    void makeNavigator(QWidget *parent);
    // Edit, post and cancel of the row being edited, added to `bar`.
    void addEditActions(QToolBar *bar);
    virtual void postRow() = 0; // raises DbError
    // Another row became the current one, or the edits were cancelled: what
    // the page shows of the current row beside the grid follows.
    virtual void rowShown() {}
    // Back on the row being edited after leaving it failed, without leaving
    // it again.
    void stayOn(int row);

    QTableView *m_grid = nullptr;
    EditedRows *m_rows = nullptr;
};
