#pragma once

#include <QAccessibleObject>
#include <QPointer>
#include <QString>

class QWidget;

// The accessible side of the window's announcements: an object that no widget draws, of which a
// screen reader hears only what it is told. Orca 43 reads a notification the moment it is shown,
// and leaves out the word "notification" when the notification sits in a status bar; so there
// are two of these, a status bar under the window and the notification in it.
class AnnouncementAccessible : public QAccessibleObject
{
public:
    // `anchor` is the object this interface stands for (it goes when the anchor goes); `parent`
    // is the interface above it, `child` the one below it (none for the notification).
    AnnouncementAccessible(QObject *anchor, QAccessible::Role role, QWidget *window);

    void set_parent(QAccessibleInterface *parent);
    void set_child(QAccessibleInterface *child);
    void set_message(const QString &text);

    QWindow *window() const override;
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QString text(QAccessible::Text kind) const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;

private:
    const QAccessible::Role kind;
    QPointer<QWidget> host;
    QAccessibleInterface *above = nullptr;
    QAccessibleInterface *below = nullptr;
    QString message;
};
