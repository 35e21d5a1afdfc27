#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <functional>

// What a grid page knows of its rows whatever they hold: the row being
// edited, whether it is new and whether it was changed.
class EditedRows : public QAbstractTableModel
{
public:
    using QAbstractTableModel::QAbstractTableModel;

    int editRow = -1;       // the row being edited, -1 for none
    bool inserting = false; // the edited row is not in the table yet
    bool modified = false;  // the copy differs from what was posted

    bool editing() const { return editRow >= 0; }
    virtual void beginEdit(int row) = 0;
    // Drops the copy; a row being inserted goes.
    virtual void cancel() = 0;
};

// The rows of a grid page held in memory, the current one edited in a copy
// until it is posted or cancelled: what the grid shows of a row is its copy
// while it is being edited.
template<class Row> class RowGridModel : public EditedRows
{
public:
    using Getter = std::function<QVariant(const Row &, int column, int role)>;
    using Setter = std::function<bool(Row &, int column, const QVariant &value)>;
    using Flags = std::function<Qt::ItemFlags(int column)>;

    RowGridModel(QStringList headers, Getter get, Setter set, Flags flags, QObject *parent)
        : EditedRows(parent)
        , m_headers(std::move(headers))
        , m_get(std::move(get))
        , m_set(std::move(set))
        , m_flags(std::move(flags))
    {
    }

    QList<Row> rows;
    Row edit; // the copy of the row being edited

    const Row &shown(int row) const { return row == editRow ? edit : rows.at(row); }

    void setRows(const QList<Row> &list)
    {
        beginResetModel();
        rows = list;
        editRow = -1;
        inserting = false;
        modified = false;
        endResetModel();
    }
    void beginEdit(int row) override
    {
        if (editRow == row || row < 0 || row >= rows.size())
            return;
        editRow = row;
        edit = rows.at(row);
        modified = false;
    }
    // A new row at the end, being inserted.
    void append(const Row &row)
    {
        beginInsertRows({}, int(rows.size()), int(rows.size()));
        rows.append(row);
        endInsertRows();
        editRow = int(rows.size()) - 1;
        edit = row;
        inserting = true;
        modified = false;
    }
    // The copy becomes the row (posted), or the row is put back as `row`.
    void endEdit(const Row &row)
    {
        if (editRow < 0)
            return;
        const int r = editRow;
        rows[r] = row;
        editRow = -1;
        inserting = false;
        modified = false;
        Q_EMIT dataChanged(index(r, 0), index(r, columnCount() - 1));
    }
    void cancel() override
    {
        if (editRow < 0)
            return;
        const int r = editRow;
        const bool wasNew = inserting;
        editRow = -1;
        inserting = false;
        modified = false;
        if (wasNew) {
            beginRemoveRows({}, r, r);
            rows.removeAt(r);
            endRemoveRows();
        } else {
            Q_EMIT dataChanged(index(r, 0), index(r, columnCount() - 1));
        }
    }
    void refresh(int column)
    {
        if (!rows.isEmpty())
            Q_EMIT dataChanged(index(0, column), index(int(rows.size()) - 1, column));
    }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows.size()); }
    int columnCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_headers.size());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return m_headers.value(section);
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= rows.size())
            return {};
        return m_get(shown(index.row()), index.column(), role);
    }
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (!index.isValid() || (role != Qt::EditRole && role != Qt::CheckStateRole))
            return false;
        beginEdit(index.row());
        if (editRow != index.row())
            return false;
        Row changed = edit;
        if (!m_set(changed, index.column(), value))
            return false;
        if (!(changed == edit)) {
            edit = changed;
            modified = true;
        }
        Q_EMIT dataChanged(this->index(index.row(), 0), this->index(index.row(), columnCount() - 1));
        return true;
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | m_flags(index.column());
    }

private:
    QStringList m_headers;
    Getter m_get;
    Setter m_set;
    Flags m_flags;
};
