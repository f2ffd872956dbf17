// The table layer on a small table of its own: value kinds and their text forms, quoting,
// the row cache and handles, deletion of held rows, row messages, errors.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "library/kel_db.h"
#include "library/kel_db_typed_table.h"
#include "tests/framework/platform_test_support.h"

namespace {

using mellora::test::ScopedEnv;
using mellora::test::TempFolder;

// Tests the table layer against a database file in a temporary folder. Thing is a row type whose
// four fields ThingTable binds to columns. The KelDbTest fixture creates the matching SQL table
// and attaches a Messages observer that turns add, delete and update messages into text lines. It
// also offers Add, which inserts rows, and Stored, which reads what the file holds through a
// second connection. Each test drives the table through handles, raw SQL and the row cache, then
// checks that the row object, the file and the message lines agree. Fixture members are built in
// declaration order, so folder exists before db opens its file and db exists before table.
class ThingTable;

class Thing : public KelDbRow {
  public:
    using Table = ThingTable;
    // The id-taking constructor is for a stored row; the other passes id 0 for a prototype that is
    // not yet stored, as Add uses it.
    Thing(ThingTable* table, int id);
    explicit Thing(ThingTable* table);

    int number = 0;
    bool flag = false;
    std::string text;
    // Value-initialised to all zero fields, which is also what the date test expects for a row
    // whose date cannot be read (tm_year and tm_mday 0).
    std::tm when{};
};

class ThingTable : public TKelDbTable<Thing> {
  public:
    // The column names must match the CREATE TABLE in the fixture, with id_thing as the key. The
    // column objects are function statics, so they outlive every ThingTable and are shared by all
    // of them; RegisterColumns gets their addresses.
    explicit ThingTable(KelDb* db) : TKelDbTable(db, "Thing", "id_thing") {
        static const TKelDbColumn<Thing, int> kNumber("number", &Thing::number);
        static const TKelDbColumn<Thing, bool> kFlag("flag", &Thing::flag);
        static const TKelDbColumn<Thing, std::string> kText("text", &Thing::text);
        static const TKelDbColumn<Thing, std::tm> kWhen("when_utc", &Thing::when);
        RegisterColumns({&kNumber, &kFlag, &kText, &kWhen});
    }
};

Thing::Thing(ThingTable* table, int id) : KelDbRow(table, id) {}
Thing::Thing(ThingTable* table) : KelDbRow(table, 0) {}

// A time zone for one test; the library reads it at every conversion.
class ScopedTimeZone {
  public:
    // tzset makes the C library take the new TZ value at once rather than at some later
    // conversion.
    explicit ScopedTimeZone(const char* tz) : env_("TZ", tz) { tzset(); }

  private:
    // Members are destroyed in reverse declaration order, so env_ restores the old TZ first, and
    // only then does this destructor call tzset to make the library read it.
    struct Reread {
        ~Reread() { tzset(); }
    } reread_; // destroyed last, after the old zone is back
    ScopedEnv env_;
};

class Messages : public KelObserver {
  public:
    // Each message kind is tried with dynamic_cast; messages of other kinds or for other row types
    // match none and leave lines unchanged. An update line lists its columns in the order the
    // message holds them, e.g. "update 3 text number".
    void receive(const KelMsg& m) override {
        if (auto* a = dynamic_cast<const TKelRowAddMsg<Thing>*>(&m)) lines.push_back("add " + Id(*a));
        if (auto* d = dynamic_cast<const TKelRowDeleteMsg<Thing>*>(&m)) lines.push_back("delete " + Id(*d));
        if (auto* u = dynamic_cast<const TKelRowUpdateMsg<Thing>*>(&m)) {
            std::string line = "update " + Id(*u);
            for (const std::string& c : u->columns)
                line += " " + c;
            lines.push_back(line);
        }
    }
    static std::string Id(const TKelRowMsg<Thing>& m) {
        // A message without a row gives "none" instead of an id.
        return m.row ? std::to_string(m.row->GetId()) : "none";
    }
    std::vector<std::string> lines;
};

class KelDbTest : public ::testing::Test {
  protected:
    // The second argument true is passed when this connection opens the file; the missing-file
    // test shows that the one-argument form fails on an absent file.
    KelDbTest() : db(folder / "things.db", true), table(&db) {
        db.Execute(
            "CREATE TABLE Thing (id_thing INTEGER PRIMARY KEY, number INTEGER, flag BOOLEAN, text TEXT, "
            "when_utc DATE);");
        table.attach(&messages);
    }
    TKelRowRef<Thing> Add(int number, const std::string& text = "") {
        Thing prototype(&table);
        prototype.number = number;
        prototype.text = text;
        // The returned handle holds the new row object; tests read its id from it.
        return table.AddRow(prototype);
    }
    // What the file holds, read through a second connection.
    std::string Stored(const std::string& sql) {
        struct First : KelDbCallback {
            bool OnRow(int, char** values, char**) override {
                text = values[0] ? values[0] : "<null>";
                return true;
            }
            std::string text = "<none>";
        } first;
        // A separate connection, so the answer reflects the file and not the row objects cached by
        // table.
        KelDb other(folder / "things.db");
        // The SQL goes in as the argument of "%s" rather than as the format, so a % inside it is
        // not read as a conversion.
        other.ExecuteFormatted(&first, "%s", sql.c_str());
        return first.text;
    }

    TempFolder folder;
    KelDb db;
    ThingTable table;
    Messages messages;
};

} // namespace

TEST(KelDbOpen, MissingFileFailsWithCantOpenAndCreatesNothing) {
    TempFolder folder;
    try {
        KelDb db(folder / "absent.db");
        FAIL() << "opened a missing file";
    } catch (const KelDbException& e) {
        EXPECT_EQ(e.code, 14);
        EXPECT_NE(std::string(e.what()).find("absent.db"), std::string::npos) << e.what();
    }
    // Besides failing, the one-argument open must not leave an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(folder / "absent.db"));
    // Copies keep code and text.
    KelDbException original(5, "database is locked");
    KelDbException copy = original;
    EXPECT_EQ(copy.code, 5);
    EXPECT_STREQ(copy.what(), "database is locked");
}

TEST_F(KelDbTest, StringsOfEveryShapeRoundTripThroughTheQuoting) {
    std::string junk;
    // Every byte value except 0, so the quoting must carry quotes, percent signs and control bytes
    // alike.
    for (int c = 1; c < 256; ++c)
        junk += static_cast<char>(c);
    const std::vector<std::string> texts = {
        "",
        "it's",
        "''",
        "\"double\" quotes",
        "100% %s %d %n",
        "a; DROP TABLE Thing; --",
        "x'); DELETE FROM Thing; --",
        "Robert'); DROP TABLE Thing;--",
        "' OR '1'='1",
        "line one\nline two\r\n\ttab",
        junk,
        std::string(100 * 1024, 'q') + "'",
    };
    EXPECT_EQ(KelDbQuote("it's"), "'it''s'");
    std::vector<int> ids;
    for (const std::string& t : texts)
        ids.push_back(Add(1, t)->GetId());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The cached row, a fresh read of this connection, and another connection agree.
        EXPECT_EQ(table.GetRow(ids[i])->text, texts[i]) << i;
        EXPECT_EQ(Stored("SELECT length(text) FROM Thing WHERE id_thing = " + std::to_string(ids[i])),
                  std::to_string(texts[i].size()))
            << i;
    }
    EXPECT_EQ(Stored("SELECT COUNT(*) FROM Thing"), std::to_string(texts.size()));
    TKelDbTable<Thing>::List found;
    // The injection text, quoted as a value, matches only its own row, index 8 in texts, not every
    // row.
    table.GetRows("text", KelDbQuote("' OR '1'='1"), found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->GetId(), ids[8]);
}

TEST_F(KelDbTest, NumbersAndFlagsReadFromWhatTheFileHolds) {
    struct Case {
        const char* stored; // an SQL literal
        int number;
        bool flag;
    } cases[] = {
        {"NULL", 0, false},
        {"''", 0, false},
        {"'T'", 0, true},
        {"'t'", 0, true},
        {"'Y'", 0, true},
        {"'y'", 0, true},
        {"'1'", 1, true},
        {"'F'", 0, false},
        {"'0'", 0, false},
        {"'12abc'", 12, true},
        {"' -7'", -7, false},
        {"'+5'", 5, false},
        {"'abc'", 0, false},
        {"'99999999999'", 2147483647, false},
        {"-2147483648", -2147483647 - 1, false},
    };
    for (const Case& c : cases) {
        // The same literal goes into both columns, so each case checks both conversions. A number
        // reads its leading digits after an optional sign or space ('12abc' gives 12) and
        // saturates '99999999999' to the int maximum. Going by these cases, a flag is true when
        // the text starts with T, t, Y, y or 1.
        db.ExecuteFormatted(nullptr, "INSERT INTO Thing (number, flag) VALUES (%s, %s);", c.stored, c.stored);
        TKelRowRef<Thing> row = table.GetRow(db.LastInsertId());
        ASSERT_TRUE(row) << c.stored;
        EXPECT_EQ(row->number, c.number) << c.stored;
        EXPECT_EQ(row->flag, c.flag) << c.stored;
    }
    // A false flag is stored as NULL, a true one as 'T'.
    TKelRowRef<Thing> row = Add(3);
    EXPECT_EQ(Stored("SELECT flag FROM Thing WHERE id_thing = " + std::to_string(row->GetId())), "<null>");
    row->flag = true;
    table.UpdateColumns(*row, "flag");
    EXPECT_EQ(Stored("SELECT flag FROM Thing WHERE id_thing = " + std::to_string(row->GetId())), "T");
}

TEST_F(KelDbTest, DatesAreStoredAsUtcAndHeldAsLocalTime) {
    // Central Europe: one hour ahead in winter, two in summer.
    ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Case {
        const char* stored;
        int year, month, day, hour, minute, isdst;
    } cases[] = {
        {"2003-05-07T02:00:00Z", 2003, 5, 7, 4, 0, 1},    // summer
        {"2003-01-31T23:30:00Z", 2003, 2, 1, 0, 30, 0},   // winter, over midnight into February
        {"2003-10-26T00:30:00Z", 2003, 10, 26, 2, 30, 1}, // the hour that happens twice: first time
        {"2003-10-26T01:30:00Z", 2003, 10, 26, 2, 30, 0}, // ... and second time
        {"1999-12-31T23:59:59Z", 2000, 1, 1, 0, 59, 0},
    };
    for (const Case& c : cases) {
        // The UTC text is inserted raw and converted to local time on reading: 02:00Z in May is
        // 04:00 summer time with isdst 1, and 23:30Z on 31 January is 00:30 on 1 February.
        db.ExecuteFormatted(nullptr, "INSERT INTO Thing (when_utc) VALUES ('%s');", c.stored);
        TKelRowRef<Thing> row = table.GetRow(db.LastInsertId());
        EXPECT_EQ(row->when.tm_year + 1900, c.year) << c.stored;
        EXPECT_EQ(row->when.tm_mon + 1, c.month) << c.stored;
        EXPECT_EQ(row->when.tm_mday, c.day) << c.stored;
        EXPECT_EQ(row->when.tm_hour, c.hour) << c.stored;
        EXPECT_EQ(row->when.tm_min, c.minute) << c.stored;
        EXPECT_EQ(row->when.tm_isdst, c.isdst) << c.stored;
        // Written back, the instant is the same text.
        table.UpdateColumns(*row, "when_utc");
        EXPECT_EQ(Stored("SELECT when_utc FROM Thing WHERE id_thing = " + std::to_string(row->GetId())),
                  c.stored);
    }
    // No date: NULL both ways; an unreadable text reads as no date.
    TKelRowRef<Thing> none = Add(1);
    EXPECT_EQ(Stored("SELECT when_utc FROM Thing WHERE id_thing = " + std::to_string(none->GetId())),
              "<null>");
    for (const char* bad : {"NULL", "'2003-05-07'", "'yesterday'", "''"}) {
        db.ExecuteFormatted(nullptr, "INSERT INTO Thing (when_utc) VALUES (%s);", bad);
        TKelRowRef<Thing> row = table.GetRow(db.LastInsertId());
        EXPECT_EQ(row->when.tm_year, 0) << bad;
        EXPECT_EQ(row->when.tm_mday, 0) << bad;
    }
    // Now, stored and read back from the file, is the same local time to the second.
    Thing prototype(&table);
    prototype.when = KelDbNow();
    TKelRowRef<Thing> now = table.AddRow(prototype);
    std::tm read = now->when, written = prototype.when;
    // mktime turns both copies into instants, so the comparison holds only if the trip through the
    // stored UTC text loses less than a second.
    EXPECT_EQ(std::mktime(&read), std::mktime(&written));
}

TEST_F(KelDbTest, OneObjectPerRowAndAnEmptyHandleForAMissingId) {
    TKelRowRef<Thing> a = Add(1);
    messages.lines.clear();
    // The cache hands back the same object, so a and again share it and its count is 2.
    TKelRowRef<Thing> again = table.GetRow(a->GetId());
    EXPECT_EQ(a.get(), again.get());
    EXPECT_EQ(a->RefCount(), 2);
    // An id with no row gives an empty handle, and neither lookup sends a message.
    EXPECT_FALSE(table.GetRow(9999));
    EXPECT_TRUE(messages.lines.empty());
    // A query refreshes the cached object from the file.
    db.ExecuteFormatted(nullptr, "UPDATE Thing SET number = 42 WHERE id_thing = %d;", a->GetId());
    TKelDbTable<Thing>::List list;
    table.GetRows("number", "42", list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].get(), a.get());
    EXPECT_EQ(a->number, 42);
    // The last handle takes the object out of the cache; the row stays stored.
    const int id = a->GetId();
    // list also held the object, so it is cleared before both handles are released; only then does
    // the cache drop the object.
    list.clear();
    a.Release();
    again.Release();
    EXPECT_EQ(table.FindCached(id), nullptr);
    EXPECT_EQ(table.GetRow(id)->number, 42);
}

TEST_F(KelDbTest, AHeldRowIsDeletedWhenItsLastHandleGoes) {
    TKelRowRef<Thing> held = Add(1);
    const int id = held->GetId();
    Add(1);
    messages.lines.clear();
    // Deleting a row that a handle still holds sends the delete message at once, but the row
    // leaves the file only when the last handle goes.
    table.DeleteRow(id);
    EXPECT_EQ(messages.lines, std::vector<std::string>{"delete " + std::to_string(id)});
    // Still stored, but queries no longer see it.
    EXPECT_EQ(Stored("SELECT COUNT(*) FROM Thing WHERE id_thing = " + std::to_string(id)), "1");
    EXPECT_FALSE(table.GetRow(id));
    TKelDbTable<Thing>::List ones;
    table.GetRows("number", "1", ones);
    EXPECT_EQ(ones.size(), 1u);
    held.Release();
    EXPECT_EQ(Stored("SELECT COUNT(*) FROM Thing WHERE id_thing = " + std::to_string(id)), "0");

    // ClearDeleted cancels a deletion.
    TKelRowRef<Thing> kept = Add(5);
    table.DeleteRow(kept->GetId());
    kept->ClearDeleted();
    const int kept_id = kept->GetId();
    kept.Release();
    EXPECT_TRUE(table.GetRow(kept_id));

    // Asked for twice, the deletion happens at once, and the object still held lets go of
    // its id, which the next new row is given here.
    TKelRowRef<Thing> twice = Add(7);
    const int twice_id = twice->GetId();
    table.DeleteRow(twice_id);
    table.DeleteRow(twice_id);
    EXPECT_EQ(Stored("SELECT COUNT(*) FROM Thing WHERE id_thing = " + std::to_string(twice_id)), "0");
    // The row is already gone from the file, so the new row can take its id while twice still
    // holds the old object.
    TKelRowRef<Thing> reborn = Add(8);
    ASSERT_TRUE(reborn);
    EXPECT_EQ(reborn->GetId(), twice_id);
    // Releasing the old object must neither delete nor overwrite the new row that now has this id.
    twice.Release();
    EXPECT_EQ(table.GetRow(twice_id)->number, 8);
    EXPECT_EQ(Stored("SELECT number FROM Thing WHERE id_thing = " + std::to_string(twice_id)), "8");
}

TEST_F(KelDbTest, UpdatesNameTheirColumnsInOneMessageAndDeleteAllIsSilent) {
    TKelRowRef<Thing> row = Add(1);
    messages.lines.clear();
    row->number = 2;
    row->text = "two";
    // Any number of column names can be given; one message names them all in the order given.
    table.UpdateColumns(*row, "text", "number");
    EXPECT_EQ(messages.lines,
              std::vector<std::string>{"update " + std::to_string(row->GetId()) + " text number"});
    EXPECT_EQ(Stored("SELECT text || number FROM Thing"), "two2");

    Add(3);
    messages.lines.clear();
    table.DeleteAll();
    EXPECT_TRUE(messages.lines.empty());
    EXPECT_EQ(Stored("SELECT COUNT(*) FROM Thing"), "1"); // the held row waits for its handle
    row.Release();
    EXPECT_EQ(Stored("SELECT COUNT(*) FROM Thing"), "0");
}

TEST_F(KelDbTest, EngineErrorsBecomeExceptionsWithTheEngineText) {
    Add(1);
    TKelDbTable<Thing>::List list;
    try {
        // This GetRows takes a condition text, so an unknown column there reaches the engine,
        // whose error text the exception carries.
        table.GetRows("no_such_column = 1", list);
        FAIL();
    } catch (const KelDbException& e) {
        EXPECT_NE(std::string(e.what()).find("no_such_column"), std::string::npos) << e.what();
    }
    EXPECT_THROW(table.UpdateColumns(*table.GetRow(1), "no_such_column"), KelDbException);
    // TableExists asks the file, so a table object for a name the file lacks reports false.
    EXPECT_FALSE(KelDbTable(&db, "Missing", "id").TableExists());
    EXPECT_TRUE(table.TableExists());

    // A receiver that throws stops the query; its reason is the exception's text.
    struct Throwing : KelDbCallback {
        bool OnRow(int, char**, char**) override { throw std::runtime_error("receiver gave up"); }
    } throwing;
    try {
        db.ExecuteFormatted(&throwing, "SELECT * FROM Thing;");
        FAIL();
    } catch (const KelDbException& e) {
        EXPECT_STREQ(e.what(), "receiver gave up");
    }
    // A column the program does not know is passed over.
    db.Execute("ALTER TABLE Thing ADD COLUMN later TEXT DEFAULT 'x';");
    table.GetRows("number", "1", list);
    EXPECT_EQ(list.size(), 1u);
}

TEST_F(KelDbTest, ATransactionLeftWithoutCommitRollsBack) {
    {
        // Leaving this scope without Commit undoes both Adds; the second connection sees nothing
        // until the committed block below.
        KelDbTransaction transaction(db);
        EXPECT_TRUE(db.InTransaction());
        Add(1);
        Add(2);
    }
    EXPECT_FALSE(db.InTransaction());
    EXPECT_EQ(Stored("SELECT COUNT(*) FROM Thing"), "0");
    {
        KelDbTransaction transaction(db);
        Add(3);
        transaction.Commit();
    }
    EXPECT_EQ(Stored("SELECT COUNT(*) FROM Thing"), "1");
}
