#pragma once

// The load itself: referees entering and correcting the scores of the running round, each on
// its own keep-alive connection and without pause, while readers ask for the standings. The
// referee whose entry closes a round opens the next one, as the organiser would. The clients
// are coroutines on a few threads, so that the driver takes little of the machine it measures;
// by default none of them pauses between requests (the most the server can be asked).
//
// How a referee picks: the round's pending matches are handed out one by one at a pace that
// spreads the tournament's rounds over the run (a round lasts duration / rounds), and every
// other request corrects a match that already has a score, chosen at random, so that entries,
// corrections of the same match by several referees at once, automatic closes and the 422 of
// corrections that arrive after a close all happen in one run.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "support/api.hpp"
#include "support/verifications.hpp"

namespace bench::arbitres {

struct OptionsCharge {
  int arbitres = 64;
  int lecteurs = 8;
  std::chrono::milliseconds duree{20000};
  // A request left without an answer this long is taken for a stalled server.
  std::chrono::seconds blocage{30};
  unsigned graine = 1;
  unsigned threads_clients = 2;
  // Mean think time of each client between two requests (drawn between 0 and twice this);
  // zero: none, every client sends its next request as soon as it has an answer.
  std::chrono::milliseconds pause{0};
};

enum class Genre : std::uint8_t { Score, Classement, Organisation };

struct Mesure {
  Genre genre;
  unsigned status;  // 0: the connection broke
  std::uint32_t micros;
};

struct Bilan {
  std::vector<Mesure> mesures;
  std::vector<test_support::EnvoiScore> saisies;
  std::size_t premieres = 0;    // entries answered 200 with est_correction false
  std::size_t corrections = 0;  // entries answered 200 with est_correction true
  std::size_t rondes_cloturees = 0;
  std::size_t rondes_ouvertes = 0;
  std::size_t evenements_attendus = 0;  // changes answered with success: one event each
  std::chrono::duration<double> duree{};
  bool bloque = false;  // no answer for OptionsCharge::blocage: the server was killed
};

// Runs the load on a running tournament whose first round is started. `tuer` is called
// (once) when the server stops answering, so that the blocked requests end.
Bilan charger(std::uint16_t port, const test_support::TournoiLance& tournoi,
              const OptionsCharge& options, const std::function<void()>& tuer);

}  // namespace bench::arbitres
