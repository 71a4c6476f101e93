#pragma once

#include <string_view>

namespace services::phase_finale {

// Log target of the final-phase services.
inline constexpr std::string_view kTarget = "korvane::services::phase_finale";

}  // namespace services::phase_finale
