/*
 * Turns a stored enum column into the position of its text in an enum's texts array, and builds
 * the message for a text that names no variant. The header's ColumnDecoder passes each enum's
 * texts and casts the returned position to the enum.
 */
#include "models/enum_text.hpp"

#include "json/writer.hpp"

namespace models::detail {

std::string invalid_enum_value(std::string_view stored, std::string_view short_name) {
  return "invalid value " + json::debug_string(stored) + " for enum " + std::string(short_name);
}

std::size_t decode_enum_column(const sql::ColumnValue& value, std::string_view type_path,
                               std::string_view short_name, const std::string_view* texts,
                               std::size_t count) {
  std::string_view stored;
  switch (value.storage_class()) {
    case sql::StorageClass::Null:
      break;  // read as the empty text, which names no variant
    case sql::StorageClass::Text:
      stored = value.as_utf8();
      break;
    default:
      throw sql::DecodeError(sql::mismatch_text(type_path, "TEXT", value.storage_class()));
  }
  // The first exact, case-sensitive match wins, searching all count entries in array order.
  for (std::size_t i = 0; i < count; ++i) {
    if (texts[i] == stored) return i;
  }
  throw sql::DecodeError(invalid_enum_value(stored, short_name));
}

}  // namespace models::detail
