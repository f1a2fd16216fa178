#pragma once

#include <QString>

// The text of a real number wherever the program shows or writes one (grid cells, and real
// numbers that the connections file carries): the shortest text that reads back as the same
// value, in plain decimal with ".0" on whole numbers while 1e-4 <= |x| < 1e16, in exponent form
// outside that range ("1e+16", "1e-05"). That is how people read numbers and what the common
// JSON writers put in files.
QString real_number_text(double value);
QString real_number_text(float value);
