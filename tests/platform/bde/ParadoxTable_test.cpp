/*
 * Checks how Paradox tables are read, using sample files on disk and tables that a test writer
 * builds. A typical test fills a ParadoxWriter, takes the bytes of its .DB and .MB or writes them
 * to a scratch folder, opens them as a ParadoxTable and moves a Cursor over the records. Values
 * are compared as text: Show turns a Value into one fixed spelling, and ReadAll collects those
 * strings for a whole table. Failures are compared by the code an EDBEngineError carries, with 0
 * standing for success. The damage tests patch bytes of a healthy file at known offsets and expect
 * either a certain error or a single unreadable value. Tests that need the sample folder skip
 * themselves when it is absent.
 */
#include "platform/bde/ParadoxTable.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "platform/bde/ParadoxCrypt.h"
#include "platform/bde/ParadoxLayout.h"
#include "platform/win/Windows.h"
#include "tests/support/ParadoxWriter.h"
#include "tests/support/TestSupport.h"

namespace {

namespace L = bde::pxlayout;
using bde::ParadoxTable;
using bde::Value;
using bde::ValueKind;
using kztest::ParadoxWriter;
using kztest::PxCell;
using kztest::PxField;
using kztest::PxOptions;
using kztest::Sjis;
namespace errc = bde::errc;

// The list goes to every sample table, encrypted or not: a table without encryption opens whatever
// passwords are offered, and an encrypted one opens when one entry of the list fits.
const std::vector<std::string> kPasswords = {"123", "kz-secret"};

// REQUIRE_SAMPLES relies on this and must stand directly in a test body, because GTEST_SKIP works
// by returning from the function it is written in. Called from a helper, it would leave the helper
// and let the test run on.
bool HaveSamples() { return std::filesystem::is_directory(KZ_SAMPLES_DIR); }
std::string Sample(const std::string& relative) { return std::string(KZ_SAMPLES_DIR) + "/" + relative; }
#define REQUIRE_SAMPLES() \
  if (!HaveSamples()) GTEST_SKIP() << "no sample tables at " KZ_SAMPLES_DIR

// Takes code page 932 bytes, the form in which the reader delivers text by default. A failed
// conversion yields a marker string, so the comparison fails with something readable instead of an
// exception from an empty optional.
std::string Utf8(std::string_view cp932) { return win::Cp932ToUtf8(cp932).value_or("<not cp932>"); }

std::string Hex(std::string_view bytes) {
  std::string out = "0x";
  // Two hex digits and the terminating zero, which is all one snprintf call below writes.
  char buf[3];
  // The loop variable is unsigned on purpose: a plain char of 0x82 may be negative, would widen to
  // 0xffffff82 and print as more than two digits.
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// The sign is written apart from the year because %04d counts a minus sign as part of its width:
// year -1 would come out as "-001". Printed this way, day -366 gives "-0001-12-31" and day 0 gives
// "0000-12-31".
std::string ShowDate(std::int32_t days) {
  const bde::CivilDate d = bde::DateFromDays(days);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%04d-%02d-%02d", d.year < 0 ? "-" : "", d.year < 0 ? -d.year : d.year, d.month,
                d.day);
  return buf;
}

// Milliseconds appear only when they are not zero, so 3601000 gives "01:00:01" and 86399999 gives
// "23:59:59.999". Expected strings have to follow the same rule.
std::string ShowTime(std::int32_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60);
  std::string s = buf;
  if (ms % 1000 != 0) {
    std::snprintf(buf, sizeof buf, ".%03d", ms % 1000);
    s += buf;
  }
  return s;
}

// to_chars without a precision gives the shortest text that reads back as the same double, so
// 1234.56 shows as "1234.56" and not with a tail of rounding digits. It writes no terminating
// zero, hence the string is built up to r.ptr.
std::string ShowDouble(double d) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// A value as text for comparisons: text in UTF-8, short bytes in hex.
std::string Show(const Value& v) {
  switch (v.Kind()) {
    case ValueKind::kNull: return "NULL";
    case ValueKind::kInteger: return std::to_string(v.AsInteger());
    case ValueKind::kDouble: return ShowDouble(v.AsDouble());
    case ValueKind::kBool: return v.AsBool() ? "true" : "false";
    case ValueKind::kText: return Utf8(v.Bytes());
    // Up to 16 bytes are spelled out in hex; longer values show only their length, which keeps
    // failure messages short but also means that two long values of equal size look the same here.
    case ValueKind::kBytes:
      return v.Bytes().size() <= 16 ? Hex(v.Bytes()) : "bytes[" + std::to_string(v.Bytes().size()) + "]";
    case ValueKind::kDate: return ShowDate(v.Days());
    case ValueKind::kTime: return ShowTime(v.Milliseconds());
    // Day and time of day come from separate functions so that moments before day 0 work: the day
    // must be rounded down and the time counted forward from its midnight, not truncated towards
    // zero.
    case ValueKind::kTimestamp:
      return ShowDate(static_cast<std::int32_t>(bde::TimestampDays(v.TimestampMs()))) + " " +
             ShowTime(bde::TimestampTimeOfDay(v.TimestampMs()));
    case ValueKind::kDecimal: return std::string(v.Bytes());
    // The error code is part of the text, so an expected "unreadable 10019" checks both that the
    // value was refused and why.
    case ValueKind::kUnreadable: return "unreadable " + std::to_string(v.UnreadableCode());
  }
  return "?";
}

// Expected values: "len=N" stands for a text or bytes value of N bytes.
bool Matches(const Value& v, const std::string& expected) {
  // The length form applies only to text and bytes. For another kind the string falls through to
  // Show and does not match, so "len=255" cannot pass by accident on a number or on NULL.
  if (expected.rfind("len=", 0) == 0 && (v.Kind() == ValueKind::kText || v.Kind() == ValueKind::kBytes))
    return v.Bytes().size() == std::stoul(expected.substr(4));
  return Show(v) == expected;
}

using Rows = std::vector<std::vector<std::string>>;

// Every record's values of the given fields, shown.
Rows ReadAll(const ParadoxTable& table, std::vector<std::size_t> fields = {}) {
  // An empty list means all fields in table order. Passing a list both selects and orders the
  // columns of the result.
  if (fields.empty())
    for (std::size_t i = 0; i < table.Info().fields.size(); ++i) fields.push_back(i);
  Rows rows;
  bde::Cursor cursor = table.NewCursor();
  while (cursor.Next()) {
    rows.emplace_back();
    // Get is used and not GetChecked: an unreadable value is then shown as text in its cell, where
    // GetChecked would throw and end the whole read.
    for (std::size_t f : fields) rows.back().push_back(Show(cursor.Get(f)));
  }
  return rows;
}

// Returns the code of the EDBEngineError that the call throws, or 0 when it returns normally.
// Exceptions of other types are not caught, so they fail the test instead of passing for a code.
int OpenError(const std::function<void()>& open) {
  try {
    open();
  } catch (const EDBEngineError& e) {
    return e.Code();
  }
  return 0;
}

// --- The shared sample tables ----------------------------------------------

struct SampleCase {
  std::string file;
  int versionId;
  std::uint32_t records;
  std::uint32_t blockSize;
  std::uint16_t headerSize;
  std::size_t fields;
  Rows firstRows;      // the leading fields of the leading records
  int unreadable = 0;  // values that cannot be delivered; -1: not counted here
};

// The thirteen expected rows of the three TREEMST samples, which differ in how they are stored but
// not in content. The text "NULL" is what Show prints for a null value, and the argument is
// repeated as the third column of each row.
Rows TreeRows(const std::string& bikou) {
  const char* pairs[][2] = {{"101", "00020"}, {"201", "02000"},  {"101", "00020"}, {"1", "99999"},   {"202", "07000"},
                            {"101", "20"},    {"NULL", "00021"}, {"101", "NULL"},  {"201", "47000"}, {"3", "99999"},
                            {"101", "00021"}, {"4", "99999"},    {"201", "99999"}};
  Rows rows;
  for (const auto& p : pairs) rows.push_back({p[0], p[1], bikou});
  return rows;
}

// The same four rows are expected from the V3, V4, V9, V11 and V12 samples, so a difference in
// reading between file versions shows up as a failed comparison.
const Rows kVersionRows = {
    {"2", "00020", "北海道"}, {"1", "00040", "東京都千代田区"}, {"1", "00020", "NULL"}, {"NULL", "13101", "ソフト"}};
const Rows kTanrefRows = {{"7"}, {"31254"}, {"NULL"}, {"100"}, {"31254"}, {"2147483647"}, {"NULL"}};

// Each entry gives the file, version, record count, block size, header size, field count and the
// leading rows. Rows may cover less than the table: CUSTOMER.DB lists 3 of its 10 fields for 1 of
// its 20 records, and an empty list checks the header and the count alone. Leaving out the last
// member expects no unreadable value at all.
std::vector<SampleCase> SampleCases() {
  const std::string kana(20, '\0');
  return {
      {"made-here/TREEMST.DB", 12, 13, 2048, 2048, 3, TreeRows("ソフト表能")},
      {"made-here/TREEMST_LONG.DB", 12, 13, 2048, 2048, 3, TreeRows("ソフト表能")},
      {"made-here/TREEMST_ENC.DB", 12, 13, 2048, 2048, 3, TreeRows("ソフト表能")},
      {"made-here/TANSUREFERMST.DB", 12, 7, 2048, 2048, 1, kTanrefRows},
      {"made-here/TANSUREFERMST_ENC.DB", 12, 7, 2048, 2048, 1, kTanrefRows},
      {"made-here/KANA.DB", 12, 3, 2048, 2048, 1, {{"ｱｱｱｱｱｱｱｱｱｱｱｱｱｱｱｱｱｱｱｱ"}, {"ｱｱｱｱｱｱｱｱｱｱｱｱｱ"}, {"ｱｱｱｱｱｱｱｱｱｱｱｱｱｱ"}}},
      {"made-here/ALLTYPES.DB",
       12,
       4,
       2048,
       2048,
       10,
       {{"日本語", "12", "31254", "0", "1234.56", "1", "false", "2024-02-29", "13:45:07", "1999-12-31 23:59:58"},
        {"日本語", "-32767", "-2147483647", "-0.5", "1234.56", "2", "true", "2024-02-28", "13:45:07",
         "1999-12-31 23:59:58"},
        {"日本語", "14", "31256", "6.5", "1234.56", "3", "false", "2024-02-27", "13:45:07", "1999-12-31 23:59:58"},
        {"NULL", "NULL", "NULL", "NULL", "NULL", "4", "NULL", "NULL", "NULL", "NULL"}}},
      {"made-here/versions/V3.DB", 3, 4, 2048, 2048, 3, kVersionRows},
      {"made-here/versions/V4.DB", 4, 4, 2048, 2048, 3, kVersionRows},
      {"made-here/versions/V9.DB", 9, 4, 2048, 2048, 3, kVersionRows},
      {"made-here/versions/V11.DB", 11, 4, 2048, 2048, 3, kVersionRows},
      {"made-here/versions/V12.DB", 12, 4, 2048, 2048, 3, kVersionRows},
      {"made-here/JP932.DB", 12, 3, 2048, 2048, 2, {{"1", "日本ｶﾀｶﾅ"}, {"2", "ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄ"}, {"3", "あいう"}}},
      {"public/paradoxReader/CONTACTS.DB", 12, 55, 2048, 2048, 4, {}},
      {"public/paradoxReader/MEMBRE.DB", 12, 6, 16384, 4096, 92, {}, -1},
      {"public/paradoxReader/PCLDATA/SYMBOLS.DB", 3, 32, 1024, 201, 2, {}},
      {"public/paradoxdriver/areas/STATES.DB", 3, 53, 1024, 221, 4, {{"AK", "Alaska", "995", "999"}}},
      // Six city lists with accents that code page 932 lacks (é, è).
      {"public/paradoxdriver/db/AREACODES.DB", 12, 370, 16384, 2048, 3, {}, 6},
      {"public/paradoxdriver/db/CUSTOMER.DB", 12, 20, 2048, 2048, 10, {{"1", "Luke", "Justice"}}},
      {"public/paradoxdriver/db/DECIMAL.DB", 12, 9, 2048, 2048, 1, {{"-200"}, {"-20"}, {"-1"}}},
      {"public/paradoxdriver/encrypt/encrypted.db",
       11,
       4,
       2048,
       2048,
       2,
       {{"1", "Value 1"}, {"2", "Value 2"}, {"3", "Value 3"}, {"4", "Last one"}}},
      {"public/paradoxdriver/encrypt/encryptedmemo.db", 9, 2, 2048, 2048, 1, {}},
      {"public/paradoxdriver/fields/bcd.db",
       11,
       3,
       2048,
       2048,
       3,
       {{"1.23", "1", "0.12299999999999999800000000000000"},
        {"-1.23", "-1", "-0.12299999999999999800000000000000"},
        {"0.00", "NULL", "0.99990000000000001180000000000000"}}},
      {"public/paradoxdriver/fields/bytes.db", 11, 1, 2048, 2048, 1, {{"len=255"}}},
      {"public/paradoxdriver/fields/date35.db", 4, 3, 2048, 2048, 1, {{"2018-01-01"}, {"2018-02-01"}, {"2018-01-02"}}},
      {"public/paradoxdriver/fields/date4.db", 9, 3, 2048, 2048, 1, {{"2018-01-01"}, {"2018-02-01"}, {"2018-01-02"}}},
      {"public/paradoxdriver/fields/date5.db",
       11,
       3,
       2048,
       2048,
       2,
       {{"2018-01-01", "10:00:00"}, {"2018-02-01", "10:30:00"}, {"2018-01-02", "09:25:25"}}},
      {"public/paradoxdriver/fields/date7.db",
       11,
       5,
       2048,
       2048,
       2,
       {{"2018-01-01", "10:00:00"}, {"2018-02-01", "10:30:00"}, {"2018-01-02", "09:25:25"}}},
      {"public/paradoxdriver/fields/fmemo.db", 11, 2, 2048, 2048, 2, {{"1", "len=169"}, {"2", "len=726"}}},
      {"public/paradoxdriver/fields/graphic240.db", 11, 1, 2048, 2048, 2, {{"1", "len=20078"}}},
      {"public/paradoxdriver/fields/logical.db", 11, 4, 2048, 2048, 1, {{"true"}, {"false"}, {"true"}}},
      {"public/paradoxdriver/fields/long.db", 11, 3, 2048, 2048, 2, {{"1", "1"}, {"2", "2"}, {"3", "NULL"}}},
      {"public/paradoxdriver/fields/memo.db", 11, 2, 2048, 2048, 2, {{"1", "len=555"}, {"2", "01234567890\n"}}},
      {"public/paradoxdriver/fields/ole.db", 11, 1, 2048, 2048, 2, {{"1"}}},
      {"public/paradoxdriver/fields/time.db", 11, 3, 2048, 2048, 1, {{"01:00:01"}, {"NULL"}, {"03:00:03"}}},
      {"public/paradoxdriver/fields/timestamp.db", 11, 2, 2048, 2048, 1, {{"NULL"}, {"2020-02-01 01:00:01"}}},
      {"public/paradoxdriver/joins/paradox-ascii.db", 9, 0, 2048, 2048, 1, {}},
      {"public/paradoxdriver/mtdemo/EMPLOYEE.DB", 3, 21, 1024, 222, 3, {{"A", "1", "Cynthia Elkins"}}},
  };
}

// Reads each table to its end and fetches each field of each record, even where no expected row is
// given, so that the count of unreadable values covers the whole table and not just the listed
// rows.
TEST(ParadoxTable, ReadsEverySampleTable) {
  REQUIRE_SAMPLES();
  for (const SampleCase& c : SampleCases()) {
    SCOPED_TRACE(c.file);
    std::unique_ptr<ParadoxTable> table;
    ASSERT_NO_THROW(table = ParadoxTable::Open(Sample(c.file), kPasswords));
    const bde::TableInfo& info = table->Info();
    EXPECT_EQ(info.versionId, c.versionId);
    EXPECT_EQ(info.recordCount, c.records);
    EXPECT_EQ(info.blockSize, c.blockSize);
    EXPECT_EQ(info.headerSize, c.headerSize);
    EXPECT_EQ(info.fields.size(), c.fields);

    bde::Cursor cursor = table->NewCursor();
    std::uint64_t n = 0;
    int unreadable = 0;
    while (cursor.Next()) {
      // Position is the zero-based number of the current record, so the first successful Next must
      // leave it at 0.
      EXPECT_EQ(cursor.Position(), n);
      for (std::size_t f = 0; f < info.fields.size(); ++f)
        if (cursor.Get(f).Kind() == ValueKind::kUnreadable) ++unreadable;
      // Only the listed rows and the listed leading fields are compared; later records still count
      // towards n and the unreadable total.
      if (n < c.firstRows.size()) {
        const auto& row = c.firstRows[n];
        for (std::size_t f = 0; f < row.size(); ++f) {
          const Value v = cursor.Get(f);
          EXPECT_TRUE(Matches(v, row[f])) << "record " << n << " field " << f << ": " << Show(v) << " != " << row[f];
        }
      }
      ++n;
    }
    EXPECT_EQ(n, c.records);
    if (c.unreadable >= 0) {
      EXPECT_EQ(unreadable, c.unreadable);
    }
    EXPECT_FALSE(cursor.Next()) << "a cursor past the end stays there";
  }
}

// Passwords are tried one after the other until one fits, so a wrong one before the right one does
// no harm. Letter case matters, an empty string is no password for these files, and a table that
// is not encrypted opens with a password it does not need.
TEST(ParadoxTable, EncryptedSamplesNeedTheirPasswordInItsLetterCase) {
  REQUIRE_SAMPLES();
  const struct {
    std::string file;
    std::vector<std::string> passwords;
    int code;
  } cases[] = {
      {"public/paradoxdriver/encrypt/encrypted.db", {"123"}, 0},
      {"public/paradoxdriver/encrypt/encrypted.db", {"wrong", "123"}, 0},
      {"public/paradoxdriver/encrypt/encrypted.db", {}, errc::kPasswordRequired},
      {"public/paradoxdriver/encrypt/encrypted.db", {"1234"}, errc::kPasswordRequired},
      {"public/paradoxdriver/encrypt/encryptedmemo.db", {"12"}, errc::kPasswordRequired},
      {"made-here/TREEMST_ENC.DB", {"kz-secret"}, 0},
      {"made-here/TREEMST_ENC.DB", {"KZ-SECRET"}, errc::kPasswordRequired},
      {"made-here/TREEMST_ENC.DB", {"Kz-secret"}, errc::kPasswordRequired},
      {"made-here/TREEMST_ENC.DB", {""}, errc::kPasswordRequired},
      {"made-here/TANSUREFERMST_ENC.DB", {}, errc::kPasswordRequired},
      {"made-here/TREEMST.DB", {"anything"}, 0},
  };
  for (const auto& c : cases) {
    const int code = OpenError([&] { ParadoxTable::Open(Sample(c.file), c.passwords); });
    EXPECT_EQ(code, c.code) << c.file << " with " << c.passwords.size() << " passwords";
  }
  // The error must tell the user which table wants a password: the message contains the file's
  // name, while FileName() returns the path exactly as it was passed to Open.
  try {
    ParadoxTable::Open(Sample("made-here/TREEMST_ENC.DB"), {});
    FAIL() << "opened without a password";
  } catch (const EDBEngineError& e) {
    EXPECT_NE(std::string(e.what()).find("TREEMST_ENC.DB"), std::string::npos) << e.what();
    EXPECT_EQ(e.FileName(), Sample("made-here/TREEMST_ENC.DB"));
  }
}

TEST(ParadoxTable, SampleBlobsComeFromTheBlobFile) {
  REQUIRE_SAMPLES();
  {
    auto table = ParadoxTable::Open(Sample("public/paradoxdriver/fields/graphic240.db"), {});
    bde::Cursor c = table->NewCursor();
    ASSERT_TRUE(c.Next());
    const Value image = c.GetChecked(1);
    ASSERT_EQ(image.Kind(), ValueKind::kBytes);
    EXPECT_EQ(image.Bytes().substr(0, 2), "BM") << "the 8-byte prefix is not part of the image";
  }
  {
    auto table = ParadoxTable::Open(Sample("public/paradoxdriver/fields/ole.db"), {});
    bde::Cursor c = table->NewCursor();
    ASSERT_TRUE(c.Next());
    const Value ole = c.GetChecked(1);
    ASSERT_EQ(ole.Kind(), ValueKind::kBytes);
    // Needed before the next lines: bytes 4 to 7 are read directly, and size() - 8 would wrap
    // around for a shorter value.
    ASSERT_GT(ole.Bytes().size(), 8u);
    const auto* p = reinterpret_cast<const unsigned char*>(ole.Bytes().data());
    EXPECT_EQ(Hex(ole.Bytes().substr(0, 4)), "0x01000002");
    // The value starts with an 8-byte header whose last four bytes give, low byte first, the
    // length of what follows. The top byte is widened to size_t before the shift because shifting
    // it by 24 as an int could reach the sign bit.
    EXPECT_EQ(p[4] | (p[5] << 8) | (p[6] << 16) | (static_cast<std::size_t>(p[7]) << 24), ole.Bytes().size() - 8);
  }
  {
    auto table = ParadoxTable::Open(Sample("public/paradoxdriver/db/CUSTOMER.DB"), {});
    bde::Cursor c = table->NewCursor();
    ASSERT_TRUE(c.Next());
    EXPECT_EQ(Show(c.GetChecked(8)), "Small comment (less 100 symbols)");
  }
  {
    // Opens the table with its password and checks that each memo comes out as text longer than
    // 1000 bytes; the wording itself is not compared.
    auto table = ParadoxTable::Open(Sample("public/paradoxdriver/encrypt/encryptedmemo.db"), {"123"});
    bde::Cursor c = table->NewCursor();
    while (c.Next()) {
      const Value memo = c.GetChecked(0);
      ASSERT_EQ(memo.Kind(), ValueKind::kText);
      EXPECT_GT(memo.Bytes().size(), 1000u);
    }
  }
}

TEST(ParadoxTable, SampleWithoutItsBlobFileAndWithTextOutsideCodePage932) {
  REQUIRE_SAMPLES();
  const std::string file = Sample("public/paradoxReader/MEMBRE.DB");
  auto table = ParadoxTable::Open(file, {});
  const bde::TableInfo& info = table->Info();
  // FieldIndex takes names in code page 932, hence Sjis. Finding index 90 also shows that the
  // nameless field before it still takes up its place in the numbering.
  ASSERT_EQ(table->FieldIndex(Sjis("N° Licence")), 90);
  EXPECT_FALSE(info.fields[89].name.has_value()) << "é has no code page 932 form";
  EXPECT_EQ(info.fields[89].storedName, "Mari\x82");  // code page 437
  EXPECT_EQ(table->FieldIndex("memo"), 52);

  // The same records read as converted and as stored, side by side: French
  // text is unreadable converted and comes through as stored (code page 437).
  bde::OpenOptions stored;
  stored.storedText = true;
  auto raw = ParadoxTable::Open(file, {}, stored);
  std::map<int, int> unreadable;  // code -> count
  bde::Cursor c = table->NewCursor();
  bde::Cursor r = raw->NewCursor();
  while (c.Next()) {
    // Both cursors move in step, so r stands on the same record as c whenever a field is compared
    // below.
    ASSERT_TRUE(r.Next());
    for (std::size_t f = 0; f < info.fields.size(); ++f) {
      const Value v = c.Get(f);
      if (v.Kind() != ValueKind::kUnreadable) continue;
      ++unreadable[v.UnreadableCode()];
      if (f == 52) {
        EXPECT_EQ(v.UnreadableCode(), errc::kBlobFileMissing);
        // A memo field keeps ten of its bytes for the reference to the blob file; what is left
        // holds the start of the text. With a size of 11 that is a single byte, and it is what an
        // unreadable value can still offer.
        EXPECT_EQ(v.Bytes().size(), 1u) << "the leader of an M11 field";
        EXPECT_GT(v.BlobLength(), 1u);
      }
      if (v.UnreadableCode() == errc::kTranslateError) {
        const Value asStored = r.Get(f);
        ASSERT_EQ(asStored.Kind(), ValueKind::kText);
        EXPECT_EQ(asStored.Bytes(), v.Bytes());
      }
    }
  }
  // Asking the map for a code that never occurred inserts a count of 0, so a missing kind of
  // failure fails the expectation cleanly. The exact counts are left open.
  EXPECT_GT(unreadable[errc::kBlobFileMissing], 0);
  EXPECT_GT(unreadable[errc::kTranslateError], 0);
}

// --- Tables of our own writer -------------------------------------------------

const std::vector<PxField> kAllTypes = {
    {"A_ALPHA", 'A', 10}, {"A_SHORT", 'S'},    {"A_LONG", 'I'},     {"A_NUMBER", 'N'}, {"A_MONEY", '$'},
    {"A_AUTOINC", '+'},   {"A_LOGICAL", 'L'},  {"A_DATE", 'D'},     {"A_TIME", 'T'},   {"A_TS", '@'},
    {"A_BCD", '#', 2},    {"A_BYTES", 'Y', 4}, {"A_MEMO", 'M', 20},
};

// One record in two forms, matched by index: what the writer is given and what Show must print
// after reading. The order of both follows kAllTypes.
struct Row {
  std::vector<PxCell> cells;
  std::vector<std::string> shown;
};

// Row i of a table of every type, with what the reader should show for it.
Row AllTypesRow(int i) {
  // Day 1 is 0001-01-01 and day 0 the day before it. Year 0 counts as a leap year of 366 days, so
  // day -366 is the last day of year -1. The pairs cover the epoch edge, a leap day and both sides
  // of zero.
  static const std::pair<std::int32_t, const char*> dates[] = {
      {1, "0001-01-01"}, {719163, "1970-01-01"}, {738945, "2024-02-29"}, {-366, "-0001-12-31"}, {0, "0000-12-31"}};
  static const std::pair<std::int32_t, const char*> times[] = {
      {0, "00:00:00"}, {3601000, "01:00:01"}, {86399999, "23:59:59.999"}};
  // The lowest values are -32767 and, below, -2147483647. Integers are stored with the top bit
  // flipped, so 0 becomes 0x8000 and -32768 would become all zero bytes, which Paradox uses for a
  // blank field.
  static const std::int64_t shorts[] = {-32767, -1, 0, 1, 32767};
  static const std::int64_t longs[] = {-2147483647, 0, 2147483647, 31254};
  static const double numbers[] = {-0.5, 0.0, 6.5, 1e300, -1e-300};
  static const char* decimals[] = {"1.23", "-1.23", "0.00", "123456789012345678901234567890.12", "-0.5"};
  // Differs from the list above only in its last entry: the field has two decimal places, so
  // "-0.5" goes in and "-0.50" comes back.
  static const char* decimalsShown[] = {"1.23", "-1.23", "0.00", "123456789012345678901234567890.12", "-0.50"};
  Row r;
  // Appends to both lists at once, which keeps them the same length. All cells go through here, so
  // the calls below must stay in the order of kAllTypes.
  const auto add = [&](PxCell cell, std::string shown) {
    r.cells.push_back(std::move(cell));
    r.shown.push_back(std::move(shown));
  };
  // std::monostate is the writer's cell for NULL. The value and its text are still computed by the
  // caller but dropped in that case.
  const auto nullIf = [&](bool isNull, PxCell cell, std::string shown) {
    if (isNull)
      add(std::monostate{}, "NULL");
    else
      add(std::move(cell), std::move(shown));
  };
  const std::string alpha = "表" + std::to_string(i);
  // The nulls follow different divisors so that they fall in different records: record 0 has a
  // null text, short and money, record 3 a null money and bytes, record 4 a null logical. The
  // writer is given code page 932 bytes while the expected text stays in UTF-8.
  nullIf(i % 7 == 0, Sjis(alpha), alpha);
  nullIf(i % 11 == 0, shorts[i % 5], std::to_string(shorts[i % 5]));
  add(longs[i % 4], std::to_string(longs[i % 4]));
  add(numbers[i % 5], ShowDouble(numbers[i % 5]));
  nullIf(i % 3 == 0, 1234.56, "1234.56");
  add(std::int64_t{i + 1}, std::to_string(i + 1));
  nullIf(i % 5 == 4, i % 2 == 1, i % 2 == 1 ? "true" : "false");
  const auto& date = dates[i % 5];
  add(kztest::PxDate{date.first}, date.second);
  const auto& time = times[i % 3];
  add(kztest::PxTime{time.first}, time.second);
  // Milliseconds are counted in 64 bits, since days times the milliseconds of a day overflow 32.
  // Record 13 combines day -366 with 3601000 ms, a negative total that is not a whole day: cutting
  // towards zero would give day -365, which is 0000-01-01, instead of "-0001-12-31 01:00:01".
  add(kztest::PxTimestamp{static_cast<double>(std::int64_t{date.first} * bde::kMsPerDay + time.first)},
      std::string(date.second) + " " + time.second);
  add(kztest::PxDecimal{decimals[i % 5]}, decimalsShown[i % 5]);
  nullIf(i % 4 == 3, std::string("\x00\x01\xFF\x00", 4), "0x0001ff00");
  // Memos: none, held in the record, in a shared blob block, in a block of its own.
  const std::string memos[] = {"", "memo " + std::to_string(i), std::string(100 + i, 'm'), std::string(3000 + i, 'M')};
  // The memo field has size 20, which leaves 10 bytes of text inside the record beside the 10-byte
  // reference. "memo 57" fits there; the 102 bytes of record 2 and the 3003 of record 3 go to the
  // .MB.
  const std::string& memo = memos[i % 4];
  // An empty memo cannot be told from a null one after reading, so NULL is expected for it.
  add(memo, memo.empty() ? "NULL" : memo);
  return r;
}

// One way of laying out a table on disk. The same records must read back alike whatever the
// version, block size, encryption, block order or number of unused blocks.
struct Layout {
  int versionId;
  int blockSizeKB;
  bool encrypted;
  bool shuffle;
  int freeBlocks;
};

// Names the layout in failure messages, for example "v4 2KB encrypted shuffled +1 free".
std::string Describe(const Layout& l) {
  return "v" + std::to_string(l.versionId) + " " + std::to_string(l.blockSizeKB) + "KB" +
         (l.encrypted ? " encrypted" : "") + (l.shuffle ? " shuffled" : "") +
         (l.freeBlocks ? " +" + std::to_string(l.freeBlocks) + " free" : "");
}

TEST(ParadoxWriter, TablesOfEveryTypeReadBackInEveryLayout) {
  const Layout layouts[] = {
      {3, 1, false, false, 0},   {4, 2, true, true, 1},   {5, 3, false, true, 0},
      {9, 4, true, false, 2},    {10, 1, false, true, 1}, {11, 16, true, false, 0},
      {12, 32, false, false, 0}, {12, 1, true, true, 3},  {12, 2, false, false, 0},
  };
  // 60 is 3 times 4 times 5, so each combination of i % 3, i % 4 and i % 5 occurs exactly once.
  // That pairs each date with each time of day, among others; a smaller number would leave
  // combinations out.
  constexpr int kRows = 60;
  for (const Layout& l : layouts) {
    SCOPED_TRACE(Describe(l));
    PxOptions options;
    options.versionId = l.versionId;
    options.blockSizeKB = l.blockSizeKB;
    // An empty password makes the writer produce a table without encryption, which the check of
    // Info().encrypted below relies on.
    options.password = l.encrypted ? "kz-secret" : "";
    options.shuffleChain = l.shuffle;
    options.freeBlocks = l.freeBlocks;
    ParadoxWriter writer(kAllTypes, options);
    Rows expected;
    for (int i = 0; i < kRows; ++i) {
      const Row row = AllTypesRow(i);
      writer.Add(row.cells);
      expected.push_back(row.shown);
    }
    const ParadoxWriter::Files files = writer.Build();
    // The password is offered for all layouts, including those that need none.
    auto table = ParadoxTable::OpenBuffer("ALL.DB", files.db, files.mb, {"kz-secret"});
    EXPECT_EQ(table->Info().versionId, l.versionId);
    EXPECT_EQ(table->Info().encrypted, l.encrypted);
    EXPECT_EQ(table->Info().recordCount, static_cast<std::uint32_t>(kRows));
    EXPECT_EQ(table->Info().headerSize, writer.HeaderSize());
    // Index 10 is A_BCD. For this type the size byte of the descriptor holds the number of decimal
    // places and not a width, while the value always takes 17 bytes in the record; the next line
    // checks that the two are kept apart.
    EXPECT_EQ(table->Info().fields[10].sizeByte, 2) << "BCD keeps its decimal places";
    EXPECT_EQ(table->Info().fields[10].width, 17);
    const Rows rows = ReadAll(*table);
    // Has to stop the test on a difference, since the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << "record " << i;
    // front() on an empty list would be undefined, but the streamed part of an expectation is
    // evaluated only when it fails, and then there is a warning to show.
    EXPECT_TRUE(table->Info().warnings.empty()) << table->Info().warnings.front();
  }
}

TEST(ParadoxWriter, EncryptedTablesAgreeWithTheSharedSample) {
  REQUIRE_SAMPLES();
  std::ifstream in(Sample("public/paradoxdriver/encrypt/encrypted.db"), std::ios::binary);
  const std::string shared((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A 2048-byte header and one 2048-byte block. The lambda below cuts out the second half on that
  // basis.
  ASSERT_EQ(shared.size(), 4096u);

  // The options, fields and records repeat those of the sample, so the two files can be compared
  // byte by byte where it matters: the key in the header and the used part of the only data block.
  PxOptions options;
  options.versionId = 11;
  options.codePage = 850;
  options.password = "123";
  ParadoxWriter writer({{"Id", '+'}, {"Text", 'A', 30}}, options);
  writer.Add({std::int64_t{1}, std::string("Value 1")});
  writer.Add({std::int64_t{2}, std::string("Value 2")});
  writer.Add({std::int64_t{3}, std::string("Value 3")});
  writer.Add({std::int64_t{4}, std::string("Last one")});
  const std::string ours = writer.Build().db;
  EXPECT_EQ(Hex(ours.substr(L::kKey, 4)), Hex(shared.substr(L::kKey, 4))) << "the same key";

  // Decrypted, block 1 holds the same header and records in both.
  const auto decrypt = [](const std::string& file) {
    std::string block = file.substr(2048, 2048);
    bde::DecryptDataBlock(0x0A25E09A, 1, reinterpret_cast<std::uint8_t*>(block.data()), block.size());
    // Keeps the 6-byte block header and four records of 34 bytes, 4 for the autoincrement and 30
    // for the text, 142 bytes in all. What lies behind the last record carries no data and is not
    // compared.
    return block.substr(0, 6 + 4 * 34);
  };
  EXPECT_EQ(Hex(decrypt(ours)), Hex(decrypt(shared)));
  auto table = ParadoxTable::OpenBuffer("ENC.DB", ours, std::nullopt, {"123"});
  EXPECT_EQ(ReadAll(*table), (Rows{{"1", "Value 1"}, {"2", "Value 2"}, {"3", "Value 3"}, {"4", "Last one"}}));
}

// The right password is accepted wherever it stands in the list. An empty list, an empty string,
// another letter case and a trailing space are all refused, and with the same code, in an old file
// version and in a new one.
TEST(ParadoxTable, PasswordsAreCheckedAgainstTheKey) {
  for (int version : {4, 12}) {
    PxOptions options;
    options.versionId = version;
    options.password = "kz-secret";
    ParadoxWriter writer({{"N", 'S'}}, options);
    writer.Add({std::int64_t{5}});
    const std::string db = writer.Build().db;
    const struct {
      std::vector<std::string> passwords;
      int code;
    } cases[] = {
        {{"kz-secret"}, 0},
        {{"", "x", "kz-secret"}, 0},
        {{}, errc::kPasswordRequired},
        {{""}, errc::kPasswordRequired},
        {{"KZ-SECRET"}, errc::kPasswordRequired},
        {{"kz-secret "}, errc::kPasswordRequired},
        {{"123"}, errc::kPasswordRequired},
    };
    for (const auto& c : cases)
      EXPECT_EQ(OpenError([&] { ParadoxTable::OpenBuffer("P.DB", db, std::nullopt, c.passwords); }), c.code)
          << "version " << version << ", " << c.passwords.size() << " passwords";
  }
}

TEST(ParadoxTable, CursorFollowsTheChainAndSeeks) {
  PxOptions options;
  options.blockSizeKB = 1;
  options.shuffleChain = true;
  options.freeBlocks = 2;
  // With 7 records to a block, 50 records fill seven blocks and leave one record for an eighth.
  // The seeks and run lengths below depend on this number.
  options.recordsPerBlock = 7;
  ParadoxWriter writer({{"SYSTEMKUBN", 'S'}, {"JICHITAICODE", 'A', 5}}, options);
  constexpr int kRecords = 50;
  for (int i = 0; i < kRecords; ++i) writer.Add({std::int64_t{i}, std::to_string(10000 + i)});
  const auto files = writer.Build();
  auto table = ParadoxTable::OpenBuffer("TREEMST.DB", files.db, std::nullopt, {});

  bde::Cursor cursor = table->NewCursor();
  for (int i = 0; i < kRecords; ++i) {
    ASSERT_TRUE(cursor.Next());
    ASSERT_EQ(Show(cursor.Get(0)), std::to_string(i)) << "records in chain order, free blocks skipped";
  }
  EXPECT_FALSE(cursor.Next());

  // Jumps forwards and backwards that touch block edges: 6 and 7 are the last record of the first
  // block and the first of the second, 13 and 14 the next such pair, 42 starts the seventh block
  // and 49 stands alone in the eighth.
  for (std::uint64_t n : {49u, 0u, 6u, 7u, 42u, 13u, 14u}) {
    ASSERT_TRUE(cursor.Seek(n));
    EXPECT_EQ(cursor.Position(), n);
    EXPECT_EQ(Show(cursor.Get(1)), std::to_string(10000 + n));
  }
  // After a Seek, Next goes on from the record sought, so 47 is followed by 48.
  ASSERT_TRUE(cursor.Seek(47));
  ASSERT_TRUE(cursor.Next());
  EXPECT_EQ(Show(cursor.Get(0)), "48");
  EXPECT_FALSE(cursor.Seek(kRecords));
  EXPECT_FALSE(cursor.Next()) << "Seek past the end leaves the cursor there";
  ASSERT_TRUE(cursor.Seek(0));
  // Stored gives the field's bytes as they stand in the record, without conversion. A short is
  // held high byte first with the top bit flipped, so 0 appears as 0x8000.
  EXPECT_EQ(Hex(cursor.Stored(0)), "0x8000");

  // Runs: each block's records from the cursor's on, stored side by side; the
  // cursor moves within a run only when told, and Next goes on from there.
  bde::Cursor runs = table->NewCursor();
  const std::size_t size = table->Info().recordSize;
  std::string seen;  // the second field of every record, in order
  std::vector<std::size_t> lengths;
  while (runs.Next()) {
    const std::string_view run = runs.Run();
    ASSERT_EQ(run.size() % size, 0u);
    const std::size_t n = run.size() / size;
    lengths.push_back(n);
    // A record here is 7 bytes, a 2-byte short and 5 bytes of text; the offset skips the short and
    // takes the text as it is stored.
    for (std::size_t i = 0; i < n; ++i) seen += run.substr(i * size + 2, 5);
    // Advance(2) needs at least three records in the run. The last block holds just one, so it
    // skips this part.
    if (n > 2) {
      const std::uint64_t first = runs.Position();
      runs.Advance(2);
      EXPECT_EQ(runs.Position(), first + 2);
      EXPECT_EQ(Show(runs.Get(0)), std::to_string(first + 2));
      EXPECT_EQ(runs.Run(), run.substr(2 * size));
    }
    // Moves to the last record of the run, so that the next call of Next enters the following
    // block. In a full block the step above leaves 5 records, and advancing by 4 reaches the
    // seventh; with a run of one the step is 0. Otherwise Next would stay in the block and lengths
    // would hold extra entries.
    runs.Advance(runs.Run().size() / size - 1);
  }
  std::string expected;
  for (int i = 0; i < kRecords; ++i) expected += std::to_string(10000 + i);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(lengths, (std::vector<std::size_t>{7, 7, 7, 7, 7, 7, 7, 1}));
}

TEST(ParadoxTable, LargeTablesReadCompletely) {
  PxOptions options;
  ParadoxWriter writer({{"SYSTEMKUBN", 'S'}, {"JICHITAICODE", 'A', 5}}, options);
  constexpr int kRecords = 100000;
  std::vector<PxCell> row(2);
  for (int i = 0; i < kRecords; ++i) {
    // The two columns repeat with different periods, so records read twice, skipped or out of
    // order show up in the comparison. The remainder by 99999 stays within the field's five
    // characters: record 99998 holds "99998" and record 99999 holds "0".
    row[0] = std::int64_t{i % 300};
    row[1] = std::to_string(i % 99999);
    writer.Add(row);
  }
  const auto files = writer.Build();
  auto table = ParadoxTable::OpenBuffer("TREEMST.DB", files.db, std::nullopt, {});
  bde::Cursor cursor = table->NewCursor();
  std::int64_t sum = 0, expectedSum = 0;
  int n = 0;
  while (cursor.Next()) {
    sum += cursor.Get(0).AsInteger();
    expectedSum += n % 300;
    // Stops at the first difference; with an EXPECT one lost record could report nearly all the
    // records after it.
    ASSERT_EQ(cursor.Get(1).Bytes(), std::to_string(n % 99999));
    ++n;
  }
  EXPECT_EQ(n, kRecords);
  EXPECT_EQ(sum, expectedSum);
}

TEST(ParadoxTable, OpensFilesFoundAsTheWriterWroteThem) {
  kztest::ScratchFolder folder;
  // A memo of size 11 keeps one byte in the record. "a" therefore needs no blob file, while the 40
  // bytes of the second note can only come from the .MB, which makes the second row the proof that
  // the renamed file was found.
  ParadoxWriter writer({{"ID", 'I'}, {"NOTE", 'M', 11}});
  writer.Add({std::int64_t{1}, std::string("a")});
  writer.Add({std::int64_t{2}, std::string(40, 'n')});
  const std::string path = folder.Native() + "/notes.db";
  writer.Write(path);
  // The .MB is found whatever the letter case of its extension.
  std::filesystem::rename(folder.Native() + "/notes.MB", folder.Native() + "/NOTES.mb");
  auto table = ParadoxTable::Open(path, {});
  EXPECT_EQ(ReadAll(*table), (Rows{{"1", "a"}, {"2", std::string(40, 'n')}}));
  EXPECT_EQ(table->FileName(), path);

  // A path that does not exist and a path that exists but is a folder are told apart by their
  // codes.
  EXPECT_EQ(OpenError([&] { ParadoxTable::Open(folder.Native() + "/missing.db", {}); }), errc::kNoSuchTable);
  EXPECT_EQ(OpenError([&] { ParadoxTable::Open(folder.MakeDir("dir.db"), {}); }), errc::kCannotAccessFile);
}

TEST(ParadoxTable, AFileReadsTheSameInAnyOrder) {
  // Several read-ahead windows of 1 KB blocks, a shuffled chain: scans,
  // jumps back and far ahead all see the record asked for.
  kztest::ScratchFolder folder;
  PxOptions options;
  options.blockSizeKB = 1;
  options.shuffleChain = true;
  ParadoxWriter writer({{"N", 'I'}, {"TEXT", 'A', 40}}, options);
  constexpr int kRecords = 60000;
  for (int i = 0; i < kRecords; ++i) writer.Add({std::int64_t{i}, "record " + std::to_string(i)});
  const std::string path = folder.Native() + "/BIG.DB";
  writer.Write(path);
  // Guards the test's premise: 60000 records of 44 bytes make 2640000 bytes, above the 2097152
  // demanded here. With fewer or shorter records the reads would no longer cover several windows.
  ASSERT_GT(std::filesystem::file_size(path), 2u << 20);
  auto table = ParadoxTable::Open(path, {});
  bde::Cursor cursor = table->NewCursor();
  for (int i = 0; i < kRecords; ++i) {
    ASSERT_TRUE(cursor.Next());
    ASSERT_EQ(cursor.Get(0).AsInteger(), i);
  }
  EXPECT_FALSE(cursor.Next());
  // Mixes the two ends of the table, long jumps in both directions, and short steps back from
  // 31000 to 30999 and from 59000 to 58990.
  for (std::uint64_t n : {59999u, 0u, 31000u, 30999u, 12u, 45000u, 1000u, 59000u, 58990u}) {
    ASSERT_TRUE(cursor.Seek(n));
    EXPECT_EQ(cursor.Get(0).AsInteger(), static_cast<std::int64_t>(n));
    EXPECT_EQ(cursor.Get(1).Bytes(), "record " + std::to_string(n));
  }
}

TEST(ParadoxTable, FileShrinkingAfterOpenIsDamageNotACrash) {
  kztest::ScratchFolder folder;
  PxOptions options;
  options.recordsPerBlock = 10;
  ParadoxWriter writer({{"N", 'I'}}, options);
  for (int i = 0; i < 30; ++i) writer.Add({std::int64_t{i}});
  const std::string path = folder.Native() + "/T.DB";
  writer.Write(path);
  auto table = ParadoxTable::Open(path, {});
  // Cuts the file where block 2 begins, after the table was opened and its chain found whole.
  // Block 1 with its 10 records remains.
  std::filesystem::resize_file(path, writer.BlockOffset(2));
  bde::Cursor cursor = table->NewCursor();
  ASSERT_TRUE(cursor.Next());
  // Records 1 to 9 finish block 1. Only the next call needs block 2, so the error must come there
  // and not earlier.
  for (int i = 1; i < 10; ++i) ASSERT_TRUE(cursor.Next());
  try {
    cursor.Next();
    FAIL() << "read a block that is gone";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.Code(), errc::kFileCorrupt);
    EXPECT_NE(std::string(e.what()).find("block 2"), std::string::npos) << e.what();
  }
}

TEST(ParadoxTable, FieldsAreFoundByNameIgnoringAsciiCase) {
  const std::string hyou = Sjis("表");   // 95 5C: second byte "\"
  const std::string small = Sjis("ネ");  // 83 6C: second byte "l"
  ASSERT_EQ(small[1], 'l');
  // "L" and "l" differ only in case as bytes, so folding case byte by byte would take these two
  // names for the same. Names have to be folded character by character, leaving second bytes
  // alone.
  const std::string big = small.substr(0, 1) + "L";  // 83 4C is another character
  ParadoxWriter writer({{"SYSTEMKUBN", 'S'}, {hyou, 'S'}, {small, 'S'}});
  writer.Add({std::int64_t{1}, std::int64_t{2}, std::int64_t{3}});
  const auto files = writer.Build();
  auto table = ParadoxTable::OpenBuffer("T.DB", files.db, std::nullopt, {});
  EXPECT_EQ(table->FieldIndex("systemkubn"), 0);
  EXPECT_EQ(table->FieldIndex("SystemKubn"), 0);
  EXPECT_EQ(table->FieldIndex(hyou), 1);
  EXPECT_EQ(table->FieldIndex(small), 2);
  EXPECT_EQ(table->FieldIndex(big), -1) << "the second byte of a double-byte character is not a letter";
  // A name must match in full; a leading part of one finds nothing.
  EXPECT_EQ(table->FieldIndex("SYSTEMKUB"), -1);
}

// --- Code pages -----------------------------------------------------------------

TEST(ParadoxTable, TextInOtherCodePagesIsConvertedOrRefused) {
  // Each case stores the same bytes in a text field and a memo. The options begin with a code page
  // that replaces the header's, where -1 keeps the header's; then come the flags for text as
  // stored and text in UTF-8.
  const struct {
    std::string name;
    int versionId;
    int storedCodePage;
    bde::OpenOptions options;
    std::string stored;  // the Alpha value's bytes
    std::string shown;   // what Get shows
  } cases[] = {
      {"cp932 passes through", 12, 932, {}, Sjis("ｱ表"), "ｱ表"},
      {"3.x passes through", 4, 0, {}, Sjis("表"), "表"},
      {"code page 0 passes through", 11, 0, {}, Sjis("表"), "表"},
      {"cp1251 Cyrillic", 12, 1251, {}, "\xC6\xE8\xE7\xED\xFC", "Жизнь"},
      {"cp437 box and Greek", 9, 437, {}, "\xC4\xE0", "─α"},
      {"cp1252 e acute", 12, 1252, {}, "caf\xE9", "unreadable 10019"},
      {"cp1252 undefined byte", 12, 1252, {}, "x\x81", "unreadable 10019"},
      {"a lying header overridden", 12, 1252, {1251, false}, "\xC6\xE8\xE7\xED\xFC", "Жизнь"},
      {"a 3.x table given its code page", 3, 0, {866, false}, "\x86", "Ж"},
      {"stored text on request", 12, 1252, {-1, true}, "\xB1\xB2", "ｱｲ"},  // "±²" as stored
      {"not representable unless stored", 12, 1252, {}, "\xB1\xB2", "unreadable 10019"},
      {"unknown code page, ASCII", 12, 12345, {}, "plain", "plain"},
      {"unknown code page, other", 12, 12345, {}, "\xE9", "unreadable 8715"},
      // What reads back as another character is refused, not replaced.
      {"cp1252 yen is no backslash", 12, 1252, {}, "\xA5", "unreadable 10019"},
      {"cp1252 pound", 12, 1252, {}, "\xA3", "unreadable 10019"},
      // Code page 932 into UTF-8: the paired single bytes and both codes of one character.
      {"cp932 paired bytes in UTF-8",
       12,
       932,
       {-1, false, true},
       "\x80\xA0\xFD\xFE\xFF",
       "\xC2\x80\xEF\xA3\xB0\xEF\xA3\xB1\xEF\xA3\xB2\xEF\xA3\xB3"},
      {"cp932 both codes of one character", 12, 932, {-1, false, true}, "\xED\x40\xFA\x5C", "纊纊"},
      {"cp932 undefined code", 12, 932, {-1, false, true}, "a\x85\x40", "unreadable 10019"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PxOptions options;
    options.versionId = c.versionId;
    options.codePage = c.storedCodePage;
    ParadoxWriter writer({{"TEXT", 'A', 20}, {"MEMO", 'M', 11}}, options);
    // The memo field keeps one byte in the record, and the 20 dots make the text longer than that,
    // so the memo comes from the blob file and conversion is checked on both paths.
    writer.Add({c.stored, c.stored + std::string(20, '.')});
    const auto files = writer.Build();
    auto table = ParadoxTable::OpenBuffer("CP.DB", files.db, files.mb, {}, c.options);
    bde::Cursor cursor = table->NewCursor();
    ASSERT_TRUE(cursor.Next());
    // Text asked for in UTF-8 is shown as it comes.
    const auto show = [&](const Value& v) {
      // Show would convert from code page 932 once more, which garbles text that was delivered in
      // UTF-8 already.
      return c.options.utf8Text && v.Kind() == ValueKind::kText ? std::string(v.Bytes()) : Show(v);
    };
    EXPECT_EQ(show(cursor.Get(0)), c.shown);
    const Value memo = cursor.Get(1);
    if (c.shown.rfind("unreadable", 0) == 0) {
      EXPECT_EQ(show(memo), c.shown) << "memo text follows the same rule";
      EXPECT_EQ(cursor.Get(0).Bytes(), c.stored) << "an unreadable value keeps the stored bytes";
    } else {
      EXPECT_EQ(show(memo), c.shown + std::string(20, '.'));
    }
  }
}

TEST(ParadoxTable, UnrepresentableCharactersAreNamedNotReplaced) {
  PxOptions options;
  options.codePage = 1252;
  ParadoxWriter writer({{"Marié", 'A', 10}, {"Name", 'A', 10}}, options);
  writer.Add({std::string("ok"), std::string("caf\xE9")});
  const auto files = writer.Build();
  auto table = ParadoxTable::OpenBuffer("FR.DB", files.db, std::nullopt, {});
  // A field name that cannot be converted leaves name without a value, but storedName keeps its
  // bytes and the field still counts. Its values are read as usual, which the "ok" below shows.
  EXPECT_FALSE(table->Info().fields[0].name.has_value());
  EXPECT_EQ(table->Info().fields[0].storedName, "Marié");
  EXPECT_EQ(table->Info().fields[1].name, "Name");
  bde::Cursor cursor = table->NewCursor();
  ASSERT_TRUE(cursor.Next());
  EXPECT_EQ(Show(cursor.GetChecked(0)), "ok");
  try {
    cursor.GetChecked(1);
    FAIL() << "an unrepresentable character came through";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.Code(), errc::kTranslateError);
    const std::string what = e.what();
    // The message has to lead a user to the spot: the character, the field, the record and the
    // file. Records are counted from 1 here, while the cursor's position is 0.
    for (const char* part : {"U+00E9", "Name", "record 1", "FR.DB"})
      EXPECT_NE(what.find(part), std::string::npos) << part << " in " << what;
  }
  // A character that code page 932 would give back as another, and a code it
  // does not define, are named where they stand.
  const struct {
    int codePage;
    bool utf8;
    // Positions in the message are counted in bytes and from 1. In the second case 0x82 0xA0 form
    // one character, so 0x85 is the second character but byte 3.
    std::string stored, named;
  } cases[] = {{1252, false, "ab\xA5", "character U+00A5 at byte 3"},
               {932, true, "\x82\xA0\x85\x40", "byte 0x85 at byte 3 is no character"}};
  for (const auto& c : cases) {
    PxOptions px;
    px.codePage = c.codePage;
    ParadoxWriter w({{"Name", 'A', 10}}, px);
    w.Add({c.stored});
    const auto built = w.Build();
    bde::OpenOptions open;
    open.utf8Text = c.utf8;
    auto t = ParadoxTable::OpenBuffer("YEN.DB", built.db, std::nullopt, {}, open);
    bde::Cursor at = t->NewCursor();
    ASSERT_TRUE(at.Next());
    try {
      at.GetChecked(0);
      // Does not leave the test, so the remaining case still runs; FAIL would return here.
      ADD_FAILURE() << c.named << " came through";
    } catch (const EDBEngineError& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
}

// --- Damage ------------------------------------------------------------------------

void PutLe16(std::string& s, std::size_t at, unsigned v) {
  // Writes the low byte first: 500, which is 0x01F4, becomes F4 01. Both bytes are replaced, so
  // nothing of the old value survives. The string must already reach past at + 1.
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

TEST(ParadoxTable, DamagedTablesFailWithAClearError) {
  PxOptions options;
  // Ten records at four to a block give blocks of 4, 4 and 2, enough for a first, a middle and a
  // last block to damage.
  options.recordsPerBlock = 4;
  ParadoxWriter writer({{"ID", 'S'}, {"CODE", 'A', 5}}, options);
  for (int i = 0; i < 10; ++i) writer.Add({std::int64_t{i}, std::string("c")});
  const std::string good = writer.Build().db;                 // blocks 1 -> 2 -> 3
  // A descriptor is a type byte followed by a size byte. So d + 1 is the size of the short and d +
  // 3 that of the text, the two bytes some cases overwrite.
  const std::size_t d = L::DescriptorsAt(L::kLastVersionId);  // field descriptors
  const std::size_t block2 = writer.BlockOffset(2), block3 = writer.BlockOffset(3);
  // Each case changes one thing in a healthy file. The fields add up to 7 bytes, so a record size
  // of 8 contradicts them. A block's last-record offset must be a multiple of 7 within the block:
  // 5 is no multiple, and 2100 lies beyond 2048 bytes.
  const struct {
    const char* name;
    std::function<void(std::string&)> damage;
    int code;
  } cases[] = {
      {"healthy", [](std::string&) {}, 0},
      {"empty file", [](std::string& s) { s.clear(); }, errc::kHeaderCorrupt},
      {"not a table", [](std::string& s) { s = std::string(3000, 'x'); }, errc::kHeaderCorrupt},
      {"cut inside the header", [](std::string& s) { s.resize(L::kExtraSize - 8); }, errc::kHeaderCorrupt},
      {"cut after the header", [](std::string& s) { s.resize(2048); }, errc::kHeaderCorrupt},
      {"cut inside block 2", [&](std::string& s) { s.resize(block2 + 100); }, errc::kFileCorrupt},
      {"record size", [](std::string& s) { PutLe16(s, L::kRecordSize, 8); }, errc::kHeaderCorrupt},
      {"record size 0", [](std::string& s) { PutLe16(s, L::kRecordSize, 0); }, errc::kHeaderCorrupt},
      {"header size beyond the file", [](std::string& s) { PutLe16(s, L::kHeaderSize, 0xF000); }, errc::kHeaderCorrupt},
      {"header size too small for the fields", [](std::string& s) { PutLe16(s, L::kHeaderSize, 0x80); },
       errc::kHeaderCorrupt},
      {"index file type", [](std::string& s) { s[L::kFileType] = 1; }, errc::kHeaderCorrupt},
      {"block size 0", [](std::string& s) { s[L::kBlockSizeKB] = 0; }, errc::kHeaderCorrupt},
      {"block size 33 KB", [](std::string& s) { s[L::kBlockSizeKB] = 33; }, errc::kHeaderCorrupt},
      {"record count one more", [](std::string& s) { s[L::kRecordCount] = 11; }, errc::kHeaderCorrupt},
      {"record count one less", [](std::string& s) { s[L::kRecordCount] = 9; }, errc::kHeaderCorrupt},
      {"field count 0", [](std::string& s) { PutLe16(s, L::kFieldCount, 0); }, errc::kHeaderCorrupt},
      {"field count 1000", [](std::string& s) { PutLe16(s, L::kFieldCount, 1000); }, errc::kHeaderCorrupt},
      {"more key fields than fields", [](std::string& s) { PutLe16(s, L::kKeyFieldCount, 3); }, errc::kHeaderCorrupt},
      {"version 2", [](std::string& s) { s[L::kVersionId] = 2; }, errc::kHeaderCorrupt},
      {"version 13", [](std::string& s) { s[L::kVersionId] = 13; }, errc::kHeaderCorrupt},
      {"Short of size 4", [&](std::string& s) { s[d + 1] = 4; }, errc::kHeaderCorrupt},
      {"Alpha of size 0", [&](std::string& s) { s[d + 3] = 0; }, errc::kHeaderCorrupt},
      {"Alpha wider than the record", [&](std::string& s) { s[d + 3] = 6; }, errc::kHeaderCorrupt},
      {"names run past the header",
       [&](std::string& s) { std::fill(s.begin() + L::FieldNamesAt(L::kLastVersionId, 2), s.begin() + 2048, 'N'); },
       errc::kHeaderCorrupt},
      {"first block beyond the file", [](std::string& s) { PutLe16(s, L::kFirstBlock, 9); }, errc::kHeaderCorrupt},
      {"cycle back to block 1", [&](std::string& s) { PutLe16(s, block3 + L::kBlockNext, 1); }, errc::kFileCorrupt},
      {"block linking to itself", [&](std::string& s) { PutLe16(s, block2 + L::kBlockNext, 2); }, errc::kFileCorrupt},
      {"link beyond the file", [&](std::string& s) { PutLe16(s, block2 + L::kBlockNext, 500); }, errc::kFileCorrupt},
      {"last record offset not a record", [&](std::string& s) { PutLe16(s, block2 + L::kBlockLastRecord, 5); },
       errc::kFileCorrupt},
      {"last record offset past the block", [&](std::string& s) { PutLe16(s, block2 + L::kBlockLastRecord, 7 * 300); },
       errc::kFileCorrupt},
  };
  for (const auto& c : cases) {
    // A fresh copy per case, so that damage does not add up from one case to the next.
    std::string db = good;
    c.damage(db);
    std::string atOpen;
    for (const auto chain : {ParadoxTable::Chain::kWalkAtOpen, ParadoxTable::Chain::kCheckAsRead}) {
      int code = 0;
      std::string what;
      try {
        auto table = ParadoxTable::OpenBuffer("DAMAGED.DB", db, std::nullopt, {}, {}, chain);
        // Reading belongs inside the try as well: with kCheckAsRead a broken chain is noticed only
        // when the cursor reaches it, while the other mode has thrown in the line above.
        ReadAll(*table);
      } catch (const EDBEngineError& e) {
        code = e.Code();
        what = e.what();
      }
      EXPECT_EQ(code, c.code) << c.name << ": " << what;
      if (code != 0) {
        EXPECT_NE(what.find("DAMAGED.DB"), std::string::npos) << what;
      }
      // A reader that checks the chain as it goes fails as the walk did, word for word.
      if (chain == ParadoxTable::Chain::kWalkAtOpen)
        atOpen = what;
      else
        EXPECT_EQ(what, atOpen) << c.name;
    }
  }
}

// Checked as it is read, a damaged chain gives the records before the damage
// and then the walk's error; none past the header's count. Opening reads no
// block, so it does not fail.
TEST(ParadoxTable, AChainCheckedAsReadGivesTheRecordsBeforeItsDamage) {
  PxOptions options;
  options.recordsPerBlock = 4;
  ParadoxWriter writer({{"ID", 'S'}}, options);
  for (int i = 0; i < 10; ++i) writer.Add({std::int64_t{i}});
  const std::string good = writer.Build().db;  // blocks 1 -> 2 -> 3
  const std::size_t block2 = writer.BlockOffset(2), block3 = writer.BlockOffset(3);
  // Records are given block by block, and a block is checked before its records are handed out.
  // With a count of 9, blocks 1 and 2 give 8 records; block 3 would raise the total to 10, so
  // neither of its records is given. With a count of 11, all 10 come first and the error follows
  // at the end of the chain.
  const struct {
    const char* name;
    std::function<void(std::string&)> damage;
    std::size_t before;  // records given before the error
  } cases[] = {
      {"link from block 2 beyond the file", [&](std::string& s) { PutLe16(s, block2 + L::kBlockNext, 500); }, 8},
      {"cycle from block 3", [&](std::string& s) { PutLe16(s, block3 + L::kBlockNext, 1); }, 10},
      {"block 3's last record", [&](std::string& s) { PutLe16(s, block3 + L::kBlockLastRecord, 5); }, 8},
      {"one record more counted", [](std::string& s) { s[L::kRecordCount] = 11; }, 10},
      {"one record less counted", [](std::string& s) { s[L::kRecordCount] = 9; }, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string db = good;
    c.damage(db);
    std::string atOpen;
    try {
      // The default mode walks the chain while opening, so it supplies the message that the later
      // reads must repeat.
      ParadoxTable::OpenBuffer("DAMAGED.DB", db, std::nullopt, {});
      ADD_FAILURE() << "opened";
    } catch (const EDBEngineError& e) {
      atOpen = e.what();
    }
    std::unique_ptr<ParadoxTable> table;
    ASSERT_NO_THROW(
        table = ParadoxTable::OpenBuffer("DAMAGED.DB", db, std::nullopt, {}, {}, ParadoxTable::Chain::kCheckAsRead));
    // Nothing of the chain has been looked at yet, so there is nothing to warn about.
    EXPECT_TRUE(table->Info().warnings.empty());
    bde::Cursor cursor = table->NewCursor();
    std::size_t given = 0;
    try {
      while (cursor.Next()) {
        EXPECT_EQ(cursor.Get(0).AsInteger(), static_cast<std::int64_t>(given));
        EXPECT_EQ(cursor.Position(), given);
        ++given;
      }
      ADD_FAILURE() << "read to the end";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.what(), atOpen);
    }
    // Checked after the catch, so it holds the number of records delivered up to the error.
    EXPECT_EQ(given, c.before);
    // Checking ahead raises the same before any record is read, and so does Seek.
    for (const auto& ahead : std::vector<std::function<void(bde::Cursor&)>>{
             [](bde::Cursor& reader) { reader.CheckChain(); }, [](bde::Cursor& reader) { reader.Seek(0); }}) {
      // A new cursor for each attempt: neither has read a record when the check runs. The earlier
      // failure on the same table must not keep the error from being raised again.
      bde::Cursor fresh = table->NewCursor();
      try {
        ahead(fresh);
        ADD_FAILURE() << "the chain passed";
      } catch (const EDBEngineError& e) {
        EXPECT_EQ(e.what(), atOpen);
      }
    }
  }

  // A whole chain: the check leaves the cursor where it is, and Seek finds
  // each record after records were read in order.
  auto table = ParadoxTable::OpenBuffer("T.DB", good, std::nullopt, {}, {}, ParadoxTable::Chain::kCheckAsRead);
  bde::Cursor cursor = table->NewCursor();
  ASSERT_TRUE(cursor.Next() && cursor.Next());
  // The cursor stands on record 1 after two calls of Next. The check visits all blocks, yet the
  // current record and the continuation below must be as if it had not run.
  cursor.CheckChain();
  EXPECT_EQ(cursor.Get(0).AsInteger(), 1);
  std::int64_t next = 2;
  while (cursor.Next()) EXPECT_EQ(cursor.Get(0).AsInteger(), next++);
  EXPECT_EQ(next, 10);
  ASSERT_TRUE(cursor.Seek(9));
  EXPECT_EQ(cursor.Get(0).AsInteger(), 9);
  // Goes back to the first record of the second block after the last record was read; Next then
  // continues from 4 to 5.
  ASSERT_TRUE(cursor.Seek(4));
  EXPECT_EQ(cursor.Get(0).AsInteger(), 4);
  ASSERT_TRUE(cursor.Next());
  EXPECT_EQ(cursor.Position(), 5u);
  EXPECT_FALSE(cursor.Seek(10));
}

TEST(ParadoxTable, StaleLinksAreWarningsNotErrors) {
  PxOptions options;
  options.recordsPerBlock = 4;
  ParadoxWriter writer({{"ID", 'S'}}, options);
  for (int i = 0; i < 10; ++i) writer.Add({std::int64_t{i}});
  std::string db = writer.Build().db;
  // Block 3 follows block 2, so 1 is a wrong backward link; the next line names block 2 as the
  // last although the chain ends with 3. Reading follows the forward links alone, so all 10
  // records still come, with one warning for each contradiction.
  PutLe16(db, writer.BlockOffset(3) + L::kBlockPrevious, 1);
  PutLe16(db, L::kLastBlock, 2);
  auto table = ParadoxTable::OpenBuffer("T.DB", db, std::nullopt, {});
  EXPECT_EQ(ReadAll(*table).size(), 10u);
  EXPECT_EQ(table->Info().warnings.size(), 2u);
}

TEST(ParadoxTable, BlobFileDamageMakesOnlyThoseValuesUnreadable) {
  // NOTE keeps 5 bytes in the record, which "short" fills exactly; the other two notes need the
  // .MB. PIC has size 10, all of it reference, so a graphic lies in the blob file whatever its
  // length.
  ParadoxWriter writer({{"ID", 'S'}, {"NOTE", 'M', 15}, {"PIC", 'G', 10}});
  writer.Add({std::int64_t{1}, std::string("short"), std::monostate{}});        // memo held in the record
  writer.Add({std::int64_t{2}, std::string(40, 's'), std::monostate{}});        // shared block, entry 63
  writer.Add({std::int64_t{3}, std::string(5000, 'L'), std::string("BMpic")});  // own block; graphic in shared block
  const auto files = writer.Build();
  // After the 4096-byte file header comes the shared block, then the block of the long note. A
  // shared block has a 12-byte header and then entries of 5 bytes, which puts entry 63 at 4096 +
  // 12 + 315 = 4423. The test relies on the writer placing the blobs in this order.
  const std::size_t shared = 4096, own = 8192, entry63 = shared + 12 + 5 * 63;
  // In a block of one blob, byte 0 is the type, bytes 1 and 2 the size in units of 4096 bytes, and
  // bytes 3 to 6 the length. Setting byte 3 to 1 turns 5000 (0x1388) into 4865 (0x1301), which
  // contradicts the record; a size of 1 leaves 4096 bytes, too few for 5000. Notes in undamaged
  // places must still read.
  const struct {
    const char* name;
    std::optional<std::function<void(std::string&)>> damage;  // none: no .MB
    std::vector<std::string> notes;                           // NOTE of records 1..3
  } cases[] = {
      {"healthy", [](std::string&) {}, {"short", std::string(40, 's'), std::string(5000, 'L')}},
      {"missing", std::nullopt, {"short", "unreadable 8714", "unreadable 8714"}},
      {"not a blob file", [](std::string& s) { s[0] = 2; }, {"short", "unreadable 8963", "unreadable 8963"}},
      {"cut to its header", [](std::string& s) { s.resize(4096); }, {"short", "unreadable 8963", "unreadable 8963"}},
      {"cut inside a blob",
       [&](std::string& s) { s.resize(own + 100); },
       {"short", std::string(40, 's'), "unreadable 8963"}},
      {"free block type", [&](std::string& s) { s[own] = 4; }, {"short", std::string(40, 's'), "unreadable 8963"}},
      {"length differs", [&](std::string& s) { s[own + 3] = 1; }, {"short", std::string(40, 's'), "unreadable 8963"}},
      {"block too small",
       [&](std::string& s) { PutLe16(s, own + 1, 1); },
       {"short", std::string(40, 's'), "unreadable 8963"}},
      {"entry unused", [&](std::string& s) { s[entry63] = 0; }, {"short", "unreadable 8963", std::string(5000, 'L')}},
      {"entry length",
       [&](std::string& s) { s[entry63 + 4] = 3; },
       {"short", "unreadable 8963", std::string(5000, 'L')}},
      {"entry past its block",
       [&](std::string& s) { s[entry63] = static_cast<char>(0xFF); },
       {"short", "unreadable 8963", std::string(5000, 'L')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> mb;
    if (c.damage) {
      mb = files.mb;
      (*c.damage)(*mb);
    }
    auto table = ParadoxTable::OpenBuffer("BLOB.DB", files.db, mb, {});
    // Only ID and NOTE are read; PIC is checked separately below.
    const Rows rows = ReadAll(*table, {0, 1});
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t r = 0; r < 3; ++r) {
      EXPECT_EQ(rows[r][0], std::to_string(r + 1)) << "the rest of the record is unaffected";
      EXPECT_EQ(rows[r][1], c.notes[r]) << "record " << r + 1;
    }
  }
  // The graphic went to the blob file with its prefix; the reader drops it.
  auto table = ParadoxTable::OpenBuffer("BLOB.DB", files.db, files.mb, {});
  bde::Cursor cursor = table->NewCursor();
  ASSERT_TRUE(cursor.Seek(2));
  EXPECT_EQ(cursor.GetChecked(2).Bytes(), "BMpic");

  auto missing = ParadoxTable::OpenBuffer("BLOB.DB", files.db, std::nullopt, {});
  bde::Cursor c = missing->NewCursor();
  ASSERT_TRUE(c.Seek(2));
  const Value v = c.Get(1);
  ASSERT_EQ(v.Kind(), ValueKind::kUnreadable);
  EXPECT_EQ(v.Bytes(), "LLLLL") << "the leader is what is known";
  // The length is stored in the record beside the leader, so it is known even though the blob
  // itself cannot be fetched.
  EXPECT_EQ(v.BlobLength(), 5000u);
  try {
    // Get has just returned the same value without complaint; GetChecked turns it into an
    // exception with the matching code.
    c.GetChecked(1);
    FAIL() << "no error for a missing blob file";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.Code(), errc::kBlobFileMissing);
  }
}

// A sparse .MB reports its full size, so a block header may claim a blob as
// long as 65535 blocks hold: what one value may cost is capped at 64 MiB of
// declared length, refused before anything is read.
TEST(ParadoxTable, ABlobPastSixtyFourMebibytesIsDamage) {
  ParadoxWriter writer({{"ID", 'S'}, {"DATA", 'B', 10}});
  writer.Add({std::int64_t{1}, std::string(5000, 'b')});
  const auto files = writer.Build();
  const std::string stored("\x88\x13\0\0", 4);  // the record's length, 5000
  // The position is found by searching for the length's bytes, 5000 being 0x1388 and stored low
  // byte first. The field has size 10, so nothing but the reference is in the record.
  const std::size_t at = files.db.find(stored);
  ASSERT_NE(at, std::string::npos);
  // Goes through unsigned char because a byte above 0x7F in a signed char would widen with ones
  // and spoil the higher bytes.
  const auto le32 = [](const std::string& s, std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + 3])) << 24;
  };
  // The four bytes before the length locate the blob. Blocks begin at multiples of 4096, so the
  // low byte is not needed for the offset and is masked away.
  const std::size_t block = le32(files.db, at - 4) & 0xFFFFFF00u;
  ASSERT_EQ(files.mb[block], 2) << "a block of one blob";
  const auto putLe32 = [](std::string& s, std::size_t i, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) s[i + b] = static_cast<char>(v >> (8 * b));
  };
  kztest::ScratchFolder folder;
  // The longest length still allowed and one byte more, so the pair fixes the limit exactly.
  for (const std::uint32_t length : {64u << 20, (64u << 20) + 1}) {
    SCOPED_TRACE(length);
    std::string db = files.db, mb = files.mb;
    putLe32(db, at, length);
    // A block of 65535 units of 4096 bytes holds about 256 MiB. With the same length in the record
    // and in the block header, and a file long enough, no other check can refuse the blob; only
    // the cap remains.
    PutLe16(mb, block + 1, 0xFFFF);
    putLe32(mb, block + 3, length);
    const std::string path = folder.Native() + "/BIG.DB";
    // The stream is a temporary and closes at the end of the statement, so the bytes are on disk
    // before the file is resized and opened.
    std::ofstream(path, std::ios::binary).write(db.data(), static_cast<std::streamsize>(db.size()));
    std::ofstream(folder.Native() + "/BIG.MB", std::ios::binary)
        .write(mb.data(), static_cast<std::streamsize>(mb.size()));
    std::filesystem::resize_file(folder.Native() + "/BIG.MB", block + 0xFFFFull * 4096);  // sparse
    auto table = ParadoxTable::Open(path, {});
    bde::Cursor cursor = table->NewCursor();
    ASSERT_TRUE(cursor.Seek(0));
    const Value v = cursor.Get(1);
    if (length == 64u << 20) {
      ASSERT_EQ(v.Kind(), ValueKind::kBytes);
      EXPECT_EQ(v.Bytes().size(), length);
      continue;
    }
    ASSERT_EQ(v.Kind(), ValueKind::kUnreadable);
    EXPECT_EQ(v.BlobLength(), length);
    try {
      cursor.GetChecked(1);
      ADD_FAILURE() << "no error for a blob past the cap";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.Code(), errc::kBlobCorrupt);
    }
  }
}

TEST(ParadoxTable, StoredValuesNoWriterMakesAreUnreadable) {
  using kztest::PxRaw;
  // Puts bytes into a field exactly as listed, past the conversions the writer applies to ordinary
  // cells.
  const auto raw = [](std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return PxRaw{s};
  };
  // Integers, dates and times are stored with the top bit flipped. 0x7FFFFFFF is therefore -1, and
  // 0x7FFFFE92 is 366 below 0x80000000, the date of day -366. The time 0x85265C00 holds 86400000,
  // one millisecond past the last one of a day, and is refused.
  const struct {
    PxField field;
    // Doubles have the top bit flipped when positive and all bits inverted when negative, so FF F0
    // and zeros stand for 7F F0, infinity, and 00 07 FF and so on for FF F8, not a number. The
    // inverted form also applies to the timestamp below and to the digits of the negative decimal,
    // whose final FE stands for 01.
    PxCell cell;
    std::string shown;
  } cases[] = {
      {{"L", 'L'}, raw({0x82}), "unreadable 8962"},
      {{"L", 'L'}, raw({0x01}), "unreadable 8962"},
      {{"N", 'N'}, raw({0xFF, 0xF0, 0, 0, 0, 0, 0, 0}), "unreadable 8962"},                    // +infinity
      {{"N", 'N'}, raw({0x00, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "unreadable 8962"},  // NaN
      {{"N", 'N'}, raw({0x80, 0, 0, 0, 0, 0, 0, 0}), "0"},
      {{"T", 'T'}, raw({0x85, 0x26, 0x5C, 0x00}), "unreadable 8962"},  // 86400000 ms
      {{"T", 'T'}, raw({0x80, 0, 0, 0}), "00:00:00"},
      {{"I", 'I'}, raw({0x80, 0, 0, 0}), "0"},
      {{"I", 'I'}, raw({0x7F, 0xFF, 0xFF, 0xFF}), "-1"},
      {{"@", '@'}, raw({0x3D, 0xE2, 0x8D, 0x7D, 0x99, 0xFF, 0xFF, 0xFF}), "-0001-12-31 01:00:00"},
      {{"D", 'D'}, raw({0x7F, 0xFF, 0xFE, 0x92}), "-0001-12-31"},
      {{"#", '#', 2}, raw({0xC3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x23}), "unreadable 8962"},
      {{"#", '#', 2}, raw({0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "NULL"},
      {{"#", '#', 0},
       raw({0x40, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}),
       "-1"},
      {{"M", 'M', 12}, raw({'a', 'b', 0, 0, 0, 0, 3, 0, 0, 0, 1, 0}), "unreadable 8962"},  // longer than its leader
      {{"M", 'M', 12}, raw({'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}), "NULL"},
  };
  for (const auto& c : cases) {
    ParadoxWriter writer({c.field});
    writer.Add({c.cell});
    const auto files = writer.Build();
    // No .MB is passed, so the memos are judged from the record alone. A length of 3 exceeds the 2
    // bytes held there and the reference names no blob, so it is unreadable. A length of 0 means
    // NULL, although "ab" still stands in the leader.
    auto table = ParadoxTable::OpenBuffer("V.DB", files.db, std::nullopt, {});
    EXPECT_EQ(ReadAll(*table), Rows{{c.shown}}) << c.field.name << " " << Hex(std::get<PxRaw>(c.cell).bytes);
  }
}

TEST(ParadoxTable, UnknownFieldTypesAreSkippedByTheirSize) {
  ParadoxWriter writer({{"A", 'S'}, {"X", 'N'}, {"B", 'S'}});
  writer.Add({std::int64_t{1}, 2.5, std::int64_t{3}});
  std::string db = writer.Build().db;
  // Changes the type byte of the second field and leaves its size byte of 8 alone. The reader can
  // then still step over it and find B at offset 10, which the expected 3 confirms; only the field
  // itself is unreadable, with one warning for the table.
  db[L::DescriptorsAt(L::kLastVersionId) + L::kDescriptorSize] = 0x07;  // a type code with no meaning, 8 bytes wide
  auto table = ParadoxTable::OpenBuffer("U.DB", db, std::nullopt, {});
  EXPECT_EQ(ReadAll(*table), (Rows{{"1", "unreadable 8962", "3"}}));
  EXPECT_EQ(table->Info().warnings.size(), 1u);
}

}  // namespace
