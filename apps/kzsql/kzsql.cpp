// kzsql: looks into a folder of Paradox tables. With statements it runs them
// on the engine of the system's database objects and prints the rows
// (ResultPrinter.h); without one it lists the tables with their layout
// (TableListing.h). It reads the folder through the engine's database object
// alone, not the system's own (which mends the engine's configuration and
// makes private folders): nothing is written but the outputs the user names.
//
// Text reaches kzsql in UTF-8, decoded from the code page the engine chooses
// for each table (CodePages.h), or with --raw as stored.
#include <getopt.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/kzsql/CodePages.h"
#include "apps/kzsql/DamageReport.h"
#include "apps/kzsql/Output.h"
#include "apps/kzsql/ResultPrinter.h"
#include "apps/kzsql/TableListing.h"
#include "lib/core/LibFile.h"
#include "lib/db/LibDBSettings.h"
#include "platform/bde/DBTables.h"
#include "platform/bde/Damage.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Windows.h"

namespace {

using kzsql::Format;
using kzsql::FormatSpec;
using kzsql::Output;

constexpr const char* kUsage =
    "usage: kzsql [OPTION]... FOLDER [STATEMENTS | -]\n"
    "       kzsql --schema [OPTION]... FOLDER\n"
    "       kzsql --export-sqlite=OUT.db [OPTION]... FOLDER\n"
    "\n"
    "Without statements, lists the tables of FOLDER: file version, records, the\n"
    "code page read and why, encryption, fields, primary key and index files (one\n"
    "JSON object per table with --format=jsonl).\n"
    "With them (separated by ';'; '-' reads them from standard input), runs each\n"
    "and prints its rows. Options may stand anywhere; after '--' every argument\n"
    "is an operand (for statements that begin with '-').\n"
    "\n"
    "      --schema          print each table as CREATE TABLE with its primary key\n"
    "      --export-sqlite=OUT.db  copy every table into the new SQLite file OUT.db\n"
    "  -m, --format=FORMAT   text (aligned, the default), csv, tsv, json (an array\n"
    "                        per statement), jsonl (an object per line) or line\n"
    "  -f, --file=FILE       read the statements from FILE ('-': standard input)\n"
    "  -o, --output=FILE     write to FILE instead of standard output; it appears\n"
    "                        or is replaced only when the run succeeds\n"
    "      --header          print the column names (the default)\n"
    "      --no-header       leave the column names out (text, csv, tsv)\n"
    "      --raw             text as the table stores it, without conversion\n"
    "      --codepage=N      read every table's text as code page N (866, cp866,\n"
    "                        windows-1251, roman8, ...) instead of the page\n"
    "                        chosen from its header, language driver and text\n"
    "      --codepage=TABLE=N  the same for one table (repeatable; the last\n"
    "                        for a table counts)\n"
    "      --blob=hex|base64 how binary values are written (default hex: \\x0a1b)\n"
    "      --max-width=N     widest column of the text format (default 40, 0: none)\n"
    "      --salvage         read what can be read of a damaged table instead of\n"
    "                        refusing it; every loss is reported\n"
    "      --damage-report=FILE  each damage found and each value unavailable as a\n"
    "                        JSON object a line in FILE\n"
    "      --password-file=FILE  passwords of encrypted tables, one a line, tried in\n"
    "                        turn (only when nobody else may read FILE)\n"
    "  -h, --help            show this help\n"
    "  -V, --version         show the version\n"
    "\n"
    "NULL is printed as NULL (text, line), an empty field (csv; empty text is \"\"),\n"
    "\\N (tsv) or null (json, jsonl). Numbers that are no finite value are null in\n"
    "JSON. A memo or other blob value that cannot be read (its .MB missing or\n"
    "damaged) is NULL; standard error counts them per table and column, and the\n"
    "exit status is then 1, once everything readable is written. The password of\n"
    "encrypted tables comes from KZ_DATABASE_PASSWORD or the DatabasePassword line\n"
    "of kzsql.cfg beside the program (only when nobody else may read it), and from\n"
    "--password-file.\n"
    "\n"
    "Standard error names each table read in a code page that its text seems not\n"
    "to be in, and each column whose BCD digits were read as 0.\n";

// A wrong command line or an unreadable input. It has no base class, so only main's own handler
// catches it; that prints the usage and returns 2 without going through OutputWritten.
struct UsageError {
  std::string message;
};

// What the command line asks for.
struct Command {
  enum Action { kHelp, kVersion, kList, kSchema, kExport, kStatements } action = kList;
  FormatSpec spec;
  // --codepage's, as kzsql::AddCodePage takes them.
  bde::OpenOptions codePages;
  std::string folder;      // UTF-8, as typed
  std::string statements;  // the operand, or "-"
  std::string statementFile;
  std::string output;
  std::string exportFile;
  bool salvage = false;
  std::string damageReport;
  std::string passwordFile;
};

// Messages of the system's objects are code page 932.
std::string FromCp932(const std::string& cp932) {
  // Bytes that do not convert are passed on as they are, so that a message is shown garbled rather
  // than lost.
  auto utf8 = win::Cp932ToUtf8(cp932);
  return utf8 ? *utf8 : cp932;
}

// --- The command line ---------------------------------------------------------

// The statements may come from a pipe or a device, which says nothing of its
// size: far more SQL than anyone writes is refused as it arrives.
constexpr size_t kMaxStatementsSize = size_t{64} << 20;

std::string ReadAll(const std::string& file) {
  FILE* in = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
  if (in == nullptr) throw UsageError{"cannot open " + file + ": " + std::strerror(errno)};
  std::string text;
  char buffer[65536];
  bool tooLong = false;
  for (size_t n; !tooLong && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
    tooLong = text.size() + n > kMaxStatementsSize;
    if (!tooLong) text.append(buffer, n);
  }
  if (tooLong) {
    if (in != stdin) std::fclose(in);
    throw UsageError{file + " holds more than " + std::to_string(kMaxStatementsSize) + " bytes of statements"};
  }
  const bool failed = std::ferror(in);
  if (in != stdin) std::fclose(in);
  if (failed) throw UsageError{"cannot read " + file};
  return text;
}

size_t Number(const char* text, const char* option, long low, long high) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  // Refuses text without digits, text with anything after them (40x stops at the x), and values
  // that overflow long, which strtol reports through errno. Both callers pass a low of at least 0,
  // so the cast to size_t keeps the value.
  if (errno != 0 || end == text || *end != '\0' || n < low || n > high)
    throw UsageError{std::string("--") + option + " wants a number from " + std::to_string(low) + " to " +
                     std::to_string(high)};
  return static_cast<size_t>(n);
}

Format FormatNamed(const std::string& name) {
  const std::pair<const char*, Format> formats[] = {{"text", Format::kText},   {"csv", Format::kCsv},
                                                    {"tsv", Format::kTsv},     {"json", Format::kJson},
                                                    {"jsonl", Format::kJsonl}, {"line", Format::kLine}};
  for (const auto& [known, format] : formats)
    if (name == known) return format;
  throw UsageError{"unknown format " + name + " (text, csv, tsv, json, jsonl or line)"};
}

// The option getopt refused, as typed.
UsageError Refused(char** argv, const char* shortOptions) {
  if (optopt == 0) return UsageError{std::string("unknown option ") + argv[optind - 1]};
  const char* typed = argv[optind - 1];
  const bool needsValue = std::strchr(shortOptions, optopt) != nullptr;
  // A long option that wants a value names itself ("--format"); a short one
  // may stand inside a group ("-Vm").
  const std::string name =
      std::strncmp(typed, "--", 2) == 0 ? std::string(typed) : std::string("-") + static_cast<char>(optopt);
  return UsageError{"option " + name + (needsValue ? " needs a value" : " is unknown")};
}

enum { kHeader = 256, kNoHeader, kRaw, kCodePage, kBlob, kMaxWidth, kSchema, kExport };
enum { kSalvage = kExport + 1, kDamageReport, kPasswordFile };
constexpr const char* kShortOptions = "m:f:o:hV";
const option kOptions[] = {{"format", required_argument, nullptr, 'm'},
                           {"file", required_argument, nullptr, 'f'},
                           {"output", required_argument, nullptr, 'o'},
                           {"header", no_argument, nullptr, kHeader},
                           {"no-header", no_argument, nullptr, kNoHeader},
                           {"raw", no_argument, nullptr, kRaw},
                           {"codepage", required_argument, nullptr, kCodePage},
                           {"blob", required_argument, nullptr, kBlob},
                           {"max-width", required_argument, nullptr, kMaxWidth},
                           {"help", no_argument, nullptr, 'h'},
                           {"version", no_argument, nullptr, 'V'},
                           {"schema", no_argument, nullptr, kSchema},
                           {"export-sqlite", required_argument, nullptr, kExport},
                           {"salvage", no_argument, nullptr, kSalvage},
                           {"damage-report", required_argument, nullptr, kDamageReport},
                           {"password-file", required_argument, nullptr, kPasswordFile},
                           {nullptr, 0, nullptr, 0}};

// What the operands and the options that choose the action ask for, once
// they are known to go together.
Command::Action CheckOperands(Command& command, const std::vector<std::string>& operands, bool schema) {
  const bool fromFile = !command.statementFile.empty();
  const bool exporting = !command.exportFile.empty();
  if (operands.empty()) throw UsageError{"no folder given"};
  if (operands.size() > 2 || (fromFile && operands.size() > 1))
    throw UsageError{"a folder and at most one statement (or --file), not " + std::to_string(operands.size()) +
                     " operands"};
  if ((schema || exporting) && (operands.size() > 1 || fromFile || (schema && exporting)))
    throw UsageError{"--schema and --export-sqlite take a folder alone"};
  if (exporting && !command.output.empty())
    throw UsageError{"--export-sqlite writes its own file: -o does not go with it"};
  command.folder = operands[0];
  if (operands.size() == 2) command.statements = operands[1];
  return exporting                          ? Command::kExport
         : schema                           ? Command::kSchema
         : fromFile || operands.size() == 2 ? Command::kStatements
                                            : Command::kList;
}

// Reads the options, wherever they stand, then checks that they go together.
Command ParseCommandLine(int argc, char** argv) {
  Command command;
  FormatSpec& spec = command.spec;
  bool schema = false;
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, kShortOptions, kOptions, nullptr)) != -1;) {
    switch (c) {
      case 'm': spec.format = FormatNamed(optarg); break;
      case 'f':
        command.statementFile = optarg;
        if (command.statementFile.empty()) throw UsageError{"--file names no file"};
        break;
      case 'o': command.output = optarg; break;
      case kHeader: spec.header = true; break;
      case kNoHeader: spec.header = false; break;
      case kRaw: spec.raw = true; break;
      case kCodePage:
        if (const auto refused = kzsql::AddCodePage(command.codePages, optarg)) throw UsageError{*refused};
        break;
      case kBlob:
        if (std::strcmp(optarg, "hex") != 0 && std::strcmp(optarg, "base64") != 0)
          throw UsageError{"--blob is hex or base64"};
        spec.base64 = std::strcmp(optarg, "base64") == 0;
        break;
      case kMaxWidth: spec.maxWidth = Number(optarg, "max-width", 0, 100000); break;
      case kSchema: schema = true; break;
      case kExport: command.exportFile = optarg; break;
      case kSalvage: command.salvage = true; break;
      case kDamageReport:
        command.damageReport = optarg;
        if (command.damageReport.empty()) throw UsageError{"--damage-report names no file"};
        break;
      case kPasswordFile:
        command.passwordFile = optarg;
        if (command.passwordFile.empty()) throw UsageError{"--password-file names no file"};
        break;
      case 'h': command.action = Command::kHelp; return command;
      case 'V': command.action = Command::kVersion; return command;
      default: throw Refused(argv, kShortOptions);
    }
  }
  command.action = CheckOperands(command, std::vector<std::string>(argv + optind, argv + argc), schema);
  return command;
}

// --- Running -------------------------------------------------------------------

// Whether a table of the folder is encrypted, from the headers alone (which
// report no damage).
bool AnyTableEncrypted(const TDatabase& db) {
  TStringList files;
  db.GetTableNames(files);
  for (int i = 0; i < files.Count(); ++i) {
    try {
      if (db.DescribeTableLayout(files.Get(i)).encrypted) return true;
    } catch (const EDBEngineError&) {
    }
  }
  return false;
}

// The passwords are read only for a folder with an encrypted table, so that
// no secret is held (nor the process's memory closed) without need. The
// session tries each in turn.
void AddPasswords(TDatabase& db, const std::string& passwordFile) {
  if (!AnyTableEncrypted(db)) return;
  if (std::string password = DatabasePassword(); !password.empty()) db.Session()->AddPassword(std::move(password));
  if (passwordFile.empty()) return;
  const auto file = win::Utf8ToCp932(passwordFile);
  if (!file) throw UsageError{"the name " + passwordFile + " cannot be represented in code page 932"};
  for (std::string& password : PasswordFile(*file)) db.Session()->AddPassword(std::move(password));
}

// The folder, as a database of the engine opens it for UTF-8 text (or the
// stored bytes): no configuration is read or mended, no folder made. Blob
// values that cannot be read are unavailable cells, and with salvage a
// damaged table is read as far as it can be; both report into damage. A
// statement streams the rows before a damaged block chain, then fails.
std::unique_ptr<TDatabase> OpenFolder(const std::string& path, const Command& command, bool storedText,
                                      bde::DamageLog& damage) {
  auto db = std::make_unique<TDatabase>(nullptr);
  db->TransIsolation = TTransIsolation::tiDirtyRead;
  db->DatabaseName = path;
  db->TableOptions.utf8Text = true;
  db->TableOptions.storedText = storedText;
  kzsql::ChooseCodePages(db->TableOptions, command.codePages);
  db->TableOptions.unavailableBlobs = true;
  db->TableOptions.salvage = command.salvage;
  db->TableOptions.damage = &damage;
  db->TableOptions.chainCheckedAsRead = true;
  db->Open();
  if (const auto unknown = kzsql::CodePageForNoTable(*db)) throw UsageError{*unknown};
  AddPasswords(*db, command.passwordFile);
  return db;
}

// Runs the statements of script one after the other, each from where the
// engine's parse of the one before ended; the first that fails ends the run.
int RunStatements(TDatabase& db, const std::string& script, const FormatSpec& spec, Output& out) {
  std::string_view rest = script;
  bool first = true;
  while (const auto statement = db.PrepareFirstStatement(rest)) {
    if (!first) out.Write(kzsql::ResultSeparator(spec));
    first = false;
    kzsql::ReportReads(db);
    try {
      kzsql::PrintResult(*statement, spec, out);
    } catch (...) {
      kzsql::ReportReads(db);
      throw;
    }
    kzsql::ReportReads(db);
    rest.remove_prefix(statement->TailOffset());
  }
  if (first) throw UsageError{"no statement"};
  return 0;
}

// damage: made here, once the outputs are known to be wanted, for the caller
// to finish whatever the run's end.
int RunCommand(Command& command, Output& out, std::unique_ptr<kzsql::DamageReport>& damage) {
  if (command.action == Command::kHelp) {
    out.Write(kUsage);
    return 0;
  }
  if (command.action == Command::kVersion) {
    out.Write("kzsql " KZ_VERSION "\n");
    return 0;
  }
  auto folder = win::Utf8ToCp932(command.folder);
  if (!folder) throw EConvertError("The folder name cannot be represented in code page 932.");
  const std::string path = TrailingBackslash(*folder, true);
  if (!FolderExists(path))
    throw EDBEngineError(bde::errc::kUnknownDatabase, bde::EngineMessage(bde::errc::kUnknownDatabase, *folder));
  std::string script;
  if (!command.statementFile.empty())
    script = ReadAll(command.statementFile);
  else if (command.action == Command::kStatements)
    script = command.statements == "-" ? ReadAll("-") : command.statements;
  if (!command.output.empty()) {
    try {
      out.OpenFile(command.output);
    } catch (const std::runtime_error& e) {
      throw UsageError{e.what()};
    }
  }
  try {
    damage = std::make_unique<kzsql::DamageReport>(command.damageReport);
  } catch (const std::runtime_error& e) {
    throw UsageError{e.what()};
  }
  const bool progress = win::IsConsoleHandle(win::GetStdHandle(win::STD_ERROR_HANDLE));
  const bool statements = command.action == Command::kStatements;
  const auto db = OpenFolder(path, command, statements && command.spec.raw, damage->Log());
  switch (command.action) {
    case Command::kExport: {
      const int code = kzsql::ExportTables(*db, command.exportFile, progress);
      kzsql::ReportReads(*db);
      return code;
    }
    case Command::kSchema: return kzsql::PrintSchema(*db, out);
    case Command::kList: return kzsql::ListTables(*db, command.spec, out);
    default: command.spec.progress = progress; return RunStatements(*db, script, command.spec, out);
  }
}

// The output is committed when the run went to its end; output that did not
// reach its destination (a full disk) is a failure, whatever the statements
// did. Nobody left to read (a closed pipe): as the sqlite3 shell, quietly.
int FinishOutput(Output& out, bool succeeded, int code) {
  std::string error;
  try {
    if (out.Finish(succeeded, error)) return code;
  } catch (const kzsql::OutputClosed&) {
    return 0;
  }
  std::fprintf(stderr, "kzsql: the output could not be written: %s\n", error.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
#ifdef _WIN32
  // The bytes as made: text mode would put a CR before every LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::setlocale(LC_CTYPE, "C.UTF-8");  // for the display widths of UTF-8 text
  Output out;
  std::unique_ptr<kzsql::DamageReport> damage;
  bool salvage = false;
  int code;
  bool succeeded = false;
  try {
    // The arguments as typed, UTF-8 also on Windows, for getopt.
    std::vector<std::string> args = CommandLineArguments();
    std::vector<char*> utf8;
    for (std::string& a : args) utf8.push_back(a.data());
    utf8.push_back(nullptr);
    Command command = ParseCommandLine(static_cast<int>(args.size()), utf8.data());
    salvage = command.salvage;
    code = RunCommand(command, out, damage);
    succeeded = true;
  } catch (const kzsql::OutputClosed&) {
    return 0;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "kzsql: %s\nTry 'kzsql --help' for more information.\n", e.message.c_str());
    return 2;
  } catch (const EDBEngineError& e) {
    std::fprintf(stderr, "kzsql: %s (engine error %d)\n", FromCp932(e.Message()).c_str(), e.Code());
    if (!salvage && bde::SalvageCanHelp(e.Code()))
      std::fprintf(stderr, "kzsql: the table is damaged: --salvage reads what can be read of it\n");
    code = 1;
  } catch (const Exception& e) {
    std::fprintf(stderr, "kzsql: %s\n", FromCp932(e.Message()).c_str());
    code = 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kzsql: %s\n", e.what());
    code = 1;
  }
  // What was lost is told after the rows, and makes the status 1 whatever
  // else happened; an output that holds everything readable is committed.
  int status = FinishOutput(out, succeeded, code);
  if (damage && damage->Finish() != 0) status = 1;
  return status;
}
