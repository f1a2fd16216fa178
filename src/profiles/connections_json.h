#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// The JSON text of the connections file, read and written so that what the program does not use
// comes back as it was: every integer exact whatever its size, real numbers in the program's one
// real-number text, and a number no double can hold (1e400) exactly as the file wrote it.
//
// A number the tree cannot hold as an integer or a finite double is kept as its text, in a
// binary value: JSON text never produces binary values, so the marker cannot be confused with
// anything the file held.
class ConnectionsJson
{
public:
    // Deeper nesting than this is not something a person writes; such a file is unreadable
    // rather than a stack overflow or a save of hundreds of megabytes.
    static constexpr int MAX_DEPTH = 512;

    // The parsed value, or nullopt when the text is not one valid JSON text in UTF-8 or nests
    // deeper than MAX_DEPTH. Blank text (JSON white space only) is an empty array: it holds
    // nothing that could be lost.
    static std::optional<nlohmann::ordered_json> read(const QByteArray &text);
    // Two-space layout, ASCII only, members in their order (the layout of dump(2, ' ', true)),
    // with numbers written as described above.
    static QByteArray write(const nlohmann::ordered_json &value);

    static nlohmann::ordered_json number_text(const std::string &text);
};
