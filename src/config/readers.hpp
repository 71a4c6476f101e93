#pragma once

#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "config/value.hpp"

namespace config::readers {

// Each reader turns the whole text of a file into its root table, every value carrying
// `origin`. Text that does not parse throws ParseError with the reader's own message.
Value read_toml(std::string_view text, const std::string& origin);
Value read_json(std::string_view text, const std::string& origin);
Value read_yaml(std::string_view text, const std::string& origin);
Value read_ini(std::string_view text, const std::string& origin);

// The variables named TOURNOI__SECTION__KEY (any letter case) as one table, their values
// typed as booleans, integers, floating-point numbers or text.
Value read_environment(const Environment& env);

}  // namespace config::readers
