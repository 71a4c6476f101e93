#include "support/ensemble.hpp"

#include <memory>
#include <optional>

namespace test_support {

// Connects one HttpClient per request before any thread starts, keeping the error text of failed
// connections, then sends all the requests together through the template ensemble.
std::vector<HttpResponse> ensemble(std::uint16_t port, const std::vector<Requete>& requetes) {
  std::vector<std::unique_ptr<HttpClient>> clients(requetes.size());
  std::vector<std::optional<std::string>> refus(requetes.size());
  for (std::size_t i = 0; i < requetes.size(); ++i) {
    try {
      clients[i] = std::make_unique<HttpClient>(port);
    } catch (const std::exception& e) {
      refus[i] = e.what();
    }
  }
  return ensemble(static_cast<int>(requetes.size()), [&](int n) {
    const auto i = static_cast<std::size_t>(n);
    HttpResponse r;
    // A failed connection or request becomes a status-0 answer whose body is the exception text,
    // so one failure does not throw out of the whole set.
    if (refus[i]) {
      r.body = *refus[i];
      return r;
    }
    const Requete& q = requetes[i];
    Headers entetes;
    if (!q.corps.empty()) entetes.emplace_back("Content-Type", "application/json");
    try {
      r = clients[i]->request(q.methode, q.cible, entetes, q.corps);
    } catch (const std::exception& e) {
      r.body = e.what();
    }
    return r;
  });
}

}  // namespace test_support
