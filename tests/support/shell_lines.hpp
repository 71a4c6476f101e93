#pragma once

// The console lines of the process itself (target `korvane`): the opening lines, the banner,
// the signal and stop lines.

#include <string>
#include <vector>

namespace test_support {

inline constexpr const char* kSignalLine = "Signal d'arrêt reçu, fermeture en cours...";
inline constexpr const char* kStopLine = "Serveur arrêté proprement. À bientôt ! 🏐";

// The messages of the lines of target `korvane` in `out`, without the request lines.
std::vector<std::string> main_messages(const std::string& out);

}  // namespace test_support
