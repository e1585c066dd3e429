#include "ui/progress_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

void ProgressDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    const int total = index.data(progress_roles::segments_total).toInt();
    if (total <= 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const int done = qBound(0, index.data(progress_roles::segments_done).toInt(), total);
    const QString tail = index.data(progress_roles::bar_text).toString();

    QStyleOptionProgressBar bar;
    bar.initFrom(option.widget);
    bar.rect = option.rect.adjusted(2, 3, -2, -3);
    bar.minimum = 0;
    bar.maximum = total;
    bar.progress = done;
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    bar.fontMetrics = option.fontMetrics;
    // The name gives way to the figures when the cell is narrow.
    const QString gap = QStringLiteral("  ");
    const int room = bar.rect.width() - 8 - option.fontMetrics.horizontalAdvance(gap + tail);
    const QString name = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                       Qt::ElideMiddle, qMax(0, room));
    bar.text = name.isEmpty() ? tail : name + gap + tail;

    QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
}
