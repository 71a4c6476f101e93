#pragma once

// A migrated database in a temporary directory, and small readers for the tests of this folder.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include <fmt/format.h>
#include "db/database.hpp"

#include "models/app_error.hpp"
#include "sql/error.hpp"
#include "sql/pool.hpp"
#include "sql/statement.hpp"
#include "support/temp_dir.hpp"

namespace db_test {

inline std::int64_t scalar(sql::Connection& conn, const std::string& query) {
  sql::Statement s(conn, query);
  EXPECT_TRUE(s.step()) << query;
  return s.column_int64(0);
}

inline std::string text(sql::Connection& conn, const std::string& query) {
  sql::Statement s(conn, query);
  EXPECT_TRUE(s.step()) << query;
  return s.is_null(0) ? std::string("NULL") : s.column_text(0);
}

// Runs `action` and answers the AppError it throws; fails the test when it throws none.
inline models::AppError app_error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const models::AppError& e) {
    return e;
  }
  ADD_FAILURE() << "no AppError";
  return models::AppError::internal("none");
}

// Runs `action` and answers the SQL layer's failure it throws; fails the test when it throws none.
inline sql::Error sql_error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const sql::Error& e) {
    return e;
  }
  ADD_FAILURE() << "no sql::Error";
  return sql::Error("none");
}

class Database : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  std::string path = (dir / "tournoi.db").string();
  std::shared_ptr<sql::Pool> pool = db::init_database(path);
  sql::Pool::Handle handle = pool->acquire();
  sql::Connection& conn = *handle;
};

}  // namespace db_test
