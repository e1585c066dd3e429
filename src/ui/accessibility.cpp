#include "ui/accessibility.h"

#include <QAccessible>
#include <QLabel>
#include <QStatusBar>
#include <QTableWidget>

#include "ui/accessible_table.h"
#include "ui/status_line_accessible.h"

namespace accessibility {

namespace {

QAccessibleInterface *factory(const QString &class_name, QObject *object)
{
    if (!object || !object->isWidgetType()) return nullptr;
    if (class_name == QLatin1String("QTableWidget"))
        return new AccessibleTable(static_cast<QTableWidget *>(object));
    // A label of a status bar is a status line, whatever made it.
    if (class_name == QLatin1String("QLabel") && qobject_cast<QStatusBar *>(object->parent()))
        return new StatusLineAccessible(static_cast<QLabel *>(object));
    return nullptr;
}

}  // namespace

void install()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(factory);
}

}  // namespace accessibility
