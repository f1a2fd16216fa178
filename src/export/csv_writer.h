#pragma once

#include <QStringEncoder>
#include <QStringView>

#include <cstddef>
#include <memory>

class SafeFileWriter;

// Streams CSV records to a file: UTF-8 without a byte-order mark, comma-separated, CR LF after
// every record. A field is quoted only when it holds a comma, a double quote, a CR or a LF, with
// its inner double quotes doubled; line breaks inside it are written as they are. A record of
// exactly one empty field is written as "" so that it does not read back as no field at all.
//
// Records pass through a fixed buffer, so memory stays flat however much is written.
class CsvWriter
{
public:
    explicit CsvWriter(SafeFileWriter &file);

    void add_field(QStringView text);
    void end_record();
    // Hands everything buffered to the file; call before committing it.
    void flush();

private:
    void append_encoded(QStringView text);
    void append_raw(const char *bytes, std::size_t size);
    void make_room(std::size_t size);

    SafeFileWriter &file;
    QStringEncoder encoder;
    std::unique_ptr<char[]> buffer;
    std::size_t used = 0;
    int fields_in_record = 0;
    bool first_field_empty = false;
};
