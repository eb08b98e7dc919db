// KZTYPEGEN -p DATABASE-FOLDER [-f TYPEID-FILE]
// Works out the database's TypeID, records it in ADMINIMST.ID and hands it
// to the caller; the outcome is the exit code (see tool/UnitMain.h).
#include <clocale>
#include <exception>
#include <optional>
#ifndef _WIN32
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>
#endif

#include "lib/db/LibFixBDE4GbBug.h"
#include "lib/ui/LibDPIScale_Mdl.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "tool/UnitMain.h"

TFrmMain* FrmMain = nullptr;

#ifndef _WIN32
namespace {

// The locale that setlocale(LC_CTYPE, "") would load, by its name in the
// environment.
std::string_view LocaleName() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"})
    if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') return value;
  return "C";
}

// True when the environment names C, POSIX or a UTF-8 locale: the arguments
// are read as UTF-8 in those, and in the C locale that a run starts in, so
// loading it (much of a warm run) changes nothing. The code set is named as
// the C library compares it: letters and digits only, in lower case.
bool LocaleChangesNothing() {
  const std::string_view name = LocaleName();
  if (name == "C" || name == "POSIX") return true;
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  std::string codeset;
  for (const char c : name.substr(dot + 1, name.find('@', dot) - dot - 1))
    if (std::isalnum(static_cast<unsigned char>(c)))
      codeset += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return codeset == "utf8";
}

}  // namespace
#endif

int main(int argc, char** argv) {
  // The arguments' encoding.
#ifdef _WIN32
  std::setlocale(LC_CTYPE, "");
#else
  if (!LocaleChangesNothing()) std::setlocale(LC_CTYPE, "");
#endif
  SetCommandLine(argc, argv);
  // The library units' start-up, in force to the end; they finalise in
  // reverse order.
  TFreeSpaceFixGuard freeSpaceFix;
  std::optional<TDPIScaleGuard> dpiScale;
  try {
    dpiScale.emplace();
  } catch (const std::exception& E) {
    // A unit that cannot start ends the program before the title is set and
    // before the job runs: no marker file, and never the success code.
    Application->ShowException(E);
    return ExitCodeRunFailed;
  }
  Application->Title = ApplicationTitle();
  Application->CreateForm(FrmMain);
  Application->Run();
  Application->DestroyComponents();
  return ExitCode;
}
