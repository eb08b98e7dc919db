// KZTYPEGEN -p DATABASE-FOLDER [-f TYPEID-FILE]
// Works out the database's TypeID, records it in ADMINIMST.ID and hands it
// to the caller; the outcome is the exit code (see tool/UnitMain.h).
#include <clocale>
#include <exception>
#include <optional>

#include "lib/db/LibFixBDE4GbBug.h"
#include "lib/ui/LibDPIScale_Mdl.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "tool/UnitMain.h"

TFrmMain* FrmMain = nullptr;

namespace {

#ifndef _WIN32
// Bytes below 0x80 read as ASCII in every locale's code set but Shift_JIS's,
// whose 0x5C and 0x7E are the yen sign and the overline: for arguments of
// the others the locale changes nothing, and loading it is much of a warm run.
bool ArgumentsNeedTheLocale(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    for (const char* c = argv[i]; c != nullptr && *c != '\0'; ++c)
      if (static_cast<unsigned char>(*c) >= 0x80 || *c == '\\' || *c == '~') return true;
  return false;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // The arguments' encoding.
#ifdef _WIN32
  std::setlocale(LC_CTYPE, "");
#else
  if (ArgumentsNeedTheLocale(argc, argv)) std::setlocale(LC_CTYPE, "");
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
