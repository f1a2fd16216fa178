#pragma once

#include "profiles/connection_profile.h"
#include "support/modal_answerer.h"
#include "support/test_home.h"
#include "ui/brantock_window.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// The real main window, shown, built over a connections file that holds exactly the given
// profiles, with every message box it raises answered and recorded.
class WindowUnderTest
{
public:
    explicit WindowUnderTest(const QList<ConnectionProfile> &profiles);
    ~WindowUnderTest();

    BrantockWindow &window() { return *main_window; }
    ModalAnswerer &answerer() { return modal_answerer; }

    // Clicks the button with this objectName as a user would.
    void click(const QString &button_name);
    // Puts the text into the query editor and clicks Execute.
    void execute(const QString &statement);
    // Double-clicks the table list's cell that shows this name; false when no cell shows it.
    bool double_click_table(const QString &table_name);
    QStringList table_names() const;
    void select_profile(int index);

    // The boxes shown since the last call, one line each: "<icon> | <title> | <text>", with the
    // parent named when it is not the window. Clears the record.
    QStringList take_boxes();

    bool shows_connected(const QString &profile_name) const;
    bool shows_not_connected() const;

private:
    TestHome home;
    ModalAnswerer modal_answerer;
    std::unique_ptr<BrantockWindow> main_window;
};
