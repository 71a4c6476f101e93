#pragma once

// Writing JSON the way every reply of the system is written: compact (no blank or line break
// between tokens), UTF-8 left as it is (only '"', '\\' and control characters are escaped),
// null for a non-finite real, and reals as the shortest decimal that reads back to the same
// value, in plain notation with at least one digit after the point (0.0, 12.0, 7.5) from
// 0.00001 up to 10^16, with an exponent outside that range (1e-7, 1e16).
//
// Two tree types serve the two key orders:
// - json::Value (nlohmann::json): object keys in ascending byte order, for objects assembled
//   key by key and for records placed inside a reply;
// - json::Ordered (nlohmann::ordered_json): keys in insertion order, for a record written as
//   the whole reply in its declaration order.
// Always write them with json::dump, never with their own dump(), whose number and error
// handling differ.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace json {

using Value = nlohmann::json;
using Ordered = nlohmann::ordered_json;

std::string dump(const Value& value);
std::string dump(const Ordered& value);
void dump_to(std::string& out, const Value& value);
void dump_to(std::string& out, const Ordered& value);

// A real as the writer shows it ("null" when not finite).
std::string format_real(double value);
void append_real(std::string& out, double value);

// A JSON string literal with its quotes, escaped as the writer escapes it.
void append_string(std::string& out, std::string_view text);
std::string quote(std::string_view text);

// Debug notation of a real (the form refusal texts use): plain with at least one digit after
// the point from 0.0001 up to 10^16, else an exponent ("2.0", "-0.0", "2.5", "1e20").
std::string format_real_debug(double value);

// Debug notation of a text: in double quotes, with a backslash before '"' and '\\', \n \r \t
// \0 for those characters and \u{hex} for other control and invisible characters; printable
// non-ASCII characters (accented letters) stay as they are.
std::string debug_string(std::string_view text);

}  // namespace json
