// The CSV export's writer on any grid: what it writes reads back, through a strict RFC 4180 reader
// written here, as exactly the grid's texts (a lone surrogate as U+FFFD), quoted only where a
// comma, a double quote, a CR or a LF requires it, every record ended by CR LF.

#include "export/csv_writer.h"

#include "base/safe_file_writer.h"
#include "base/utf8_text.h"

#include "scratch_file.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

using Records = QList<QStringList>;

[[noreturn]] void mismatch(const char *what, const QByteArray &written)
{
    std::fprintf(stderr, "MISMATCH: %s\n--- written\n%s\n", what, written.toPercentEncoding(" ,\"").constData());
    std::abort();
}

// The grid: the first byte gives the column count, the rest are UTF-16 units (any, lone
// surrogates too, as an edited cell can hold them) with U+FFFF ending each cell.
Records grid_from(const uint8_t *data, size_t size)
{
    const int columns = size > 0 ? data[0] % 6 + 1 : 1;
    QStringList cells{QString()};
    for (size_t i = 1; i + 1 < size; i += 2) {
        const char16_t unit = char16_t(data[i] | (data[i + 1] << 8));
        if (unit == 0xFFFF)
            cells.append(QString());
        else
            cells.last().append(QChar(unit));
    }
    Records records;
    for (qsizetype at = 0; at < cells.size(); at += columns) {
        QStringList record = cells.mid(at, columns);
        while (record.size() < columns)
            record.append(QString());
        records.append(record);
    }
    return records;
}

// What UTF-8 can carry of a text: every lone surrogate becomes U+FFFD.
QString as_written(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out.append(text[i]).append(text[i + 1]);
            ++i;
        } else if (text[i].isSurrogate()) {
            out.append(QChar::ReplacementCharacter);
        } else {
            out.append(text[i]);
        }
    }
    return out;
}

bool must_quote(const QString &field)
{
    return field.contains(u',') || field.contains(u'"') || field.contains(u'\r') || field.contains(u'\n');
}

// RFC 4180, strictly, with the export's own rules: any character in a field, CR LF after every
// record, quotes only where needed, and a lone empty field written as "".
Records read_strictly(const QByteArray &bytes)
{
    const QString text = utf8_text(bytes);
    if (text.toUtf8() != bytes)
        mismatch("not valid UTF-8", bytes);
    Records records;
    qsizetype at = 0;
    while (at < text.size()) {
        QStringList record;
        bool empty_quoted = false;
        for (;;) {
            QString field;
            bool quoted = false;
            if (text[at] == u'"') {
                quoted = true;
                for (++at;; ++at) {
                    if (at >= text.size())
                        mismatch("a quoted field does not end", bytes);
                    if (text[at] == u'"') {
                        if (at + 1 < text.size() && text[at + 1] == u'"')
                            ++at;
                        else
                            break;
                    }
                    field.append(text[at]);
                }
                ++at;
                empty_quoted = empty_quoted || field.isEmpty();
                if (!must_quote(field) && !field.isEmpty())
                    mismatch("a field is quoted without need", bytes);
            } else {
                while (at < text.size() && text[at] != u',' && text[at] != u'\r') {
                    if (text[at] == u'"' || text[at] == u'\n')
                        mismatch("a bare field holds a quote or a line feed", bytes);
                    field.append(text[at++]);
                }
            }
            record.append(field);
            if (at < text.size() && text[at] == u',') {
                ++at;
                continue;
            }
            if (at + 1 < text.size() && text[at] == u'\r' && text[at + 1] == u'\n') {
                at += 2;
                if (record.size() == 1 && field.isEmpty() && !quoted)
                    mismatch("an empty line, which reads as no field at all", bytes);
                if (empty_quoted && record.size() != 1)
                    mismatch("an empty field is quoted without need", bytes);
                break;
            }
            mismatch("a record does not end with CR LF", bytes);
        }
        records.append(record);
    }
    return records;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Records grid = grid_from(data, size);
    {
        SafeFileWriter file(scratch_file(QStringLiteral("out.csv")));
        CsvWriter csv(file);
        for (const QStringList &record : grid) {
            for (const QString &field : record)
                csv.add_field(field);
            csv.end_record();
        }
        csv.flush();
        file.commit();
    }
    QFile file(scratch_file(QStringLiteral("out.csv")));
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    const QByteArray written = file.readAll();
    const Records read = read_strictly(written);
    if (read.size() != grid.size())
        mismatch("a different number of records read back", written);
    for (qsizetype r = 0; r < grid.size(); ++r) {
        if (read[r].size() != grid[r].size())
            mismatch("a record reads back with a different number of fields", written);
        for (qsizetype c = 0; c < grid[r].size(); ++c)
            if (read[r][c] != as_written(grid[r][c]))
                mismatch("a field reads back changed", written);
    }
    return 0;
}
