// The system modules behind display scaling, emulated in the module table
// (platform/win/Modules.h).
//
// On POSIX the table registers them with its built-in modules, before its
// first use; on Windows the system's own modules answer until a test installs
// the display model (testing::InstallDisplayModel, Display.h), which every
// switch below does, and registers these with it:
//   "ntdll.dll"   RtlGetVersion
//   "shcore.dll"  GetDpiForMonitor, SetProcessDpiAwareness, GetProcessDpiAwareness
//   "user32.dll"  SetThreadDpiAwarenessContext, GetThreadDpiAwarenessContext
// They are reached only through GetProcAddress, as the system loads them at
// run time; the function types below say what to cast the addresses to.
//
// Their figures: the version is 10.0.22631 (Windows 11); the process is DPI
// unaware until it says otherwise, and each thread's awareness context
// follows the process's until the thread sets its own. GetDpiForMonitor
// answers as Windows does for the calling thread's awareness: 96 to an
// unaware thread, the screen device context's DPI (the system DPI) to a
// system-aware one, and the monitor's effective DPI from the display model
// (platform/win/Display.h, 96 until a test sets it) to a per-monitor aware
// one. Like the display model, this state belongs to the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/Display.h"
#include "platform/win/Modules.h"

namespace win {

using NTSTATUS = LONG;
using HRESULT = LONG;

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000DU);
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005U);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057U);
constexpr bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }
constexpr bool SUCCEEDED(HRESULT result) { return result >= 0; }

struct RTL_OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char16_t szCSDVersion[128];
};

enum MONITOR_DPI_TYPE : int { MDT_EFFECTIVE_DPI = 0, MDT_ANGULAR_DPI = 1, MDT_RAW_DPI = 2 };
enum PROCESS_DPI_AWARENESS : int {
  PROCESS_DPI_UNAWARE = 0,
  PROCESS_SYSTEM_DPI_AWARE = 1,
  PROCESS_PER_MONITOR_DPI_AWARE = 2
};

// A thread's awareness context: an opaque handle; the predefined ones are
// the small negative values below.
struct DPI_AWARENESS_CONTEXT__;
using DPI_AWARENESS_CONTEXT = DPI_AWARENESS_CONTEXT__*;
inline DPI_AWARENESS_CONTEXT AwarenessContext(std::intptr_t value) {
  return reinterpret_cast<DPI_AWARENESS_CONTEXT>(value);
}
inline const DPI_AWARENESS_CONTEXT DPI_AWARENESS_CONTEXT_UNAWARE = AwarenessContext(-1);
inline const DPI_AWARENESS_CONTEXT DPI_AWARENESS_CONTEXT_SYSTEM_AWARE = AwarenessContext(-2);
inline const DPI_AWARENESS_CONTEXT DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE = AwarenessContext(-3);
inline const DPI_AWARENESS_CONTEXT DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 = AwarenessContext(-4);
inline const DPI_AWARENESS_CONTEXT DPI_AWARENESS_CONTEXT_UNAWARE_GDISCALED = AwarenessContext(-5);

// The types of the exported functions.
using RtlGetVersionFn = NTSTATUS (*)(RTL_OSVERSIONINFOW* info);
using GetDpiForMonitorFn = HRESULT (*)(HMONITOR monitor, MONITOR_DPI_TYPE type, UINT* dpiX, UINT* dpiY);
using SetProcessDpiAwarenessFn = HRESULT (*)(PROCESS_DPI_AWARENESS value);
// process null means the current process.
using GetProcessDpiAwarenessFn = HRESULT (*)(HANDLE process, PROCESS_DPI_AWARENESS* value);
// Returns the thread's previous context, or null (ERROR_INVALID_PARAMETER)
// when the context is not a valid one.
using SetThreadDpiAwarenessContextFn = DPI_AWARENESS_CONTEXT (*)(DPI_AWARENESS_CONTEXT context);
using GetThreadDpiAwarenessContextFn = DPI_AWARENESS_CONTEXT (*)();

// The three modules with their exports in their default state, as the
// module table registers them.
struct EmulatedModule {
  std::string name;
  std::vector<ModuleExport> exports;
};
std::vector<EmulatedModule> DpiModules();
// Registers the three modules again in their default state, to undo a test's
// RegisterModule.
void RegisterDpiModules();

namespace testing {
// The version that RtlGetVersion reports, and its status: a failure status
// leaves the caller's record as it was.
void SetVersion(DWORD major, DWORD minor, DWORD build);
void SetVersionStatus(NTSTATUS status);
// The process's awareness, as if it had been declared (SetProcessDpiAwareness
// then refuses to change it, as Windows does).
void SetProcessAwareness(PROCESS_DPI_AWARENESS awareness);
// How GetDpiForMonitor fails: not at all, with E_INVALIDARG, or by raising a
// std::runtime_error (a fault inside the call).
enum class DpiQueryFault { None, ErrorResult, Raise };
void SetGetDpiForMonitorFault(DpiQueryFault fault);
// True makes SetThreadDpiAwarenessContext fail (null) and change nothing.
void SetThreadContextSwitchFails(bool fails);
// The calling thread's current awareness context.
DPI_AWARENESS_CONTEXT ThreadAwarenessContext();
// Every context that SetThreadDpiAwarenessContext was asked for since the
// last reset, in order.
const std::vector<DPI_AWARENESS_CONTEXT>& ThreadContextRequests();
// Back to the defaults above; the calling thread follows the process again.
void ResetDpiModules();
}  // namespace testing

}  // namespace win
