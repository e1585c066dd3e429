#pragma once

#include <QStyledItemDelegate>

// Item data roles the lesson cell's progress bar reads.
namespace progress_roles {
constexpr int segments_done = Qt::UserRole + 1;
constexpr int segments_total = Qt::UserRole + 2;  // > 0 while the row's lesson is fetched
constexpr int bytes_done = Qt::UserRole + 3;
constexpr int bar_text = Qt::UserRole + 4;  // what the bar reads after the name
}  // namespace progress_roles

// Draws a progress bar in the cell of the lesson being fetched, the cell's text inside it.
class ProgressDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};
