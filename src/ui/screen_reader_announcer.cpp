#include "ui/screen_reader_announcer.h"

#include "ui/announcement_accessible.h"

#include <QAccessible>
#include <QApplication>
#include <QString>
#include <QWidget>

ScreenReaderAnnouncer *ScreenReaderAnnouncer::of(QWidget *widget)
{
    QWidget *window = widget->window();
    auto *existing = window->findChild<ScreenReaderAnnouncer *>(QString(), Qt::FindDirectChildrenOnly);
    return existing ? existing : new ScreenReaderAnnouncer(window);
}

ScreenReaderAnnouncer::ScreenReaderAnnouncer(QWidget *window)
    : QObject(window), window(window), status_anchor(new QObject(this)), notification_anchor(new QObject(this))
{
    // A message that waits for the window to get the focus back goes out once it has.
    connect(qApp, &QApplication::focusChanged, this, [this] {
        if (!pending.isEmpty())
            schedule();
    });
}

void ScreenReaderAnnouncer::announce(const QString &message, bool first)
{
    if (message.isEmpty())
        return;
    if (first)
        pending.prepend(message);
    else
        pending.append(message);
    schedule();
}

void ScreenReaderAnnouncer::schedule()
{
    if (scheduled)
        return;
    scheduled = true;
    QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection);
}

void ScreenReaderAnnouncer::deliver()
{
    scheduled = false;
    if (!window || !window->isActiveWindow() || !QApplication::focusWidget())
        return; // kept until the window has the focus again
    const QString message = pending.join(QStringLiteral(". "));
    pending.clear();
    last = message;
    if (!QAccessible::isActive())
        return;
    if (!notification) {
        // The cache owns both interfaces and drops them with their anchors.
        auto *status = new AnnouncementAccessible(status_anchor, QAccessible::StatusBar, window);
        notification = new AnnouncementAccessible(notification_anchor, QAccessible::Notification, window);
        status->set_child(notification);
        notification->set_parent(status);
        QAccessible::registerAccessibleInterface(status);
        QAccessible::registerAccessibleInterface(notification);
    }
    notification->set_message(message);
    QAccessibleEvent shown(notification, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
    QAccessibleEvent hidden(notification, QAccessible::ObjectHide);
    QAccessible::updateAccessibility(&hidden);
}
