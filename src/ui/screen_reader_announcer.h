#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

class AnnouncementAccessible;
class QWidget;

// Says a short message through the screen reader, for changes that happen away from the focus
// (the status line, the table browser) or that Orca does not read by itself (another entry
// chosen in a combo box). Qt 6.4 has no announcement event, and the name and description changes
// it sends carry no text that Orca 43 could read; what Orca does read is a notification that is
// shown. So each message is shown as a notification that no widget draws.
//
// Messages go out after the handler that raised them has finished, and only while the window has
// the keyboard focus (a dialog that just closed hands it back a moment later): what Orca says
// about the focus would otherwise cut the message short. The messages of one handler go out
// together, in order.
class ScreenReaderAnnouncer : public QObject
{
    Q_OBJECT

public:
    // The announcer of `widget`'s window, made the first time it is asked for.
    static ScreenReaderAnnouncer *of(QWidget *widget);

    // `first` puts the message before those already waiting: what the user chose comes before
    // what followed from it.
    void announce(const QString &message, bool first = false);
    // What was last given to the screen reader, for tests.
    QString last_message() const { return last; }

private:
    explicit ScreenReaderAnnouncer(QWidget *window);

    void schedule();
    // Invoked by name: clang's analyzer takes the slot object that Qt's functor form of
    // invokeMethod hands over to Qt for a leak, and its finding lands in Qt's header.
    Q_INVOKABLE void deliver();

    QPointer<QWidget> window;
    QObject *status_anchor;
    QObject *notification_anchor;
    AnnouncementAccessible *notification = nullptr;
    QStringList pending;
    QString last;
    bool scheduled = false;
};
