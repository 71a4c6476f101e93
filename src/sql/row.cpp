/*
 * Implements the readers behind sql::Row. ColumnValue asks SQLite about the statement's current
 * row at one position, and the ColumnDecoder specialisations turn that value into primitive types
 * strictly by its storage class, throwing DecodeError on a mismatch. The free functions format the
 * access layer's error texts. Row maps column names to positions: column_names_of decides once per
 * statement whether any name repeats, and that choice selects either a full search or a rotating
 * one.
 */
#include "sql/row.hpp"

#include <sqlite3.h>

#include <climits>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "text/utf8.hpp"

namespace sql {

namespace {

// Marked noreturn so that each decoder's default case may end without a return statement.
[[noreturn]] void mismatch(std::string_view type_path, std::string_view sql_type,
                           StorageClass stored) {
  throw DecodeError(mismatch_text(type_path, sql_type, stored));
}

}  // namespace

std::string_view storage_class_name(StorageClass storage) noexcept {
  switch (storage) {
    case StorageClass::Integer:
      return "INTEGER";
    case StorageClass::Real:
      return "REAL";
    case StorageClass::Text:
      return "TEXT";
    case StorageClass::Blob:
      return "BLOB";
    case StorageClass::Null:
      return "NULL";
  }
  // Reached only for a value outside the enumerators.
  return "NULL";
}

StorageClass ColumnValue::storage_class() const noexcept {
  // SQLITE_NULL, and any code not listed, map to Null.
  switch (sqlite3_column_type(stmt_, index_)) {
    case SQLITE_INTEGER:
      return StorageClass::Integer;
    case SQLITE_FLOAT:
      return StorageClass::Real;
    case SQLITE_TEXT:
      return StorageClass::Text;
    case SQLITE_BLOB:
      return StorageClass::Blob;
    default:
      return StorageClass::Null;
  }
}

std::int64_t ColumnValue::as_int64() const noexcept {
  return sqlite3_column_int64(stmt_, index_);
}

double ColumnValue::as_double() const noexcept {
  return sqlite3_column_double(stmt_, index_);
}

std::string_view ColumnValue::as_bytes() const noexcept {
  // The text is fetched before its size, so the byte count describes the value in the form just
  // returned. A NULL value gives a null pointer and so an empty view.
  const auto* data = sqlite3_column_text(stmt_, index_);
  const int size = sqlite3_column_bytes(stmt_, index_);
  if (data == nullptr) return {};
  return {reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)};
}

std::string_view ColumnValue::as_utf8() const {
  const std::string_view bytes = as_bytes();
  // The bytes are checked in full on every call; nothing is cached.
  if (auto fault = text::find_utf8_fault(bytes)) throw DecodeError(fault->message());
  return bytes;
}

std::string mismatch_text(std::string_view type_path, std::string_view sql_type,
                          StorageClass stored) {
  return fmt::format(
      "mismatched types; type `{}` (as SQL type `{}`) is not compatible with SQL type `{}`",
      type_path, sql_type, storage_class_name(stored));
}

Error column_not_found(std::string_view name) {
  return Error(fmt::format("no column found for name: {}", name));
}

Error column_decode_error(std::string_view column, std::string_view decoder_text) {
  // The column name goes through json::debug_string, so it appears quoted, unlike the position in
  // column_decode_error_at.
  return Error(fmt::format("error occurred while decoding column {}: {}",
                           json::debug_string(column), decoder_text));
}

Error column_decode_error_at(int index, std::string_view decoder_text) {
  return Error(fmt::format("error occurred while decoding column {}: {}", index, decoder_text));
}

Error value_decode_error(std::string_view decoder_text) {
  return Error(fmt::format("error occurred while decoding: {}", decoder_text));
}

Error row_not_found() {
  return Error("no rows returned by a query that expected to return at least one row");
}

std::int64_t ColumnDecoder<std::int64_t>::decode(const ColumnValue& value) {
  switch (value.storage_class()) {
    case StorageClass::Null:
      // NULL reaches here only for a non-optional field and becomes zero. The same holds for the
      // other decoders: 0.0, false or an empty string.
      return 0;
    case StorageClass::Integer:
      return value.as_int64();
    default:
      mismatch("i64", "INTEGER", value.storage_class());
  }
}

std::int32_t ColumnDecoder<std::int32_t>::decode(const ColumnValue& value) {
  switch (value.storage_class()) {
    case StorageClass::Null:
      return 0;
    case StorageClass::Integer: {
      // A stored integer beyond 32 bits is refused rather than silently cut.
      const std::int64_t v = value.as_int64();
      // For example, a stored 2147483648 is one past INT32_MAX and throws instead of wrapping to a
      // negative value.
      if (v < INT32_MIN || v > INT32_MAX) {
        throw DecodeError(fmt::format("integer {} out of range for i32", v));
      }
      return static_cast<std::int32_t>(v);
    }
    default:
      mismatch("i32", "INTEGER", value.storage_class());
  }
}

double ColumnDecoder<double>::decode(const ColumnValue& value) {
  switch (value.storage_class()) {
    case StorageClass::Null:
      return 0.0;
    case StorageClass::Real:
      // Only REAL is accepted: a value stored as INTEGER, such as 3, fails with a mismatch rather
      // than being widened.
      return value.as_double();
    default:
      mismatch("f64", "REAL", value.storage_class());
  }
}

bool ColumnDecoder<bool>::decode(const ColumnValue& value) {
  switch (value.storage_class()) {
    case StorageClass::Null:
      return false;
    case StorageClass::Integer:
      // Any nonzero integer is true, so a stored 2 decodes as true.
      return value.as_int64() != 0;
    default:
      mismatch("bool", "BOOLEAN", value.storage_class());
  }
}

std::string ColumnDecoder<std::string>::decode(const ColumnValue& value) {
  switch (value.storage_class()) {
    case StorageClass::Null:
      return {};
    case StorageClass::Text:
      // Copied, because the view from as_utf8 is valid only until the statement steps again.
      return std::string(value.as_utf8());
    default:
      mismatch("String", "TEXT", value.storage_class());
  }
}

int Row::column_count() const noexcept {
  return sqlite3_column_count(stmt_);
}

ColumnNames column_names_of(sqlite3_stmt* stmt) noexcept {
  const int count = sqlite3_column_count(stmt);
  // Each name is compared with every earlier one, and the scan stops at the first repeat. A null
  // name never matches.
  for (int i = 1; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    for (int j = 0; j < i && name != nullptr; ++j) {
      const char* before = sqlite3_column_name(stmt, j);
      if (before != nullptr && std::strcmp(name, before) == 0) return ColumnNames::Repeated;
    }
  }
  return ColumnNames::Distinct;
}

std::optional<int> Row::find_column(std::string_view name) const {
  const int count = sqlite3_column_count(stmt_);
  const auto named = [&](int i) {
    const char* column = sqlite3_column_name(stmt_, i);
    // Compared exactly and case-sensitively with the name SQLite reports, which is the AS alias
    // when there is one.
    return column != nullptr && name == column;
  };
  if (names_ == ColumnNames::Repeated) {
    // Some name is met twice: searched whole, so that such a name is never read as one of its
    // columns.
    std::optional<int> found;
    // A name held by only one column is still found, even when other names repeat.
    for (int i = 0; i < count; ++i) {
      if (!named(i)) continue;
      if (found) {
        throw std::logic_error(fmt::format("two columns of the result are named {}", name));
      }
      found = i;
    }
    return found;
  }
  // Readers mostly ask for the columns in the query's order: the search starts after the
  // column found last, and goes round once; the names being distinct, the first met is the one.
  for (int n = 0; n < count; ++n) {
    // For example, with columns a, b, c, finding b sets next_ to 2, so a request for c checks
    // position 2 first. next_ may equal count, and the modulo wraps it to 0. With no columns the
    // loop never runs, so there is no division by zero.
    const int i = (next_ + n) % count;
    if (named(i)) {
      next_ = i + 1;
      return i;
    }
  }
  return std::nullopt;
}

int Row::column_index(std::string_view name) const {
  if (auto index = find_column(name)) return *index;
  throw column_not_found(name);
}

}  // namespace sql
