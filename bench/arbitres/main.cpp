// Many referees at once against a real server: bench_arbitres starts build/korvane in a
// temporary directory, runs a tournament of 64 teams, lets 64 referees enter and correct
// scores for 20 seconds while readers ask for the standings and one WebSocket client follows
// the events, prints throughput and latency, then checks that nothing was lost or counted
// twice. Exit status 1 on any violation, 2 on a usage error.
//
//   bench_arbitres [--arbitres 64] [--lecteurs 8] [--duree 20] [--equipes 64] [--terrains 8]
//                  [--pause 0] [--threads 0] [--clients 2] [--graine 1] [--korvane path/to/korvane]
//                  [--env NAME=value]...
//                  [--journaux DIR]   (keeps the server's console and error output there)

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "charge.hpp"
#include "serveur.hpp"
#include "support/ecoute.hpp"
#include "support/files.hpp"
#include "support/verifications.hpp"
#include "support/wait.hpp"

namespace {

using namespace bench::arbitres;

// Load options plus what concerns the server started for the run.
struct Options {
  OptionsCharge charge;
  int equipes = 64;
  int terrains = 8;
  // 0 leaves the worker count to Serveur, which then uses the processor count.
  unsigned threads = 0;
  std::filesystem::path korvane = KORVANE_BINARY;
  std::vector<std::string> env;    // extra server environment, NAME=value
  std::filesystem::path journaux;  // where to copy the server's console and error output
};

// Exits with status 2; an empty message, as for --help, prints only the usage line.
[[noreturn]] void usage(const std::string& erreur) {
  if (!erreur.empty()) std::fprintf(stderr, "%s\n", erreur.c_str());
  std::fprintf(stderr,
               "usage: bench_arbitres [--arbitres N] [--lecteurs N] [--duree SECONDES] "
               "[--equipes N] [--terrains N] [--pause MS] [--threads N] [--clients N] [--graine N] "
               "[--korvane CHEMIN] "
               "[--env NOM=valeur]... [--journaux DOSSIER]\n");
  std::exit(2);
}

// The whole text must be a number: "12x" fails because parsing stops before the end, and "-3"
// parses but is below any minimum used here.
long entier(const std::string& nom, const char* texte, long min) {
  long v = 0;
  const std::string_view t(texte);
  auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || fin != t.data() + t.size() || v < min) {
    usage(fmt::format("{}: a whole number of at least {} is expected", nom, min));
  }
  return v;
}

Options lire_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string nom = argv[i];
    if (nom == "--help" || nom == "-h") usage("");
    // Every option but --help takes a value, so a name given last without one is a usage error.
    if (i + 1 >= argc) usage(nom + ": value missing");
    const char* v = argv[++i];
    if (nom == "--arbitres") {
      o.charge.arbitres = static_cast<int>(entier(nom, v, 1));
    } else if (nom == "--lecteurs") {
      o.charge.lecteurs = static_cast<int>(entier(nom, v, 0));
    } else if (nom == "--duree") {
      o.charge.duree = std::chrono::seconds(entier(nom, v, 1));
    } else if (nom == "--equipes") {
      // Fewer than 4 teams are rejected.
      o.equipes = static_cast<int>(entier(nom, v, 4));
    } else if (nom == "--terrains") {
      o.terrains = static_cast<int>(entier(nom, v, 1));
    } else if (nom == "--threads") {
      o.threads = static_cast<unsigned>(entier(nom, v, 0));
    } else if (nom == "--pause") {
      o.charge.pause = std::chrono::milliseconds(entier(nom, v, 0));
    } else if (nom == "--clients") {
      o.charge.threads_clients = static_cast<unsigned>(entier(nom, v, 1));
    } else if (nom == "--graine") {
      o.charge.graine = static_cast<unsigned>(entier(nom, v, 0));
    } else if (nom == "--env") {
      // Serveur splits each entry at its first '=', so one must be present.
      if (std::string_view(v).find('=') == std::string_view::npos) usage(nom + ": NAME=value");
      o.env.emplace_back(v);
    } else if (nom == "--journaux") {
      o.journaux = v;
    } else if (nom == "--korvane") {
      o.korvane = v;
    } else {
      usage("unknown option " + nom);
    }
  }
  return o;
}

// Reads the 1, 5 and 15 minute load averages; when the file cannot be read the values stay zero.
std::string charge_machine() {
  std::ifstream f("/proc/loadavg");
  double a = 0, b = 0, c = 0;
  f >> a >> b >> c;
  return fmt::format("{:.2f} {:.2f} {:.2f}", a, b, c);
}

// Latency and statuses of one kind of request.
struct Serie {
  std::vector<std::uint32_t> micros;
  std::map<unsigned, std::size_t> statuts;
};

double ms(std::uint32_t micros) {
  return micros / 1000.0;
}

std::string ligne(const char* nom, Serie& s, double secondes) {
  if (s.micros.empty()) return fmt::format("{:<16} none\n", nom);
  // Sorting in place is why the series is taken by non-const reference.
  std::sort(s.micros.begin(), s.micros.end());
  const std::size_t n = s.micros.size();
  const auto rang = [&](double q) {
    // Index by truncation: with 200 values the 99th percentile is index 198, the median index 100;
    // min keeps a single value at index 0.
    return s.micros[std::min(n - 1, static_cast<std::size_t>(q * static_cast<double>(n)))];
  };
  std::string statuts;
  for (const auto& [status, nb] : s.statuts) {
    // Status 0 marks a broken connection and is shown as "broken".
    statuts += fmt::format(" {}:{}", status == 0 ? "broken" : std::to_string(status), nb);
  }
  return fmt::format(
      "{:<16} {:>8} {:>8.0f}/s  p50 {:>6.2f} ms  p99 {:>6.2f} ms  max {:>7.2f} ms "
      " statuses{}\n",
      nom, n, static_cast<double>(n) / secondes, ms(rang(0.50)), ms(rang(0.99)),
      ms(s.micros.back()), statuts);
}

using Score = std::tuple<std::int64_t, std::int32_t, std::int32_t>;  // match, s1, s2

// The observer's score events against the entries answered 200.
void verifier_evenements(const std::vector<std::string>& textes, const Bilan& bilan,
                         std::uint64_t perdus,
                         const std::map<std::int64_t, test_support::MatchLu>& matchs,
                         std::vector<std::string>& fautes) {
  // Events minus entries answered 200, per match and score; zero means each accepted entry sent
  // exactly one event.
  std::map<Score, long> solde;
  // Last event per match in arrival order, which is what a browser would show.
  std::map<std::int64_t, std::pair<std::int32_t, std::int32_t>> dernier;
  for (const auto& t : textes) {
    // Parsing without exceptions: a malformed text is marked discarded and reported below.
    const auto e = nlohmann::json::parse(t, nullptr, false);
    if (e.is_discarded() || !e.contains("type")) {
      fautes.push_back("event that is not JSON: " + t);
      continue;
    }
    // Only score events are matched against the entries; other types are skipped.
    if (e["type"] != "score_mis_a_jour") continue;
    const auto& d = e["data"];
    const Score s{d["match_id"].get<std::int64_t>(), d["score_equipe_1"].get<std::int32_t>(),
                  d["score_equipe_2"].get<std::int32_t>()};
    ++solde[s];
    dernier[std::get<0>(s)] = {std::get<1>(s), std::get<2>(s)};
  }
  // With lost events the exact balance per score cannot hold, so both per-score checks are
  // skipped; the totals were compared in main.
  if (perdus > 0) return;  // which ones were lost is not known: the counts were checked
  for (const auto& s : bilan.saisies) {
    if (s.status == 200) --solde[{s.match, s.s1, s.s2}];
  }
  std::size_t ecarts = 0;
  for (const auto& [s, n] : solde) {
    if (n == 0) continue;
    // At most ten faults are listed, then one line with the total.
    if (++ecarts <= 10) {
      fautes.push_back(fmt::format("match #{} {}-{}: {} more events than entries answered 200",
                                   std::get<0>(s), std::get<1>(s), std::get<2>(s), n));
    }
  }
  if (ecarts > 10) fautes.push_back(fmt::format("... {} scores in all", ecarts));
  // A browser shows the last event it got for a match: it must be the stored score.
  std::size_t perimes = 0;
  for (const auto& [id, s] : dernier) {
    auto m = matchs.find(id);
    // A match missing from the stored ones or whose stored score differs from its last event.
    if (m == matchs.end() || m->second.s1 != s.first || m->second.s2 != s.second) {
      if (++perimes <= 10) {
        fautes.push_back(fmt::format("match #{}: last event {}-{}, stored {}-{}", id, s.first,
                                     s.second, m == matchs.end() ? -1 : m->second.s1.value_or(-1),
                                     m == matchs.end() ? -1 : m->second.s2.value_or(-1)));
      }
    }
  }
  if (perimes > 10) fautes.push_back(fmt::format("... {} matches in all", perimes));
}

std::string taille(const std::filesystem::path& p) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(p, ec);
  // Sizes are rounded down to whole KiB; a file that cannot be read shows "absent".
  return ec ? "absent" : fmt::format("{} KiB", n / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  // Options are read before anything starts, so a usage error exits with 2 before any server is
  // launched.
  const Options o = lire_options(argc, argv);
  const std::string charge_avant = charge_machine();
  std::vector<std::string> fautes;
  try {
    // Inside the try, so a server that fails to start becomes a "run aborted" fault; leaving the
    // scope stops it.
    Serveur serveur(o.korvane, o.threads, o.env);
    test_support::ClientApi api(serveur.port());
    const auto tournoi = api.lancer_tournoi(
        {.nb_equipes = o.equipes, .nb_terrains = o.terrains, .nb_rondes = std::nullopt});
    // Subscribed before the load starts, so every event of the run can reach it.
    test_support::Ecoute observateur(serveur.port(), [&serveur] { return serveur.console(); });

    Bilan bilan = charger(serveur.port(), tournoi, o.charge, [&serveur] { serveur.tuer(); });
    const double secondes = bilan.duree.count();
    const std::string charge_apres = charge_machine();

    std::map<Genre, Serie> series;
    for (const auto& m : bilan.mesures) {
      auto& s = series[m.genre];
      s.micros.push_back(m.micros);
      ++s.statuts[m.status];
    }
    for (const auto& [genre, s] : series) {
      for (const auto& [status, nb] : s.statuts) {
        if (status == 0) fautes.push_back(fmt::format("{} requests without an answer", nb));
        // Status 0 and any 5xx count as faults; 4xx answers such as the 422 of late corrections
        // are part of the load.
        if (status >= 500) fautes.push_back(fmt::format("{} answers {}", nb, status));
      }
    }
    if (bilan.bloque) {
      fautes.push_back(
          fmt::format("no answer for {} s: the server stalled (killed)", o.charge.blocage.count()));
    }

    // Every change answered with success sent one event: wait until the observer has them
    // all, or the lag notices account for those it lost.
    test_support::Retards lag;
    // Polls until the observer's events plus the lost events reported in the console's lag notices
    // reach the number expected.
    test_support::wait_until([&] {
      lag = test_support::retards(serveur.console());
      return observateur.nb_recus() + lag.perdus >= bilan.evenements_attendus;
    });
    const std::size_t recus = observateur.nb_recus();
    // Exact equality: more events than accepted changes is a fault as well as fewer.
    if (recus + lag.perdus != bilan.evenements_attendus) {
      fautes.push_back(
          fmt::format("events: {} received + {} lost, {} changes answered with success", recus,
                      lag.perdus, bilan.evenements_attendus));
    }

    std::size_t nb_matchs = 0;
    // After a kill the server cannot be asked for its data, so the data checks are skipped.
    if (serveur.en_marche()) {
      const auto matchs = test_support::lire_matchs(api, tournoi.id);
      nb_matchs = matchs.size();
      for (auto& f : test_support::verifier_totaux(api, tournoi.id)) fautes.push_back(f);
      for (auto& f : test_support::verifier_acquittees(bilan.saisies, matchs)) {
        fautes.push_back(f);
      }
      verifier_evenements(observateur.recus(), bilan, lag.perdus, matchs, fautes);
    }
    // Sizes are read before the server stops.
    const std::string base = taille(serveur.dossier() / "data/tournoi.db");
    const std::string wal = taille(serveur.dossier() / "data/tournoi.db-wal");

    const auto statut = serveur.arreter(test_support::kWaitLimit);
    // Comparing the optional with 0 is true both for a non-zero status and for no status at all;
    // the message then tells the two apart.
    if (statut != 0) {
      fautes.push_back(statut ? fmt::format("the server ended with status {}", *statut)
                              : fmt::format("the server did not stop within {} s of Ctrl+C",
                                            test_support::kWaitLimit.count() / 1000));
    }
    // Read after the stop so the error output is complete.
    const std::string erreurs = serveur.erreurs();
    if (!o.journaux.empty()) {
      std::filesystem::create_directories(o.journaux);
      std::filesystem::copy_file(serveur.fichier_console(), o.journaux / "console.log",
                                 std::filesystem::copy_options::overwrite_existing);
      test_support::write_file(o.journaux / "erreurs.log", erreurs);
    }
    for (const char* motif : {"AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
      if (erreurs.find(motif) != std::string::npos) {
        fautes.push_back(std::string("the server's error output reports ") + motif + ":\n" +
                         erreurs);
        // One match is enough: the whole error output is appended once.
        break;
      }
    }

    std::string r;
    r += fmt::format(
        "{} referees, {} readers, think time {} ms, {:.1f} s, {} teams on {} courts, {} rounds; "
        "server threads: {}; load average before {}, after {} ({} processors)\n",
        o.charge.arbitres, o.charge.lecteurs, o.charge.pause.count(), secondes, o.equipes,
        o.terrains, tournoi.nb_rondes,
        o.threads == 0 ? std::string("default") : std::to_string(o.threads), charge_avant,
        charge_apres, std::thread::hardware_concurrency());
    r += fmt::format("{:<16} {:>8} {:>8.0f}/s\n", "requests", bilan.mesures.size(),
                     static_cast<double>(bilan.mesures.size()) / secondes);
    r += ligne("score entries", series[Genre::Score], secondes);
    r += ligne("standings reads", series[Genre::Classement], secondes);
    r += ligne("round openings", series[Genre::Organisation], secondes);
    r += fmt::format(
        "scores answered 200: {} first entries, {} corrections; rounds closed {}, "
        "opened {}\n",
        bilan.premieres, bilan.corrections, bilan.rondes_cloturees, bilan.rondes_ouvertes);
    r += fmt::format("events: {} received, {} lost in {} lag notice(s), {} expected\n", recus,
                     lag.perdus, lag.notices, bilan.evenements_attendus);
    r += fmt::format("database {}, WAL {}; {} matches checked\n", base, wal, nb_matchs);
    std::fputs(r.c_str(), stdout);
  } catch (const std::exception& e) {
    // Any exception ends the checks and is reported as a fault, so the exit status is 1.
    fautes.push_back(std::string("run aborted: ") + e.what());
  }

  if (fautes.empty()) {
    std::puts(
        "invariants: ok (standings = recomputation, acknowledged scores stored, one event "
        "per change, no 5xx, clean stop)");
    return 0;
  }
  // Exit status 0 with no fault, 1 otherwise.
  std::printf("invariants: %zu violation(s)\n", fautes.size());
  for (const auto& f : fautes) std::printf("  - %s\n", f.c_str());
  return 1;
}
