#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

class BrantockWindow;
class ModalAnswerer;

// What the benchmarks share: their children report figures as "RESULT key value" lines on
// standard output, which the parent collects.

// A field of /proc/self/status ("VmRSS", "VmHWM") in kilobytes, or -1.
long proc_status_kib(const char *field);

// Prints one figure of a child for the parent to collect.
void report(const char *key, double value);

using Results = QMap<QString, double>;

// Runs this benchmark's own program again as a child with "--child" and these arguments, and
// collects the figures it reports; false (and a line on standard error) when it fails.
bool run_scenario(const QStringList &arguments, Results &results);

// The window built over the connections file in HOME, connected to the profile at `index`; null
// (and a line on standard error) when the connect fails.
std::unique_ptr<BrantockWindow> connected_window(int index, ModalAnswerer &answerer);
