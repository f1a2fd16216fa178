#pragma once

class QAbstractItemView;
class QAccessibleEvent;
class QObject;

// Works around what Qt 6.4's accessibility bridge gets wrong for a screen reader (Orca, through
// AT-SPI), for every window of the program. Installed once, before the first window is built;
// later calls do nothing.
//
// - A password field's text-change events carry the typed characters themselves, and the bridge
//   sends them to every AT-SPI client on the bus (Orca speaks each one). Here they go on with one
//   bullet per character instead, as GTK's password entry sends them.
// - A line edit sends its caret event before its focus event, so Orca takes the field as already
//   focused and says nothing when Tab reaches an empty one. The caret event of an empty field that
//   has just taken the focus waits until its focus event has gone out.
// - A grid sends its focus event after its current cell's, so Orca presents the grid and not the
//   cell; the grid's event goes on as one for the cell, and on arrival the cell is announced with
//   its column's name.
// - A non-editable combo box exposes its current entry nowhere Orca looks for a combo's value, so
//   the selected profile and the database type were never spoken; SelectorAccessible gives it,
//   and another entry chosen while the box has the focus is announced (ScreenReaderAnnouncer).
//
// The handler sits in front of the bridge through QAccessible::installUpdateHandler, the one hook
// Qt offers there, and hands each event on by calling updateAccessibility again without itself.
class ScreenReaderSupport
{
public:
    static void install();

private:
    static void handle(QAccessibleEvent *event);
    // Each step below returns whether it has already handed the event on (or held it back).
    static bool handle_focus(QAccessibleEvent *event);
    static bool forward_as_current_cell(QAccessibleEvent *event, QAbstractItemView *grid, bool arriving);
    static bool hold_empty_field_caret(QAccessibleEvent *event);
    // A password field's text changes go on with bullets in place of the characters.
    static bool forward_masked_text(QAccessibleEvent *event);
    static void announce_combo_entry(QObject *object);
    // Hands an event to the bridge as Qt would without a handler installed.
    static void forward(QAccessibleEvent *event);
};
