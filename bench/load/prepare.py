#!/usr/bin/env python3
"""Prepares a tournament for the load measurement, over HTTP only: 64 teams, 5 rounds played,
the 6th running with no score yet. Prints the tournament id, then the ids of the running round's
matches (one per line)."""
import http.client
import json
import sys

TEAMS = 64
PLAYED = 5


def main():
    port = int(sys.argv[1])
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)

    def call(method, path, body=None, expect=200):
        headers = {"Content-Type": "application/json"} if body is not None else {}
        conn.request(method, path, None if body is None else json.dumps(body), headers)
        response = conn.getresponse()
        text = response.read()
        if response.status != expect:
            sys.exit(f"{method} {path}: {response.status} {text.decode(errors='replace')}")
        return json.loads(text) if text else None

    tournoi = call("POST", "/api/tournois",
                   {"nom": "Tournoi de charge", "nb_terrains": 8, "nb_rondes": 7}, 201)["id"]
    for i in range(TEAMS):
        call("POST", f"/api/tournois/{tournoi}/equipes", {"nom": f"Équipe {i + 1:02}"}, 201)
    call("PUT", f"/api/tournois/{tournoi}/demarrer")

    def next_round():
        generated = call("POST", f"/api/tournois/{tournoi}/rondes/suivante", None, 201)
        ronde = generated["ronde"]["id"]
        call("PUT", f"/api/rondes/{ronde}/demarrer")
        return [m["id"] for m in generated["matchs"] if m.get("id_equipe_2") is not None]

    for played in range(PLAYED):
        for n, match in enumerate(next_round()):
            # Never a tie; the winner side varies with the match and the round.
            first_wins = (n + played) % 2 == 0
            call("PUT", f"/api/matchs/{match}/score",
                 {"score_equipe_1": 25 if first_wins else 18 + n % 5,
                  "score_equipe_2": 18 + n % 5 if first_wins else 25})
    running = next_round()
    print(tournoi)
    for match in running:
        print(match)


if __name__ == "__main__":
    main()
