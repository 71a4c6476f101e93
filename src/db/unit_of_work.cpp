#include "db/unit_of_work.hpp"

#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "logging/logging.hpp"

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

void detail::announcement_failed(std::string_view what) noexcept {
  try {
    KV_ERROR("korvane::db",
             fmt::format("Annonce impossible après validation de la modification : {}", what));
  } catch (...) {
    // Nothing more can be said: the change is stored all the same.
  }
}

OrderedHandOff& detail::announcements() noexcept {
  // Never destroyed: a request thread may still announce while the process exits.
  static OrderedHandOff* const order = new OrderedHandOff;
  return *order;
}

bool in_unit_of_work() noexcept {
  return t_in_unit;
}

}  // namespace db
