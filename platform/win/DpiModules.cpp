// System files: none; posix/Modules.cpp registers these as built-ins, on Windows InstallDisplayModel does.
// The emulated ntdll, shcore and user32 exports of display scaling.
#include "platform/win/DpiModules.h"

#include <optional>
#include <stdexcept>
#include <utility>

namespace win {
namespace {

// Answers version and DPI awareness calls from one process-wide record plus an optional awareness
// context per thread. A monitor query takes the calling thread's context, or the process's
// awareness when the thread has none, and turns the display model's figures into what such a
// thread is told. The test switches install the display model and then write the same record, so
// later emulated calls see the change. Nothing here is locked.
struct DpiState {
  DWORD major = 10;
  DWORD minor = 0;
  DWORD build = 22631;
  NTSTATUS versionStatus = STATUS_SUCCESS;
  PROCESS_DPI_AWARENESS awareness = PROCESS_DPI_UNAWARE;
  // Once set, SetProcessDpiAwareness answers E_ACCESSDENIED until ResetDpiModules, even for the
  // value already in force.
  bool awarenessDeclared = false;
  testing::DpiQueryFault dpiFault = testing::DpiQueryFault::None;
  bool contextSwitchFails = false;
  std::vector<DPI_AWARENESS_CONTEXT> contextRequests;
};

DpiState& State() {
  static DpiState state;
  return state;
}

// Unset: the thread follows the process's awareness.
thread_local std::optional<DPI_AWARENESS_CONTEXT> threadContext;

DPI_AWARENESS_CONTEXT ProcessContext() {
  switch (State().awareness) {
    case PROCESS_SYSTEM_DPI_AWARE: return DPI_AWARENESS_CONTEXT_SYSTEM_AWARE;
    case PROCESS_PER_MONITOR_DPI_AWARE: return DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE;
    default: return DPI_AWARENESS_CONTEXT_UNAWARE;
  }
}

DPI_AWARENESS_CONTEXT CurrentContext() { return threadContext ? *threadContext : ProcessContext(); }

// Accepts only the predefined values -1 to -5, so null and -6 are both refused.
bool IsValidContext(DPI_AWARENESS_CONTEXT context) {
  const auto value = reinterpret_cast<std::intptr_t>(context);
  return value >= -5 && value <= -1;
}

// What a thread of that awareness is told of a monitor's DPI.
bool DpiSeenBy(DPI_AWARENESS_CONTEXT context, HMONITOR monitor, UINT* dpiX, UINT* dpiY) {
  // Asked first for every context, so a detached monitor fails even for an unaware thread. With a
  // monitor at 144 DPI and the screen at 120, a per-monitor thread gets 144, a system-aware one
  // 120 and an unaware one 96.
  if (!GetMonitorEffectiveDpi(monitor, dpiX, dpiY)) return false;
  if (context == DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE || context == DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)
    return true;
  *dpiX = *dpiY = 96;
  if (context == DPI_AWARENESS_CONTEXT_SYSTEM_AWARE) {
    // Without a screen device context the 96 set above stands.
    if (const HDC dc = GetDC(nullptr)) {
      *dpiX = static_cast<UINT>(GetDeviceCaps(dc, LOGPIXELSX));
      *dpiY = static_cast<UINT>(GetDeviceCaps(dc, LOGPIXELSY));
      ReleaseDC(nullptr, dc);
    }
  }
  return true;
}

NTSTATUS RtlGetVersion(RTL_OSVERSIONINFOW* info) {
  // The caller must fill in dwOSVersionInfoSize beforehand; a larger size is accepted.
  if (info == nullptr || info->dwOSVersionInfoSize < sizeof(RTL_OSVERSIONINFOW)) return STATUS_INVALID_PARAMETER;
  const DpiState& s = State();
  if (!NT_SUCCESS(s.versionStatus)) return s.versionStatus;
  info->dwMajorVersion = s.major;
  info->dwMinorVersion = s.minor;
  info->dwBuildNumber = s.build;
  info->dwPlatformId = 2;  // VER_PLATFORM_WIN32_NT
  info->szCSDVersion[0] = u'\0';
  return STATUS_SUCCESS;
}

HRESULT GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE type, UINT* dpiX, UINT* dpiY) {
  // The fault is checked before the arguments, so it wins even over a null pointer.
  switch (State().dpiFault) {
    case testing::DpiQueryFault::ErrorResult: return E_INVALIDARG;
    case testing::DpiQueryFault::Raise: throw std::runtime_error("GetDpiForMonitor: access violation");
    case testing::DpiQueryFault::None: break;
  }
  // The headless monitors have no physical size: angular and raw DPI are the
  // effective one.
  if (type < MDT_EFFECTIVE_DPI || type > MDT_RAW_DPI || dpiX == nullptr || dpiY == nullptr) return E_INVALIDARG;
  // Filled locally so that a failed query leaves the caller's values untouched.
  UINT x = 0, y = 0;
  if (!DpiSeenBy(CurrentContext(), monitor, &x, &y)) return E_INVALIDARG;
  *dpiX = x;
  *dpiY = y;
  return S_OK;
}

HRESULT SetProcessDpiAwareness(PROCESS_DPI_AWARENESS value) {
  if (value < PROCESS_DPI_UNAWARE || value > PROCESS_PER_MONITOR_DPI_AWARE) return E_INVALIDARG;
  DpiState& s = State();
  if (s.awarenessDeclared) return E_ACCESSDENIED;
  s.awareness = value;
  s.awarenessDeclared = true;
  return S_OK;
}

HRESULT GetProcessDpiAwareness(HANDLE process, PROCESS_DPI_AWARENESS* value) {
  // Only the current process is known: null or its pseudo-handle.
  if (value == nullptr || (process != nullptr && process != INVALID_HANDLE_VALUE)) return E_INVALIDARG;
  *value = State().awareness;
  return S_OK;
}

DPI_AWARENESS_CONTEXT SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT context) {
  DpiState& s = State();
  // Recorded before the check, so refused contexts also appear in ThreadContextRequests.
  s.contextRequests.push_back(context);
  if (s.contextSwitchFails || !IsValidContext(context)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // This is the effective context, not the raw override. If an unaware process's thread sets -4,
  // it gets -1 back; restoring -1 pins the thread there, and it no longer follows later changes of
  // the process's awareness.
  const DPI_AWARENESS_CONTEXT previous = CurrentContext();
  threadContext = context;
  return previous;
}

DPI_AWARENESS_CONTEXT GetThreadDpiAwarenessContext() { return CurrentContext(); }

// The cast drops the signature, so callers must cast back to the matching Fn type before calling.
template <class F>
FARPROC Proc(F* function) {
  return reinterpret_cast<FARPROC>(function);
}

}  // namespace

std::vector<EmulatedModule> DpiModules() {
  return {{"ntdll.dll", {{"RtlGetVersion", Proc(&RtlGetVersion)}}},
          {"shcore.dll",
           {{"GetDpiForMonitor", Proc(&GetDpiForMonitor)},
            {"SetProcessDpiAwareness", Proc(&SetProcessDpiAwareness)},
            {"GetProcessDpiAwareness", Proc(&GetProcessDpiAwareness)}}},
          {"user32.dll",
           {{"SetThreadDpiAwarenessContext", Proc(&SetThreadDpiAwarenessContext)},
            {"GetThreadDpiAwarenessContext", Proc(&GetThreadDpiAwarenessContext)}}}};
}

void RegisterDpiModules() {
  // Replaces only the export lists; the figures and faults in State() stay until ResetDpiModules.
  for (EmulatedModule& m : DpiModules()) RegisterModule(m.name, std::move(m.exports));
}

namespace testing {
namespace {

// The state a switch changes: switching puts the emulation in front of the
// system's modules first.
DpiState& Switched() {
  InstallDisplayModel();
  return State();
}

}  // namespace

void SetVersion(DWORD major, DWORD minor, DWORD build) {
  DpiState& s = Switched();
  s.major = major;
  s.minor = minor;
  s.build = build;
}

void SetVersionStatus(NTSTATUS status) { Switched().versionStatus = status; }

// Unlike SetProcessDpiAwareness, this overrides an awareness already declared.
void SetProcessAwareness(PROCESS_DPI_AWARENESS awareness) {
  DpiState& s = Switched();
  s.awareness = awareness;
  s.awarenessDeclared = true;
}

void SetGetDpiForMonitorFault(DpiQueryFault fault) { Switched().dpiFault = fault; }

void SetThreadContextSwitchFails(bool fails) { Switched().contextSwitchFails = fails; }

DPI_AWARENESS_CONTEXT ThreadAwarenessContext() { return CurrentContext(); }

// Refers to the live list: it grows with later requests and is emptied by ResetDpiModules.
const std::vector<DPI_AWARENESS_CONTEXT>& ThreadContextRequests() { return State().contextRequests; }

void ResetDpiModules() {
  InstallDisplayModel();
  State() = DpiState{};
  // Clears the calling thread's context only; other threads keep theirs.
  threadContext.reset();
}

}  // namespace testing
}  // namespace win
