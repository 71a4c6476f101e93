// The real server with its console written to a file, as a long run's driver keeps it: the
// file holds the whole console, and the harness reads and waits through it.

#include <gtest/gtest.h>

#include <string>

#include "support/files.hpp"
#include "support/korvane_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

TEST(ServerConsoleFile, TheConsoleGoesToTheFileAndIsReadFromIt) {
  test_support::TempDir dir;
  const auto file = dir / "console.log";
  test_support::KorvaneServer::Options options;
  options.console_file = file;
  test_support::KorvaneServer server(dir.path(), options);
  ASSERT_TRUE(server.process().running()) << server.process().err();

  // A marker logged through the API comes back through the file.
  const std::string synced = server.console_synced();
  EXPECT_NE(synced.find(" INFO korvane: 🏐 Démarrage du Korvane"), std::string::npos) << synced;
  // The marker's answer line comes after the marker: once it is there, nothing more is logged,
  // and the two reads below see the same file.
  ASSERT_TRUE(
      server.wait_for_console("request{method=POST uri=/api/logs version=HTTP/1.1}: "
                              "korvane: ← HTTP 204"))
      << server.console();
  EXPECT_EQ(server.process().out(), test_support::read_file(file));

  EXPECT_EQ(server.interrupt_and_wait(), 0);
  EXPECT_NE(test_support::strip_ansi(test_support::read_file(file))
                .find(" INFO korvane: Serveur arrêté proprement. À bientôt ! 🏐"),
            std::string::npos);
  // Once the process has ended, a line it never wrote is not waited for.
  EXPECT_FALSE(server.wait_for_console("jamais écrit"));
}

}  // namespace
