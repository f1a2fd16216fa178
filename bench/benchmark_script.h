#pragma once

#include <QRandomGenerator>
#include <QString>

// The SQL that the editor and highlighter benchmarks type, load and paste, the same in both so
// their figures speak of the same text.

// One line shaped like a real dump: inserts with quoted text, queries with joins, DDL and comment
// lines, about 80 characters a line.
QString benchmark_sql_line(QRandomGenerator &random);

// `line_count` such lines, from a fixed seed, so every run and every benchmark gets the same text.
QString benchmark_sql_script(int line_count);
