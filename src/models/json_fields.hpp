#pragma once

// Helpers of the record writers: one writer per record inserts its fields in declaration
// order; into a json::Value the keys come out byte-sorted, into a json::Ordered in that order.

#include <optional>

#include "json/writer.hpp"

namespace models::detail {

template <class J, class T>
J nullable(const std::optional<T>& value) {
  if (!value) return J(nullptr);
  return J(*value);
}

}  // namespace models::detail
