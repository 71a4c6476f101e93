-- Tournaments, their teams and players, Swiss rounds and matches, and the application log.

CREATE TABLE IF NOT EXISTS tournois (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    nom TEXT NOT NULL CHECK(length(nom) >= 3),
    sport TEXT NOT NULL DEFAULT 'volleyball',
    date_creation TEXT NOT NULL DEFAULT (datetime('now')),
    date_debut TEXT,
    date_fin TEXT,
    statut TEXT NOT NULL DEFAULT 'configuration' CHECK(statut IN ('configuration', 'inscription', 'en_cours', 'termine', 'archive')),
    nb_rondes INTEGER NOT NULL DEFAULT 0,
    nb_joueurs_par_equipe INTEGER NOT NULL DEFAULT 4 CHECK(nb_joueurs_par_equipe BETWEEN 1 AND 20)
);

-- Finding the active tournament.
CREATE INDEX IF NOT EXISTS idx_tournois_statut ON tournois(statut);

CREATE TABLE IF NOT EXISTS equipes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    id_tournoi INTEGER NOT NULL REFERENCES tournois(id) ON DELETE CASCADE,
    nom TEXT NOT NULL CHECK(length(nom) >= 1),
    points INTEGER NOT NULL DEFAULT 0,
    nb_victoires INTEGER NOT NULL DEFAULT 0,
    nb_defaites INTEGER NOT NULL DEFAULT 0,
    nb_byes INTEGER NOT NULL DEFAULT 0,
    buchholz REAL NOT NULL DEFAULT 0.0,
    buchholz_tronque REAL NOT NULL DEFAULT 0.0,
    UNIQUE(id_tournoi, nom)
);

CREATE INDEX IF NOT EXISTS idx_equipes_tournoi ON equipes(id_tournoi);
CREATE INDEX IF NOT EXISTS idx_equipes_points ON equipes(id_tournoi, points DESC);

CREATE TABLE IF NOT EXISTS joueurs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    id_equipe INTEGER NOT NULL REFERENCES equipes(id) ON DELETE CASCADE,
    prenom TEXT NOT NULL,
    nom TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_joueurs_equipe ON joueurs(id_equipe);

CREATE TABLE IF NOT EXISTS rondes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    id_tournoi INTEGER NOT NULL REFERENCES tournois(id) ON DELETE CASCADE,
    numero INTEGER NOT NULL CHECK(numero >= 1),
    statut TEXT NOT NULL DEFAULT 'en_attente' CHECK(statut IN ('en_attente', 'en_cours', 'terminee')),
    date_debut TEXT,
    date_fin TEXT,
    UNIQUE(id_tournoi, numero)
);

CREATE INDEX IF NOT EXISTS idx_rondes_tournoi ON rondes(id_tournoi);
CREATE INDEX IF NOT EXISTS idx_rondes_statut ON rondes(id_tournoi, statut);

-- A bye is a match without a second team.
CREATE TABLE IF NOT EXISTS matchs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    id_ronde INTEGER NOT NULL REFERENCES rondes(id) ON DELETE CASCADE,
    id_equipe_1 INTEGER NOT NULL REFERENCES equipes(id),
    id_equipe_2 INTEGER REFERENCES equipes(id),
    score_equipe_1 INTEGER CHECK(score_equipe_1 >= 0),
    score_equipe_2 INTEGER CHECK(score_equipe_2 >= 0),
    statut TEXT NOT NULL DEFAULT 'en_attente' CHECK(statut IN ('en_attente', 'termine', 'bye')),
    date_resultat TEXT
);

CREATE INDEX IF NOT EXISTS idx_matchs_ronde ON matchs(id_ronde);
CREATE INDEX IF NOT EXISTS idx_matchs_equipe1 ON matchs(id_equipe_1);
CREATE INDEX IF NOT EXISTS idx_matchs_equipe2 ON matchs(id_equipe_2);
CREATE INDEX IF NOT EXISTS idx_matchs_statut ON matchs(id_ronde, statut);

CREATE TABLE IF NOT EXISTS app_logs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp TEXT NOT NULL DEFAULT (datetime('now')),
    level TEXT NOT NULL CHECK(level IN ('ERROR', 'WARN', 'INFO', 'DEBUG')),
    module TEXT NOT NULL DEFAULT '',
    message TEXT NOT NULL,
    context TEXT
);

CREATE INDEX IF NOT EXISTS idx_logs_timestamp ON app_logs(timestamp DESC);
CREATE INDEX IF NOT EXISTS idx_logs_level ON app_logs(level);
