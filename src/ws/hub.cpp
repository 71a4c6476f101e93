#include "ws/hub.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace ws {

struct Hub::Abonne {
  std::uint64_t suivant = 0;  // sequence number of the next text this reader wants
  std::function<void()> notifier;
  bool arme = false;
};

Hub::Hub(std::size_t capacite) : slots_(capacite) {
  if (capacite == 0) throw std::invalid_argument("Hub: capacity must be positive");
}

bool Hub::publier(std::string texte) {
  auto partage = std::make_shared<const std::string>(std::move(texte));
  std::vector<std::function<void()>> a_reveiller;
  {
    std::lock_guard lock(mutex_);
    if (abonnes_.empty()) return false;
    slots_[prochain_ % slots_.size()] = std::move(partage);
    ++prochain_;
    for (Abonne* abonne : abonnes_) {
      if (abonne->arme && abonne->notifier) {
        abonne->arme = false;
        a_reveiller.push_back(abonne->notifier);
      }
    }
  }
  // Woken outside the lock: a notifier may post work that subscribes or receives at once.
  for (auto& reveil : a_reveiller) reveil();
  return true;
}

Subscription Hub::subscribe() {
  // Everything that can throw comes before the hub holds the subscriber's address: a
  // subscriber stored and then lost to an exception would leave the hub a dangling pointer.
  auto self = shared_from_this();
  auto abonne = std::make_unique<Abonne>();
  {
    std::lock_guard lock(mutex_);
    abonne->suivant = prochain_;
    abonnes_.push_back(abonne.get());
  }
  return Subscription(std::move(self), std::move(abonne));
}

std::size_t Hub::nb_abonnes() const {
  std::lock_guard lock(mutex_);
  return abonnes_.size();
}

Subscription::Subscription() = default;

Subscription::Subscription(std::shared_ptr<Hub> hub, std::unique_ptr<Hub::Abonne> abonne)
    : hub_(std::move(hub)), abonne_(std::move(abonne)) {}

Subscription::Subscription(Subscription&& other) noexcept
    : hub_(std::move(other.hub_)), abonne_(std::move(other.abonne_)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    release();
    hub_ = std::move(other.hub_);
    abonne_ = std::move(other.abonne_);
  }
  return *this;
}

Subscription::~Subscription() {
  release();
}

void Subscription::release() noexcept {
  if (!hub_) return;
  {
    std::lock_guard lock(hub_->mutex_);
    auto& abonnes = hub_->abonnes_;
    abonnes.erase(std::remove(abonnes.begin(), abonnes.end(), abonne_.get()), abonnes.end());
  }
  abonne_.reset();
  hub_.reset();
}

Reception Subscription::try_recv() {
  if (!hub_) throw std::logic_error("Subscription: receive on an empty subscription");
  Reception resultat;
  std::shared_ptr<const std::string> texte;
  {
    std::lock_guard lock(hub_->mutex_);
    const std::uint64_t capacite = hub_->slots_.size();
    const std::uint64_t tete = hub_->prochain_;
    const std::uint64_t plus_ancien = tete > capacite ? tete - capacite : 0;
    if (abonne_->suivant < plus_ancien) {
      // The texts between our position and the oldest one still held were overwritten.
      resultat.kind = Reception::Kind::Retard;
      resultat.perdus = plus_ancien - abonne_->suivant;
      abonne_->suivant = plus_ancien;
      return resultat;
    }
    if (abonne_->suivant == tete) {
      abonne_->arme = static_cast<bool>(abonne_->notifier);
      return resultat;
    }
    texte = hub_->slots_[abonne_->suivant % capacite];
    ++abonne_->suivant;
  }
  // Each reader copies the text outside the lock; the ring keeps its own copy.
  resultat.kind = Reception::Kind::Message;
  resultat.texte = *texte;
  return resultat;
}

void Subscription::set_notifier(std::function<void()> notifier) {
  if (!hub_) throw std::logic_error("Subscription: notifier on an empty subscription");
  std::lock_guard lock(hub_->mutex_);
  abonne_->notifier = std::move(notifier);
  abonne_->arme = false;
}

}  // namespace ws
