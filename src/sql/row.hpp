#pragma once

// Decoding of one result row by column name.
//
// Readers look columns up by name (the position in the query does not matter), and each
// value is decoded strictly by its SQLite storage class. Failures are sql::Error with the
// access layer's texts:
//   "no column found for name: x"
//   "error occurred while decoding column \"x\": <decoder text>"
// where the decoder text is a type mismatch naming the field's type path, its SQL type and
// the stored storage class, or the text of a value decoder (date-times, status enums).

#include <cassert>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "sql/error.hpp"

struct sqlite3_stmt;

namespace sql {

// The storage class of one stored value, named as SQLite names its types.
enum class StorageClass : std::uint8_t { Integer, Real, Text, Blob, Null };

std::string_view storage_class_name(StorageClass storage) noexcept;

// The failure of one value decoder; Row turns it into the column-decoding sql::Error.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One stored value, borrowed from the statement for the time of a decoding.
class ColumnValue {
 public:
  ColumnValue(sqlite3_stmt* stmt, int index) : stmt_(stmt), index_(index) {}

  StorageClass storage_class() const noexcept;
  bool is_null() const noexcept { return storage_class() == StorageClass::Null; }
  std::int64_t as_int64() const noexcept;
  double as_double() const noexcept;
  // The raw bytes of a TEXT (or BLOB) value, not checked for UTF-8.
  std::string_view as_bytes() const noexcept;
  // The value as UTF-8 text; throws DecodeError with the UTF-8 error's text when it is not.
  std::string_view as_utf8() const;

 private:
  sqlite3_stmt* stmt_;
  int index_;
};

// "mismatched types; type `i64` (as SQL type `INTEGER`) is not compatible with SQL type
// `TEXT`"
std::string mismatch_text(std::string_view type_path, std::string_view sql_type,
                          StorageClass stored);

// Texts of the access layer for failures outside a column decoding.
Error column_not_found(std::string_view name);
Error column_decode_error(std::string_view column, std::string_view decoder_text);
Error column_decode_error_at(int index, std::string_view decoder_text);
Error value_decode_error(std::string_view decoder_text);
Error row_not_found();

// How a column value becomes a T. Specialised here for the primitive types and by the
// models for date-times and status enums. decode() throws DecodeError; a NULL reaches
// decode() only for non-optional fields (std::optional handles NULL itself).
template <class T, class Enable = void>
struct ColumnDecoder;

template <>
struct ColumnDecoder<std::int64_t> {
  static std::int64_t decode(const ColumnValue& value);
};
template <>
struct ColumnDecoder<std::int32_t> {
  static std::int32_t decode(const ColumnValue& value);
};
template <>
struct ColumnDecoder<double> {
  static double decode(const ColumnValue& value);
};
template <>
struct ColumnDecoder<bool> {
  static bool decode(const ColumnValue& value);
};
template <>
struct ColumnDecoder<std::string> {
  static std::string decode(const ColumnValue& value);
};
template <class T>
struct ColumnDecoder<std::optional<T>> {
  static std::optional<T> decode(const ColumnValue& value) {
    if (value.is_null()) return std::nullopt;
    return ColumnDecoder<T>::decode(value);
  }
};

// Whether the columns of a statement's result have distinct names. Learnt once per prepared
// statement (Unchecked until then), so that rows need not look again (the schema does not
// change once migrated).
enum class ColumnNames : std::uint8_t { Unchecked, Distinct, Repeated };

// Distinct or Repeated.
ColumnNames column_names_of(sqlite3_stmt* stmt) noexcept;

// A result row: the statement positioned on a row (not owned). Valid until the statement
// steps again.
class Row {
 public:
  // `names`: what column_names_of says of the statement, Distinct or Repeated.
  explicit Row(sqlite3_stmt* stmt, ColumnNames names) : stmt_(stmt), names_(names) {
    assert(names != ColumnNames::Unchecked);
  }

  int column_count() const noexcept;
  // The position of the column of that name, or nothing. A name that two columns of the result
  // share names neither: std::logic_error, as the query that reads it that way is wrong.
  std::optional<int> find_column(std::string_view name) const;
  // The position of the column of that name; throws "no column found for name: x".
  int column_index(std::string_view name) const;
  ColumnValue value(int index) const { return ColumnValue(stmt_, index); }

  // Decodes the named column as T (std::int64_t, std::int32_t, double, bool, std::string,
  // std::optional of those, or any type with a ColumnDecoder).
  template <class T>
  T get(std::string_view column) const {
    const int index = column_index(column);
    try {
      return ColumnDecoder<T>::decode(value(index));
    } catch (const DecodeError& e) {
      throw column_decode_error(column, e.what());
    }
  }

  // Decodes the column at that position (scalar queries); a failure names the position.
  template <class T>
  T get_at(int index) const {
    try {
      return ColumnDecoder<T>::decode(value(index));
    } catch (const DecodeError& e) {
      throw column_decode_error_at(index, e.what());
    }
  }

  sqlite3_stmt* statement() const noexcept { return stmt_; }

 private:
  sqlite3_stmt* stmt_;
  ColumnNames names_;
  mutable int next_ = 0;  // where the next search by name starts
};

}  // namespace sql
