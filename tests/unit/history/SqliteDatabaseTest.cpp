// Statements kept prepared between uses: each use starts with nothing bound
// and no read held, the same text may run twice at once, and a connection
// that kept statements still closes its file.
#include <gtest/gtest.h>

#include <filesystem>

#include "history/SqliteDatabase.h"
#include "support/TestSupport.h"

namespace devlift::test {
namespace {

constexpr char kInsert[] = "INSERT INTO t(a, b) VALUES(?, ?)";
constexpr char kCount[] = "SELECT count(*) FROM t";
constexpr char kByA[] = "SELECT a, b FROM t WHERE a >= ? ORDER BY a";

class SqliteDatabaseTest : public ::testing::Test {
 protected:
  SqliteDatabaseTest() {
    SqliteDatabase db(Path());
    db.Execute("PRAGMA journal_mode=WAL");
    db.Execute("CREATE TABLE t(a INTEGER, b TEXT)");
  }
  std::string Path() const { return dir_ / "t.sqlite3"; }
  static int64_t Count(SqliteDatabase& db) {
    SqliteStatement count(db, kCount);
    EXPECT_TRUE(count.Step());
    return count.Integer(0);
  }
  TempDir dir_;
};

TEST_F(SqliteDatabaseTest, AValueBoundInOneUseIsGoneInTheNext) {
  SqliteDatabase db(Path());
  SqliteStatement(db, kInsert).Bind(1, int64_t{1}).Bind(2, std::string("first")).Run();
  SqliteStatement(db, kInsert).Bind(1, int64_t{2}).Run();
  SqliteStatement rows(db, kByA);
  rows.Bind(1, int64_t{0});
  ASSERT_TRUE(rows.Step());
  EXPECT_EQ(rows.Text(1), "first");
  ASSERT_TRUE(rows.Step());
  EXPECT_EQ(rows.Integer(0), 2);
  EXPECT_EQ(rows.Text(1), "");  // NULL, not the "first" of the use before
  EXPECT_FALSE(rows.Step());
}

TEST_F(SqliteDatabaseTest, TheSameTextRunsTwiceAtOnce) {
  SqliteDatabase db(Path());
  for (int64_t a = 1; a <= 3; ++a) SqliteStatement(db, kInsert).Bind(1, a).Bind(2, std::to_string(a)).Run();
  SqliteStatement outer(db, kByA);
  outer.Bind(1, int64_t{1});
  int64_t pairs = 0;
  while (outer.Step()) {
    SqliteStatement inner(db, kByA);
    inner.Bind(1, outer.Integer(0));
    while (inner.Step()) ++pairs;
  }
  EXPECT_EQ(pairs, 3 + 2 + 1);
}

TEST_F(SqliteDatabaseTest, AStatementLeftMidReadHoldsNoOldSnapshot) {
  SqliteDatabase reader(Path());
  SqliteStatement(reader, kInsert).Bind(1, int64_t{1}).Run();
  SqliteStatement(reader, kInsert).Bind(1, int64_t{2}).Run();
  {
    SqliteStatement rows(reader, kByA);
    rows.Bind(1, int64_t{0});
    ASSERT_TRUE(rows.Step());  // left with a row still to come
  }
  EXPECT_EQ(Count(reader), 2);
  SqliteDatabase writer(Path());
  SqliteStatement(writer, kInsert).Bind(1, int64_t{3}).Run();
  EXPECT_EQ(Count(reader), 3);
}

TEST_F(SqliteDatabaseTest, AConnectionThatKeptStatementsClosesItsFile) {
  {
    SqliteDatabase db(Path());
    SqliteStatement(db, kInsert).Bind(1, int64_t{1}).Run();
    EXPECT_EQ(Count(db), 1);
    ASSERT_TRUE(std::filesystem::exists(Path() + "-wal"));
  }
  // The last connection to close checkpoints and removes the log; one left
  // open by an unfinished statement would not.
  EXPECT_FALSE(std::filesystem::exists(Path() + "-wal"));
}

}  // namespace
}  // namespace devlift::test
