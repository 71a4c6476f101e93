#include "api/changement.hpp"

#include <exception>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "db/unit_of_work.hpp"
#include "logging/logging.hpp"
#include "ws/hub.hpp"

namespace api {

namespace {

constexpr std::string_view kTarget = "korvane::api";

// The status a reply answers with.
unsigned statut_de(const Reply& reponse) {
  if (const auto* paire = std::get_if<std::pair<unsigned, json::Value>>(&reponse)) {
    return paire->first;
  }
  if (const auto* entite = std::get_if<models::JsonResponse>(&reponse)) return entite->status;
  if (const auto* vide = std::get_if<EmptyReply>(&reponse)) return vide->status;
  return 200;
}

void reponse_impossible(std::string_view pourquoi) noexcept {
  try {
    KV_ERROR(kTarget,
             fmt::format("Réponse impossible à écrire après validation de la modification : {}",
                         pourquoi));
  } catch (...) {
    // The status alone says enough.
  }
}

// The reply made and its text written. The change is stored: a reply that cannot be (memory
// ran out) answers its status alone, and says why in the log.
Reply ecrite(Reponse reponse) noexcept {
  const unsigned statut = reponse.statut();
  try {
    return handler::written(std::move(reponse).faite());
  } catch (const std::exception& e) {
    reponse_impossible(e.what());
  } catch (...) {
    reponse_impossible("exception inconnue");
  }
  return EmptyReply{statut};
}

}  // namespace

Reponse Reponse::apres(unsigned statut, std::function<json::Value()> construire) {
  Reponse reponse;
  reponse.statut_ = statut;
  reponse.construire_ = std::move(construire);
  return reponse;
}

Reply Reponse::faite() && {
  if (!construire_) return std::move(faite_);
  return std::pair<unsigned, json::Value>{statut_, construire_()};
}

unsigned Reponse::statut() const {
  return construire_ ? statut_ : statut_de(faite_);
}

void Annonce::preparer() noexcept {
  if (!evenement_ || texte_) return;
  try {
    texte_ = evenement_->texte();
  } catch (...) {
    // Written again when said, where a failure is logged.
  }
}

void Annonce::dire() {
  if (!evenement_) {
    dire_();
    return;
  }
  if (!texte_) texte_ = evenement_->texte();
  if (hub_) (void)hub_->publish(std::move(*texte_));
}

Reply changer(const AppState& state, const std::function<Changement(sql::Connection&)>& travail) {
  Changement fait = db::write(*state.pool, travail, [](Changement& change) {
    // Beside the next writer's turn: what can be written before the announcements' order.
    for (Annonce& annonce : change.annonces) annonce.preparer();
    return [annonces = std::move(change.annonces)]() mutable {
      for (Annonce& annonce : annonces) db::announce([&] { annonce.dire(); });
    };
  });
  return ecrite(std::move(fait.reponse));
}

Annonce diffusion(const AppState& state, EvenementWs evenement) {
  Annonce annonce;
  annonce.hub_ = state.tx;
  annonce.evenement_ = std::move(evenement);
  return annonce;
}

}  // namespace api
