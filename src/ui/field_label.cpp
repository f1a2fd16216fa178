#include "ui/field_label.h"

#include <QLabel>
#include <QString>
#include <QWidget>

void tie_label(QLabel *label, QWidget *field)
{
    label->setBuddy(field);
    QString name = label->text();
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    field->setAccessibleName(name);
}
