#include "export/csv_writer.h"

#include "base/safe_file_writer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t BUFFER_SIZE = std::size_t(64) * 1024;
// UTF-16 units encoded per step; UTF-8 needs at most three bytes for each, so a step always fits
// an empty buffer.
constexpr qsizetype ENCODE_STEP = qsizetype(BUFFER_SIZE / 4);

bool needs_quotes(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar unit) {
        const char16_t code = unit.unicode();
        return code == u',' || code == u'"' || code == u'\r' || code == u'\n';
    });
}

} // namespace

CsvWriter::CsvWriter(SafeFileWriter &file)
    // Stateless: each piece stands alone, so a lone surrogate becomes U+FFFD on the spot
    // instead of swallowing the quote or separator written after it.
    : file(file),
      encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless),
      buffer(std::make_unique<char[]>(BUFFER_SIZE))
{}

void CsvWriter::add_field(QStringView text)
{
    if (fields_in_record > 0)
        append_raw(",", 1);
    else
        first_field_empty = text.isEmpty();
    ++fields_in_record;

    if (!needs_quotes(text)) {
        append_encoded(text);
        return;
    }
    append_raw("\"", 1);
    qsizetype start = 0;
    for (qsizetype quote = text.indexOf(u'"'); quote >= 0; quote = text.indexOf(u'"', start)) {
        // The quote itself is written by the encoded piece; the doubling one follows it.
        append_encoded(text.sliced(start, quote + 1 - start));
        append_raw("\"", 1);
        start = quote + 1;
    }
    append_encoded(text.sliced(start));
    append_raw("\"", 1);
}

void CsvWriter::end_record()
{
    if (fields_in_record == 1 && first_field_empty)
        append_raw("\"\"", 2);
    append_raw("\r\n", 2);
    fields_in_record = 0;
}

void CsvWriter::flush()
{
    file.write(buffer.get(), used);
    used = 0;
}

void CsvWriter::append_encoded(QStringView text)
{
    while (!text.isEmpty()) {
        qsizetype step = std::min(text.size(), ENCODE_STEP);
        // Never split a surrogate pair between two steps.
        if (step < text.size() && text[step - 1].isHighSurrogate())
            --step;
        const QStringView piece = text.first(step);
        make_room(std::size_t(encoder.requiredSpace(piece.size())));
        char *const start = buffer.get() + used;
        used += std::size_t(encoder.appendToBuffer(start, piece) - start);
        text = text.sliced(step);
    }
}

void CsvWriter::append_raw(const char *bytes, std::size_t size)
{
    make_room(size);
    std::memcpy(buffer.get() + used, bytes, size);
    used += size;
}

void CsvWriter::make_room(std::size_t size)
{
    if (used + size > BUFFER_SIZE)
        flush();
}
