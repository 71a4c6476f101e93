#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace config {

// One configuration value as a source gives it, before it is read into the sections.
// Table keys are always stored in lower case, so every source is case-insensitive.
struct Value {
  struct None {};
  using Table = std::map<std::string, Value, std::less<>>;
  using List = std::vector<Value>;
  using Kind =
      std::variant<None, bool, std::int64_t, std::uint64_t, double, std::string, Table, List>;

  Kind kind;
  // Where the value came from ("config.toml", "the environment"); defaults have none.
  std::optional<std::string> origin;
  // The text exactly as written, for environment values: a text field keeps it even when
  // the value was typed as a number or a boolean.
  std::optional<std::string> raw;

  Value() = default;
  explicit Value(Kind k) : kind(std::move(k)) {}
  Value(Kind k, std::string from) : kind(std::move(k)), origin(std::move(from)) {}

  bool is_table() const { return std::holds_alternative<Table>(kind); }
  Table& table() { return std::get<Table>(kind); }
  const Table& table() const { return std::get<Table>(kind); }
};

// Lays `over` onto `base`: tables merge entry by entry at every depth, any other value
// replaces what stood at its key.
void merge_into(Value& base, Value over);

// Sets `value` in `table` under `key` (put in lower case), merging as merge_into does.
void set_entry(Value::Table& table, std::string_view key, Value value);

// Shortest decimal form that reads back as `number`, never with an exponent.
std::string plain_decimal(double number);

// Thrown by a file reader when its text does not parse; the loader appends the file name.
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Deepest nesting a file may have; deeper documents are refused rather than risking the stack.
inline constexpr int kMaxDepth = 128;

}  // namespace config
