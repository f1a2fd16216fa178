#include "profiles/connections_json.h"

#include "base/real_number_text.h"
#include "profiles/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

bool is_json_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Picks the narrowest faithful form: int64 for negative integers, uint64 for other integers,
// double for texts with a fraction or exponent. 18446744073709551615 still becomes a uint64; one
// more overflows and is kept as text, since a double would round its digits.
Json number_value(const std::string &text)
{
    const char *const first = text.data();
    const char *const last = first + text.size();
    if (text.find_first_of(".eE") == std::string::npos) {
        if (text.front() == '-') {
            std::int64_t value = 0;
            if (const auto r = std::from_chars(first, last, value); r.ec == std::errc() && r.ptr == last)
                return value;
        } else {
            std::uint64_t value = 0;
            if (const auto r = std::from_chars(first, last, value); r.ec == std::errc() && r.ptr == last)
                return value;
        }
        return ConnectionsJson::number_text(text);
    }
    // from_chars, unlike strtod, ignores the locale Qt sets (a decimal comma would cut "1.5").
    double value = 0;
    if (const auto r = std::from_chars(first, last, value); r.ec == std::errc() && r.ptr == last)
        return value;
    return ConnectionsJson::number_text(text);
}

// Builds the tree from the reader's events. Refusing to open a container beyond MAX_DEPTH bounds
// the reader's recursion and every recursion that follows (copies, comparisons, writing).
// Its implicit constructor only makes a null Json, which allocates nothing; the check sees
// nlohmann's noexcept null constructor hand on to the one for any type, which may allocate.
class TreeBuilder // NOLINT(bugprone-exception-escape): constructing a null value cannot throw
{
public:
    Json take_root() { return std::move(root); }

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    // The tree is built from the number's text, not from what a double makes of it.
    bool number(std::string_view text) { return put(number_value(std::string(text))); }
    bool string(Json::string_t &value) { return put(std::move(value)); }
    // Members go into room for a usual profile's, and the room is cut to size when the object
    // ends. Growing one member at a time would copy every member already there, values and all,
    // at each step: the library's member pairs cannot be moved without a chance of throwing.
    bool start_object(std::size_t)
    {
        Json object = Json::object();
        object.get_ref<Json::object_t &>().reserve(MEMBERS_RESERVED);
        return open(std::move(object));
    }
    bool key(Json::string_t &value)
    {
        pending_key = std::move(value);
        return true;
    }
    bool end_object()
    {
        auto &members = open_containers.back()->get_ref<Json::object_t &>();
        if (members.capacity() > members.size() + 1) {
            // Built anew from its members, each value moved and only the short key copied; shrinking
            // in place would copy the values.
            Json::object_t exact(std::make_move_iterator(members.begin()), std::make_move_iterator(members.end()));
            members.swap(exact);
        }
        return close();
    }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

private:
    static constexpr std::size_t MEMBERS_RESERVED = 8;

    Json *place(Json value)
    {
        if (open_containers.empty()) {
            root = std::move(value);
            return &root;
        }
        Json &parent = *open_containers.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // A repeated key keeps its first position and takes the last value, as the library's
        // own reader does.
        auto &members = parent.get_ref<Json::object_t &>();
        const auto found = members.find(pending_key);
        if (found != members.end()) {
            found->second = std::move(value);
            return &found->second;
        }
        members.emplace_back(std::move(pending_key), std::move(value));
        return &members.back().second;
    }
    bool put(Json value)
    {
        place(std::move(value));
        return true;
    }
    bool open(Json container)
    {
        if (open_containers.size() >= static_cast<std::size_t>(ConnectionsJson::MAX_DEPTH))
            return false;
        // Pointers stay valid: a parent gains no further element while its child is open.
        open_containers.push_back(place(std::move(container)));
        return true;
    }
    bool close()
    {
        open_containers.pop_back();
        return true;
    }

    Json root;
    std::vector<Json *> open_containers;
    std::string pending_key;
};

std::string quoted(const std::string &text)
{
    // Texts that are not valid UTF-8 cannot come from QString, but replace rather than throw.
    return Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
}

// The caller has already placed the cursor, so indent is used just for the lines that follow:
// members go two spaces deeper and the closing bracket returns to indent. An object inside a
// top-level array thus has its brace at column 2 and its keys at 4.
void write_value(std::string &out, const Json &value, int indent)
{
    const auto line_start = [&](int width) {
        out += '\n';
        out.append(static_cast<std::size_t>(width), ' ');
    };
    switch (value.type()) {
    case Json::value_t::object:
    case Json::value_t::array: {
        const bool object = value.is_object();
        if (value.empty()) {
            out += object ? "{}" : "[]";
            return;
        }
        out += object ? '{' : '[';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            line_start(indent + 2);
            if (object) {
                out += quoted(it.key());
                out += ": ";
            }
            write_value(out, *it, indent + 2);
        }
        line_start(indent);
        out += object ? '}' : ']';
        return;
    }
    // The bytes are a number's own digits and go out unquoted, so the next read meets the same
    // text again.
    case Json::value_t::binary: {
        const Json::binary_t &text = value.get_binary();
        out.append(text.begin(), text.end());
        return;
    }
    case Json::value_t::number_float: {
        const double number = value.get<double>();
        // JSON has no notation for infinity or NaN, so these become null.
        out += std::isfinite(number) ? real_number_text(number).toStdString() : std::string("null");
        return;
    }
    default:
        // Strings, integers, booleans and null arrive here; the true argument escapes everything
        // outside ASCII.
        out += value.dump(-1, ' ', true, Json::error_handler_t::replace);
        return;
    }
}

} // namespace

std::optional<nlohmann::ordered_json> ConnectionsJson::read(const QByteArray &text)
{
    if (std::all_of(text.cbegin(), text.cend(), is_json_space))
        return Json::array();
    TreeBuilder builder;
    JsonReader<TreeBuilder> reader(text.constData(), text.constData() + text.size(), builder);
    if (!reader.read())
        return std::nullopt;
    return builder.take_root();
}

QByteArray ConnectionsJson::write(const nlohmann::ordered_json &value)
{
    std::string out;
    write_value(out, value, 0);
    return QByteArray::fromStdString(out);
}

nlohmann::ordered_json ConnectionsJson::number_text(const std::string &text)
{
    // Since the writer copies these bytes out as they are, the text has to be a valid JSON number
    // or the written document would be broken.
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()));
}
