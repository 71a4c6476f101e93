#include "db/unit_of_work.hpp"

#include <stdexcept>

namespace db {

namespace {

thread_local bool t_in_unit = false;

}  // namespace

detail::UnitScope::UnitScope() {
  if (t_in_unit) throw std::logic_error("unit of work opened inside another one on this thread");
  t_in_unit = true;
}

detail::UnitScope::~UnitScope() {
  t_in_unit = false;
}

bool in_unit_of_work() noexcept {
  return t_in_unit;
}

}  // namespace db
