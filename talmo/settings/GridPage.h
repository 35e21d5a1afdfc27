#pragma once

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

struct NavigatorMoves
{
    QAction *first, *prior, *next, *last;
};

// A navigator's moves to the first, prior, next and last row, named
// "navFirst" + suffix and so on: each asks `moveTo` for a row counted from
// `current()` within `count()` rows.
NavigatorMoves addNavigatorMoves(QToolBar *bar, const QString &suffix, QObject *context,
                                 const std::function<void(int row)> &moveTo, const std::function<int()> &current,
                                 const std::function<int()> &count);

// A settings page whose grid is edited row by row: the current row, moving
// within the grid and posting the row being edited.
class GridPage : public QWidget
{
public:
    using QWidget::QWidget;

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

protected:
    // The page's grid: grouped titles on `titleLines` lines, the regular
    // weight, one cell selected at a time, rows of 20 px, the columns' widths
    // and the one that takes the room left.
    QTableView *makeGrid(const char *name, QAbstractItemModel *model, QAbstractItemDelegate *delegate, int titleLines,
                         int rowHeaderWidth, const QList<int> &widths, int stretchColumn, QWidget *parent);
    // The first/prior/next/last moves of the grid added to `bar`.
    NavigatorMoves addMoves(QToolBar *bar);
    virtual void postRow() = 0; // raises DbError
    // Back on the row being edited after leaving it failed, without leaving
    // it again.
    void stayOn(int row);

    QTableView *m_grid = nullptr;
};
