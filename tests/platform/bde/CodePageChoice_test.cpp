/*
 * Checks how a table's text code page is picked, from name parsing and option lookup up to whole
 * tables. Most table tests encode UTF-8 samples with In, have ParadoxWriter build the table in
 * memory and reopen it with chosen options, then compare the page, the reason and the flag in
 * codePageChoice with expected values. An option outranks the header, language driver and text
 * statistics; looksLike carries the page the statistics favour when it disagrees with the one
 * used, and 0 otherwise. The last test runs the same choice over real tables on disk when that
 * folder exists.
 */
#include "platform/bde/CodePageChoice.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/bde/ParadoxTable.h"
#include "platform/win/Converter.h"
#include "tests/support/ParadoxWriter.h"

namespace {

using bde::CodePageReason;
using bde::ParadoxTable;
using kztest::ParadoxWriter;
using kztest::PxOptions;

// UTF-8 text in a code page, through the system's converter; Roman-8, which
// Windows does not have, through the reader's own table backwards.
std::string In(const char* codePage, std::string_view utf8) {
  // Builds the Roman-8 bytes by searching: for each character, bytes are decoded from 0 upwards
  // until one gives that character, so the lowest match wins. 0xFF is left out because it has no
  // character in this page.
  if (std::string_view(codePage) == "HP-ROMAN8") {
    std::string out;
    bde::CodePageConverter decode("UTF-8", bde::kRoman8);
    for (std::size_t i = 0; i < utf8.size();) {
      // Takes one whole UTF-8 character by adding continuation bytes (10xxxxxx). For "é", C3 A9,
      // len grows to 2.
      std::size_t len = 1;
      while (i + len < utf8.size() && (static_cast<unsigned char>(utf8[i + len]) & 0xC0) == 0x80) ++len;
      int found = -1;
      for (int b = 0; b < 0xFF && found < 0; ++b)
        if (decode.Convert(std::string(1, static_cast<char>(b))) == utf8.substr(i, len)) found = b;
      // The marker becomes the stored value, so a character the page lacks shows up as a failed
      // comparison instead of an exception.
      if (found < 0) return "<not converted>";
      out += static_cast<char>(found);
      i += len;
    }
    return out;
  }
  // The target page comes first and the source second, the same order CodePageConverter takes.
  return win::Converter(codePage, "UTF-8").Convert(utf8).value_or("<not converted>");
}

TEST(CodePageChoice, NamesAndNumbersParse) {
  // clang-format off
  const struct {
    const char* name;
    int page;  // -1: refused
  } cases[] = {
      {"866", 866},          {"cp866", 866},        {"CP866", 866},          {"ibm437", 437},
      {"Windows-1251", 1251}, {"iso-8859-5", 28595}, {"roman8", bde::kRoman8}, {"Roman-8", bde::kRoman8},
      {"hp-roman8", bde::kRoman8}, {"1051", bde::kRoman8}, {"utf-8", 65001}, {"Shift_JIS", 932},
      {"0", -1},             {"65536", -1},         {"cp", -1},              {"", -1},
      {"-5", -1},            {"cp 866", -1},        {"iso-8859-17", -1},     {"cpcp866", -1},
  };
  // clang-format on
  for (const auto& c : cases) {
    // A refused name comes back empty and is mapped to -1, which no accepted page can equal. The
    // table covers both ends of the range (0 and 65536 are refused) and a prefix given twice, as
    // in "cpcp866".
    const auto page = bde::ParseCodePage(c.name);
    EXPECT_EQ(page ? *page : -1, c.page) << c.name;
  }
  EXPECT_EQ(bde::CodePageName(bde::kRoman8), "Roman-8");
  EXPECT_EQ(bde::CodePageName(866), "866");
}

TEST(CodePageChoice, OptionsNameEveryTableOrOne) {
  bde::OpenOptions options;
  // With no option set the answer is -1, not 0, because 0 stands for a header without a code page.
  EXPECT_EQ(bde::OptionCodePage(options, "/data/CUSTOMER.DB"), -1);
  // A bare page sets options.codePage for all tables; the "name=page" forms below add entries that
  // apply to one table.
  EXPECT_TRUE(bde::AddCodePageOption(options, "cp866"));
  EXPECT_TRUE(bde::AddCodePageOption(options, "customer=1252"));
  EXPECT_TRUE(bde::AddCodePageOption(options, "Orders.db=roman8"));
  EXPECT_TRUE(bde::AddCodePageOption(options, "a=b=1251"));  // split at the last "="
  EXPECT_TRUE(bde::AddCodePageOption(options, "CUSTOMER.DB=1251"));
  // Refused in turn for an empty table name, a page that doesn't parse, an empty page, and text
  // that is neither a page nor a pair.
  for (const char* bad : {"=866", "T=abc", "T=", "nothing"}) EXPECT_FALSE(bde::AddCodePageOption(options, bad)) << bad;
  EXPECT_EQ(options.codePage, 866);
  EXPECT_EQ(bde::OptionCodePage(options, "/data/customer.DB"), 1251) << "the last entry for a table counts";
  // Just the file name counts, after either kind of slash, and neither case nor the .DB extension
  // matters: "Orders.db" matches ORDERS.DB.
  EXPECT_EQ(bde::OptionCodePage(options, "C:\\data\\ORDERS.DB"), bde::kRoman8);
  EXPECT_EQ(bde::OptionCodePage(options, "a=b.DB"), 1251);
  EXPECT_EQ(bde::OptionCodePage(options, "/data/OTHER.DB"), 866);
  // The whole name must match, so the ORDERS entry doesn't catch ORDERSX and the general 866
  // applies.
  EXPECT_EQ(bde::OptionCodePage(options, "/data/ORDERSX.DB"), 866);
}

TEST(CodePageChoice, Roman8IsConvertedByOurTable) {
  bde::CodePageConverter toUtf8("UTF-8", bde::kRoman8);
  ASSERT_TRUE(toUtf8.Valid());
  EXPECT_EQ(toUtf8.Convert("Soci\xC5t\xC5 G\xC5n\xC5rale \xAF\xFC"), "Société Générale ₤■");
  std::size_t failedAt = 0;
  EXPECT_FALSE(toUtf8.Convert("ab\xFF", &failedAt));
  // failedAt is an index into the input bytes: "ab" takes 0 and 1, so the bad byte is at 2.
  EXPECT_EQ(failedAt, 2u);
  bde::CodePageConverter toCp932("CP932", bde::kRoman8);
  // One input byte may become two output bytes, here B3 to 81 8B, so output length can't be used
  // to find a position in the input.
  EXPECT_EQ(toCp932.Convert("plain \xB3"), "plain \x81\x8B");  // ° has a code page 932 form
  EXPECT_FALSE(toCp932.Convert("x\xC1\xA1", &failedAt));       // é has none
  EXPECT_EQ(failedAt, 1u);
}

TEST(CodePageChoice, LanguageDriversNameCandidates) {
  // The order of the candidates is part of the result. With driver 0x00, "ancyrr" puts 1251 ahead
  // of the same 850 and 437 that "ascii" gives.
  EXPECT_EQ(bde::HintedCodePages(0x00, "ascii"), (std::vector<std::uint16_t>{850, 437}));
  EXPECT_EQ(bde::HintedCodePages(0xC0, ""), (std::vector<std::uint16_t>{866}));
  EXPECT_EQ(bde::HintedCodePages(0x14, "BLROM800"), (std::vector<std::uint16_t>{bde::kRoman8}));
  EXPECT_EQ(bde::HintedCodePages(0x00, "ancyrr"), (std::vector<std::uint16_t>{1251, 850, 437}));
  // An unknown driver gives no candidates; the shapes below use 0x99 to leave the choice to the
  // text or the default.
  EXPECT_TRUE(bde::HintedCodePages(0x99, "").empty());
}

// A table our writer makes with one Alpha field named name holding the
// values, opened with the code page chosen, text in UTF-8.
struct Shape {
  const char* what;
  int versionId;
  // 0 writes a header that names no code page.
  int headerCodePage;
  int collation;
  const char* sortOrderName;
  const char* textCodePage;         // what the values are written in (iconv's name)
  std::vector<std::string> values;  // UTF-8
  int expectPage;
  CodePageReason expectReason;
  // 0 means the table must not be flagged.
  int expectLooksLike;
};

// The caller must pass storedName already encoded in the table's page, while the values are
// encoded here. The options are matched against the fixed name SHAPE.DB.
std::unique_ptr<ParadoxTable> Make(const Shape& s, const std::string& storedName, bde::OpenOptions options) {
  PxOptions px;
  px.versionId = s.versionId;
  px.codePage = s.headerCodePage;
  px.collation = s.collation;
  px.sortOrderName = s.sortOrderName;
  ParadoxWriter writer({{storedName, 'A', 40}, {"N", 'I'}}, px);
  std::int64_t n = 0;
  for (const std::string& v : s.values) writer.Add({In(s.textCodePage, v), ++n});
  const auto files = writer.Build();
  return ParadoxTable::OpenBuffer("SHAPE.DB", files.db, std::nullopt, {}, options);
}

// Five values give the detector enough text to decide; the first one alone does not, as
// AFewWordsAreNoClearEvidence shows.
const std::vector<std::string> kRussian = {"Внешний мир", "Москва, улица Ленина", "Иванов Пётр Сергеевич",
                                           "Новосибирская область", "Телефон и адрес"};
// These accented letters exist in 437, 850, 1252 and Roman-8 alike, so one list serves all four.
const std::vector<std::string> kFrench = {"Société Générale", "Marié à Genève", "Élève de l'école", "Résumé du café",
                                          "Crème brûlée, garçon"};

// The rows set the sources against each other. A 1252 header over 1251 text is kept and flagged, a
// 936 header over the same text gives way to detection, and plain ASCII without header page or
// driver ends at the default, 932.
TEST(CodePageChoice, EachShapeDecodesRightOrIsFlagged) {
  // clang-format off
  const Shape shapes[] = {
      {"3.5 without a code page, Cyrillic driver, 866 text", 4, 0, 0xC0, "", "CP866", kRussian, 866,
       CodePageReason::kHint, 0},
      {"3.0 without a code page, ascii driver, 866 text", 3, 0, 0x00, "", "CP866", kRussian, 850,
       CodePageReason::kHint, 866},
      {"936 header, china driver, 1251 text", 12, 936, 0x03, "china", "CP1251", kRussian, 1251,
       CodePageReason::kDetected, 0},
      {"1252 header, DBWINUS0, 1251 text", 12, 1252, 0x4C, "DBWINUS0", "CP1251", kRussian, 1252,
       CodePageReason::kHeader, 1251},
      {"code page 0, Roman-8 driver, Roman-8 text", 11, 0, 0x14, "BLROM800", "HP-ROMAN8", kFrench, bde::kRoman8,
       CodePageReason::kHint, 0},
      {"437 header, intl", 12, 437, 0xB7, "intl", "CP437", kFrench, 437, CodePageReason::kHeader, 0},
      {"850 header, ascii", 9, 850, 0x00, "ascii", "CP850", kFrench, 850, CodePageReason::kHeader, 0},
      {"932 header, ANSIINTL", 12, 932, 0x62, "ANSIINTL", "CP932", {"東京都千代田区", "ｿﾌﾄ表能"}, 932,
       CodePageReason::kHeader, 0},
      {"1252 header, 1252 text", 12, 1252, 0x40, "DBWINWE0", "CP1252", kFrench, 1252, CodePageReason::kHeader, 0},
      {"no code page and no driver, ASCII", 3, 0, 0x99, "", "CP1252", {"plain"}, 932, CodePageReason::kDefault, 0},
      {"no code page and no driver, 1251 text", 3, 0, 0x99, "", "CP1251", kRussian, 1251,
       CodePageReason::kDetected, 0},
  };
  // clang-format on
  bde::OpenOptions options;
  options.chooseCodePage = true;
  options.utf8Text = true;
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.what);
    const std::string nameUtf8 = std::string(s.textCodePage) == "CP932" ? "名前" : "Имя";
    // The Cyrillic shapes also get a field name in their own page, to show that names are
    // converted along with values.
    const std::string storedName = std::string(s.textCodePage) == "CP866" || std::string(s.textCodePage) == "CP1251"
                                       ? In(s.textCodePage, nameUtf8)
                                       : "NAME";
    const auto table = Make(s, storedName, options);
    const bde::CodePageChoice& c = table->Info().codePageChoice;
    EXPECT_EQ(c.codePage, s.expectPage);
    EXPECT_EQ(table->Info().textCodePage, s.expectPage);
    EXPECT_EQ(bde::CodePageReasonName(c.reason), std::string(bde::CodePageReasonName(s.expectReason)));
    EXPECT_EQ(c.looksLike, s.expectLooksLike);
    // Holds for flagged tables too: 866 text read as 850 gives wrong letters, but every byte still
    // converts.
    EXPECT_TRUE(c.decodes);
    if (s.expectLooksLike != 0) continue;  // flagged: its text is shown in the page the evidence supports
    bde::Cursor cursor = table->NewCursor();
    for (const std::string& v : s.values) {
      ASSERT_TRUE(cursor.Next());
      EXPECT_EQ(cursor.GetChecked(0).Bytes(), v);
    }
    if (storedName != "NAME") {
      EXPECT_EQ(table->Info().fields[0].name, nameUtf8);
    }
  }
}

TEST(CodePageChoice, ALyingHeaderShowsWhatItSaysButIsFlagged) {
  const Shape s{"1252 over 1251", 12, 1252, 0x4C, "DBWINUS0", "CP1251", kRussian, 1252, CodePageReason::kHeader, 1251};
  bde::OpenOptions options;
  options.chooseCodePage = true;
  options.utf8Text = true;
  const auto table = Make(s, "NAME", options);
  EXPECT_EQ(table->Info().codePageChoice.looksLike, 1251);
  bde::Cursor cursor = table->NewCursor();
  ASSERT_TRUE(cursor.Next());
  // The same bytes read as 1252: "В" is C2 in 1251, which 1252 shows as "Â", and "н" is ED, shown
  // as "í".
  EXPECT_EQ(cursor.GetChecked(0).Bytes(), "Âíåøíèé ìèð");
}

// A weak guess must not raise the flag. "Внешний мир" alone under a 1252 header stays unflagged,
// though the five values of kRussian under the same header are flagged as 1251.
TEST(CodePageChoice, AFewWordsAreNoClearEvidence) {
  // The detector calls these Cyrillic (IBM855) and Hebrew (1255).
  // clang-format off
  const Shape shapes[] = {
      {"850 capitals", 11, 850, 0x00, "ascii", "CP850", {"ÀÈÌÒÙ"}, 850, CodePageReason::kHeader, 0},
      {"1252 small letters", 12, 1252, 0x40, "DBWINWE0", "CP1252", {"àèìòù"}, 1252, CodePageReason::kHeader, 0},
      {"a few Cyrillic words under 1252", 12, 1252, 0x4C, "DBWINUS0", "CP1251", {"Внешний мир"}, 1252,
       CodePageReason::kHeader, 0},
  };
  // clang-format on
  bde::OpenOptions options;
  options.chooseCodePage = true;
  options.utf8Text = true;
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.what);
    const auto table = Make(s, "NAME", options);
    EXPECT_EQ(table->Info().codePageChoice.codePage, s.expectPage);
    EXPECT_EQ(table->Info().codePageChoice.looksLike, 0);
  }
}

TEST(CodePageChoice, OptionsWinAndTheSystemsPathIsUnchanged) {
  const Shape s{"3.5, 866 text", 4, 0, 0xC0, "", "CP866", kRussian, 0, CodePageReason::kDefault, 0};
  bde::OpenOptions options;
  options.utf8Text = true;
  // Not asked to choose: the header's code page, none here, as before.
  {
    const auto table = Make(s, "NAME", options);
    // Driver 0xC0 would suggest 866, but hints are not consulted unless chooseCodePage is set.
    EXPECT_EQ(table->Info().textCodePage, 0);
    EXPECT_EQ(table->Info().codePageChoice.reason, CodePageReason::kDefault);
  }
  // An option for this table wins over the choice, and is said to.
  options.chooseCodePage = true;
  options.codePage = 437;
  // Both options are now set, and the entry for this table must beat the general 437.
  ASSERT_TRUE(bde::AddCodePageOption(options, "shape=cp1252"));
  {
    const auto table = Make(s, "NAME", options);
    EXPECT_EQ(table->Info().textCodePage, 1252);
    EXPECT_EQ(table->Info().codePageChoice.reason, CodePageReason::kOption);
    EXPECT_EQ(table->Info().codePageChoice.looksLike, 866) << "the text's statistics still say 866";
  }
  // Removes the entry for this table but leaves options.codePage, so the next open falls back to
  // 437.
  options.tableCodePages.clear();
  {
    const auto table = Make(s, "NAME", options);
    EXPECT_EQ(table->Info().textCodePage, 437);
    EXPECT_EQ(table->Info().codePageChoice.reason, CodePageReason::kOption);
  }
}

TEST(CodePageChoice, EncryptedTablesAreSampledAfterTheirPassword) {
  PxOptions px;
  px.versionId = 4;
  // Driver 0x00 hints at 850 while the text is 866, so the table must come out flagged, which
  // needs readable text to sample.
  px.collation = 0x00;
  px.password = "kz-secret";
  ParadoxWriter writer({{"NAME", 'A', 40}}, px);
  for (const std::string& v : kRussian) writer.Add({In("CP866", v)});
  const auto files = writer.Build();
  bde::OpenOptions options;
  options.chooseCodePage = true;
  options.utf8Text = true;
  const auto table = ParadoxTable::OpenBuffer("ENC.DB", files.db, std::nullopt, {"kz-secret"}, options);
  EXPECT_EQ(table->Info().codePageChoice.codePage, 850);
  EXPECT_EQ(table->Info().codePageChoice.looksLike, 866) << "the decrypted text was sampled";
}

// Every real table decodes in the page chosen and none is flagged: their
// headers and drivers tell the truth.
TEST(CodePageChoice, SampleTablesKeepTheirCodePages) {
  const std::filesystem::path root(KZ_SAMPLES_DIR);
  // The samples are optional, so a missing folder skips the test instead of failing it.
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no sample tables at " KZ_SAMPLES_DIR;
  bde::OpenOptions options;
  options.chooseCodePage = true;
  options.utf8Text = true;
  int seen = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string ext = entry.path().extension().string();
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold in a non-ASCII name.
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (ext != ".db") continue;
    SCOPED_TRACE(entry.path().string());
    std::unique_ptr<ParadoxTable> table;
    try {
      table = ParadoxTable::Open(entry.path().string(), {"123", "kz-secret"}, options);
    } catch (const EDBEngineError& e) {
      // Records the failure and goes on, so one unreadable table doesn't hide the results for the
      // rest.
      ADD_FAILURE() << e.what();
      continue;
    }
    ++seen;
    const bde::TableInfo& info = table->Info();
    const bde::CodePageChoice& c = info.codePageChoice;
    EXPECT_EQ(c.looksLike, 0) << "flagged as " << c.looksLike;
    EXPECT_TRUE(c.decodes);
    // A header that names a page must win. With 0 there the page may come from the driver, the
    // text or the default, so no reason is expected.
    if (info.codePage != 0) {
      EXPECT_EQ(c.codePage, info.codePage);
      EXPECT_EQ(c.reason, CodePageReason::kHeader);
    }
    // Reading just the info must reach the same page as opening the table.
    EXPECT_EQ(ParadoxTable::ReadInfo(entry.path().string(), {"123", "kz-secret"}, options).codePageChoice.codePage,
              c.codePage);
  }
  // Without this an empty or misplaced folder would pass with nothing checked.
  EXPECT_GT(seen, 20);
}

}  // namespace
