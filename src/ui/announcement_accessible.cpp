#include "ui/announcement_accessible.h"

#include <QWidget>
#include <QWindow>

AnnouncementAccessible::AnnouncementAccessible(QObject *anchor, QAccessible::Role role, QWidget *window)
    : QAccessibleObject(anchor), kind(role), host(window)
{}

void AnnouncementAccessible::set_parent(QAccessibleInterface *parent)
{
    above = parent;
}

void AnnouncementAccessible::set_child(QAccessibleInterface *child)
{
    below = child;
}

void AnnouncementAccessible::set_message(const QString &text)
{
    message = text;
}

QWindow *AnnouncementAccessible::window() const
{
    return host ? host->windowHandle() : nullptr;
}

QAccessibleInterface *AnnouncementAccessible::parent() const
{
    if (above)
        return above;
    return host ? QAccessible::queryAccessibleInterface(host) : nullptr;
}

QAccessibleInterface *AnnouncementAccessible::child(int index) const
{
    return index == 0 ? below : nullptr;
}

int AnnouncementAccessible::childCount() const
{
    return below ? 1 : 0;
}

int AnnouncementAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    return child && child == below ? 0 : -1;
}

QString AnnouncementAccessible::text(QAccessible::Text kind_of_text) const
{
    return kind_of_text == QAccessible::Name ? message : QString();
}

QAccessible::Role AnnouncementAccessible::role() const
{
    return kind;
}

QAccessible::State AnnouncementAccessible::state() const
{
    QAccessible::State state;
    state.invisible = false;
    return state;
}
