// Run-time library basics: the exception classes, file-name helpers and the
// process's command line.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The root of the system's exceptions. Message is a code page 932 byte string;
// what() returns the same bytes.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// An input/output error of the run time, with the operating system's error
// code (a Windows error code, see platform/win).
class EInOutError : public Exception {
 public:
  EInOutError(std::string message, unsigned errorCode) : Exception(std::move(message)), ErrorCode(errorCode) {}
  unsigned ErrorCode;
};

// An index outside a list's range.
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// Text that cannot be converted, such as an argument that code page 932
// cannot represent.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Raises EInOutError for a Windows error code, with the system's message.
[[noreturn]] void RaiseInOutError(unsigned errorCode, std::string_view fileName = {});

// The folder part of a file name, up to and including the last "\", "/" or
// ":" (never the second byte of a double-byte character).
std::string ExtractFilePath(std::string_view fileName);
// The name after the folder part.
std::string ExtractFileName(std::string_view fileName);
// fileName with the extension (from the last "." of the name part) replaced.
std::string ChangeFileExt(std::string_view fileName, std::string_view extension);

// The process's arguments as main received them (the locale's encoding, UTF-8
// on Linux). Called once by main.
void SetCommandLine(int argc, const char* const* argv);
// The arguments SetCommandLine took, the program's name first, unconverted:
// UTF-8 on Windows (from the wide command line: argv went through the ANSI
// code page), argv's own bytes elsewhere.
const std::vector<std::string>& CommandLineArguments();
// The number of arguments after the program name.
int ParamCount();
// Argument index converted to code page 932; 0 is the executable's path and an
// index out of range gives the empty string. Raises EConvertError when code
// page 932 cannot represent the argument.
std::string ParamStr(int index);

// The system's temporary folder, else the executable's folder; ends in "\".
std::string SystemTempFolder();
// The running user's own folder ("kz-<uid>\", mode 0700) inside "Temp\"
// beside the executable when that folder exists at the first call, else
// inside SystemTempFolder; the choice is fixed for the rest of the process,
// the folder is made again and checked on every call (see UserWorkFolderA).
// Empty when no folder of the user's own can be had: nothing must then be
// created anywhere else. Single-threaded: the choice is cached without a lock.
std::string WorkFolder();

// An environment variable (name in ASCII) in code page 932, std::nullopt when
// unset. On Windows from the value as the system holds it (the C runtime's
// copy is in the ANSI code page), raising EConvertError when code page 932
// cannot represent it; elsewhere the bytes as set. The message never shows
// the value.
std::optional<std::string> EnvironmentVariable(const char* name);
