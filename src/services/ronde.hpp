#pragma once

// Lifecycle of a running Swiss round: pause, resume, folding an open pause into the total,
// and the automatic close once no match waits for its score; and the round's waves with
// their matches.
//
// Every operation runs on the connection of the caller's unit of work: the ones that change a
// round belong inside a write unit (db::write), so a resume racing a close or another resume
// counts the pause once. They take the current UTC time from the caller, read once the write
// turn is held, so that waiting for it is part of a pause.

#include <cstdint>
#include <optional>
#include <vector>

#include "models/datetime.hpp"
#include "models/match_.hpp"
#include "models/ronde.hpp"
#include "services/appariement.hpp"
#include "services/tour.hpp"

namespace sql {
class Connection;
}  // namespace sql

namespace services::ronde {

using models::datetime::DateTime;
using models::ronde::Ronde;

// Whole seconds from `debut` to `maintenant`, fraction dropped; below one second (a clock
// that went back included) it is 0.
std::int64_t duree_pause(const DateTime& debut, const DateTime& maintenant);

// Opens a pause on a running round; returns the round read back.
// NotFound "Ronde #{}", UnprocessableEntity "La ronde n'est pas en cours",
// Conflict "La ronde est déjà en pause".
Ronde mettre_en_pause(sql::Connection& conn, std::int64_t id_ronde, const DateTime& maintenant);

// Closes the open pause (any status) and adds its length; returns the round read back.
// NotFound "Ronde #{}", Conflict "La ronde n'est pas en pause".
Ronde reprendre(sql::Connection& conn, std::int64_t id_ronde, const DateTime& maintenant);

// Folds the open pause of `ronde` into its total, silently. A round whose copy shows no
// pause costs no statement; otherwise the length comes from the stored pause start, and a
// pause that another operation closed meanwhile is not counted again. The caller's copy is
// not updated.
void clore_pause_en_cours(sql::Connection& conn, const Ronde& ronde, const DateTime& maintenant);

// Closes a running round none of whose matches is still "en_attente", folding an open pause
// first. True when this call closed it. NotFound "Ronde #{}".
bool cloturer_si_complet(sql::Connection& conn, std::int64_t id_ronde, const DateTime& maintenant);

// The round's waves by number, each with its matches; empty for an unknown round.
std::vector<tour::TourAvecMatchs> lister_tours_avec_matchs(sql::Connection& conn,
                                                           std::int64_t id_ronde);

// Stores the planned waves of a new round, in plan order: each wave's row, then its matches
// ("en_attente", on their court, with their referee). The first failure leaves at once; the
// caller's write unit undoes what was stored before it. Opens no span.
void creer_tours_et_matchs(sql::Connection& conn, std::int64_t id_ronde,
                           const std::vector<appariement::TourPlanifie>& tours);

// A round with its waves (by number, each with its matches) and the matches that belong to
// no wave (the bye), by match id.
struct RondeAvecTours {
  Ronde ronde;
  std::vector<tour::TourAvecMatchs> tours;
  std::vector<models::match_::MatchAvecEquipes> byes;
};

// Nothing when no round has that id (nothing else is then read). Opens no span.
std::optional<RondeAvecTours> get_ronde_avec_tours(sql::Connection& conn, std::int64_t id_ronde);

}  // namespace services::ronde
