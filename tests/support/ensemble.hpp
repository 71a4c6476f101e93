#pragma once

// Requests released together: n threads, each ready (connected when asked), wait for all the
// others and then send, so that the server gets them at once.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <latch>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "support/http_client.hpp"

namespace test_support {

// Runs `requete(i)` for i in [0, n) on n threads released together; the results by i. An
// exception on one thread is thrown again here once every thread is done.
template <class F>
auto ensemble(int n, F requete) -> std::vector<std::invoke_result_t<F&, int>> {
  std::vector<std::invoke_result_t<F&, int>> resultats(static_cast<std::size_t>(n));
  std::vector<std::exception_ptr> erreurs(static_cast<std::size_t>(n));
  std::latch depart(n);
  {
    std::vector<std::jthread> fils;
    for (int i = 0; i < n; ++i) {
      fils.emplace_back([&, i] {
        depart.arrive_and_wait();
        try {
          resultats[static_cast<std::size_t>(i)] = requete(i);
        } catch (...) {
          erreurs[static_cast<std::size_t>(i)] = std::current_exception();
        }
      });
    }
  }
  for (const auto& e : erreurs) {
    if (e) std::rethrow_exception(e);
  }
  return resultats;
}

// One request of a set sent together; a body goes with Content-Type: application/json.
struct Requete {
  std::string methode;
  std::string cible;
  std::string corps;
};

// Each request on its own thread and connection, every connection opened before any request
// leaves; the answers in request order (status 0 when the connection failed).
std::vector<HttpResponse> ensemble(std::uint16_t port, const std::vector<Requete>& requetes);

}  // namespace test_support
