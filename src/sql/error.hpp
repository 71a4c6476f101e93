#pragma once

#include <stdexcept>
#include <string>

namespace sql {

// A failure of the SQL access layer. what() is the layer's display text
// ("error returned from database: (code: 2067) UNIQUE constraint failed: ...").
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text, int extended_code = 0)
      : std::runtime_error(text), extended_code_(extended_code) {}

  // SQLite's extended result code when SQLite reported the failure, else 0.
  int extended_code() const noexcept { return extended_code_; }

 private:
  int extended_code_;
};

}  // namespace sql
