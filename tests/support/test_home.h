#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Points HOME at a fresh temporary folder for the life of the object, so a test never reads or
// writes the real user's connections file.
class TestHome
{
public:
    TestHome();
    ~TestHome();

    QString path() const { return dir.path(); }
    // Points HOME here again (after another TestHome took it), as a second user folder would.
    void activate() const;
    QString connections_file() const;
    // Writes the connections file with exactly these bytes.
    void write_connections(const QByteArray &content) const;
    QByteArray read_connections() const;

private:
    QTemporaryDir dir;
    QByteArray previous_home;
};

// The text of a connections file of SQLite profiles with these names, in this order, and no
// file. The names go in as they are, unescaped: they are the tests' own plain ones.
QByteArray sqlite_profiles_json(const QStringList &names);
