// The installation's settings of database access, shared by the programs
// that open the tables. The session password of the tables is never built
// in, shown or logged: it comes from the environment variable
// KZ_DATABASE_PASSWORD, else from the line "DatabasePassword=..." of the
// settings file beside the executable (KZTYPEGEN.cfg, kzsql.cfg), which is
// read only when nobody but its owner may read or write it.
#pragma once

#include <string>
#include <vector>

inline constexpr const char* kPasswordVariable = "KZ_DATABASE_PASSWORD";

// The settings file: the executable's path with the extension ".cfg".
std::string SettingsFileName();
// The password in code page 932, or empty when none is set (or the file is
// not private). Raises EConvertError when the variable's value has no code
// page 932 form (Windows, where the system holds it as Unicode).
std::string DatabasePassword();
// The passwords of a password file (file: code page 932), one a line as
// typed, bytes as the settings file's line (CR LF or LF, empty lines
// skipped), for tools that read a folder whose tables have several. The
// file must be as private as the settings file. Raises EReadError when it is
// missing, not private or unreadable. The caller wipes what it is given.
std::vector<std::string> PasswordFile(const std::string& file);
