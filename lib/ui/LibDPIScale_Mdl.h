// LibDPIScale_Mdl: the display environment and the DPI scaling service.
//
// TOSInfo condenses the Windows version into a generation code; TMonitorDPI_List
// is the table of the desktop's monitors with their DPI, kept in ascending
// handle order for binary search; TDPIScale, the process-wide service, loads
// the Windows DPI functions at run time, builds that table, keeps it current
// through a hidden window that watches display changes, and answers which
// table item and which scale apply to a window.
//
// Errors: a required module that cannot be loaded ("ntdll.dll" for TOSInfo,
// "user32.dll" for TDPIScale) raises Exception with the message
// "<module>の読み込みに失敗しました。[<system message>]" (code page 932) and the
// object is not constructed. Everything else that Windows lacks or refuses
// falls back: 96 DPI, scale 100, no awareness test. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/core/LibList.h"
#include "lib/ui/LibDPIScale_Def.h"
#include "platform/vcl/Controls.h"
#include "platform/win/DpiModules.h"

// The text of the exception for a module that could not be loaded, with the
// system's message for the last error.
std::string ModuleLoadErrorMessage(const std::string& ModuleName);

// The generation of Windows that the process runs on, read once at
// construction. Codes: 0 before Vista (or unknown), 6 Vista, 7 Windows 7,
// 8 Windows 8 and 8.1, 10 Windows 10, 11 Windows 11 and later; no 9.
class TOSInfo {
 public:
  // Loads "ntdll.dll" (raises when it cannot) and reads the version.
  TOSInfo();
  virtual ~TOSInfo();
  TOSInfo(const TOSInfo&) = delete;
  TOSInfo& operator=(const TOSInfo&) = delete;

  win::HMODULE NtdllHandle = nullptr;                // null once freed
  win::RtlGetVersionFn RtlGetVersionProc = nullptr;  // null when not exported
  std::int32_t WindowsGeneration = 0;
  std::uint32_t MajorVersion = 0;
  std::uint32_t MinorVersion = 0;
  std::uint32_t BuildNumber = 0;

  void LoadVersionFunction();
  void FreeVersionFunction();
  // True when the version was read; classifies it (also after a failure
  // status, which leaves the version fields as they were).
  bool QueryVersion();
};

struct TMonitorDPI_Item {
  win::HMONITOR Handle = nullptr;  // sort and search key, compared as an integer
  std::int32_t Index = 0;          // position in the screen's monitor list
  std::int32_t DpiX = 96;
  std::int32_t DpiY = 96;
  std::int32_t Scale = 100;  // percent; 100 is 96 DPI
};

// Owns its TMonitorDPI_Item records. Once Sorted (set by the first Find, never
// reset, not even by Clear) the items stay in ascending handle order as long
// as new ones come from CreateItem(false) right after an unsuccessful Find.
class TMonitorDPI_List : public TListObject {
 public:
  TMonitorDPI_List() = default;
  ~TMonitorDPI_List() override { Clear(); }

  std::int32_t LastIndex = -1;   // index that Find probed last; -1 when none
  std::int32_t LastCompare = 0;  // sign of Find's last comparison; 0 when none
  bool Sorted = false;

  void FreeItem(int Index) override;
  TMonitorDPI_Item* Item(int Index) const { return static_cast<TMonitorDPI_Item*>(GetItem(Index)); }

  // A new item (handle 0, index 0, 96 x 96, scale 100), already in the list:
  // appended, or with Append false at the place that the last Find
  // determined.
  TMonitorDPI_Item* CreateItem(bool Append);
  // The item with the handle, or null; sorts the list first if it never was.
  TMonitorDPI_Item* Find(win::HMONITOR Handle);
  void SortByHandle();

  // The search and sort callbacks. Context is the list; Key is the handle.
  static std::int32_t CompareHandle(void* Context, int Index, const void* Key);
  static bool ExchangeIfGreater(void* Context, int I, int J);
};

// The DPI scaling service. Owns OSInfo, Monitors and the hidden window; the
// modules it loads are freed at destruction.
class TDPIScale {
 public:
  // Raises when "user32.dll" or "ntdll.dll" cannot be loaded; whatever was
  // set up by then is released again.
  explicit TDPIScale(std::int32_t AOption);
  virtual ~TDPIScale();
  TDPIScale(const TDPIScale&) = delete;
  TDPIScale& operator=(const TDPIScale&) = delete;

  win::HMODULE ShcoreHandle = nullptr;
  win::GetDpiForMonitorFn GetDpiForMonitorProc = nullptr;
  win::SetProcessDpiAwarenessFn SetProcessDpiAwarenessProc = nullptr;  // kept, never called here
  win::GetProcessDpiAwarenessFn GetProcessDpiAwarenessProc = nullptr;
  win::HMODULE User32Handle = nullptr;
  win::SetThreadDpiAwarenessContextFn SetThreadDpiAwarenessContextProc = nullptr;
  std::int32_t Option = 0;  // given to the constructor; read by nothing here
  std::unique_ptr<TOSInfo> OSInfo;
  std::unique_ptr<TMonitorDPI_List> Monitors;
  // The primary monitor's scale at construction; 0 when it was not in the table.
  std::int32_t AppScale = 0;
  win::HWND WindowHandle = nullptr;

  void LoadDpiFunctions();
  void FreeDpiFunctions();
  // Both values 96 unless the screen's device context answers.
  bool GetScreenDpi(std::int32_t& DpiX, std::int32_t& DpiY);
  // Both values 96 unless GetDpiForMonitor answers; asks as a per-monitor
  // aware thread when it can and restores the thread's context in every case.
  bool GetMonitorDpi(win::HMONITOR Monitor, std::int32_t& DpiX, std::int32_t& DpiY);
  // Rebuilds the table from the screen's monitors.
  void RefreshMonitors();
  // The item of the window's monitor (of the primary monitor when Primary or
  // when the process is per-monitor aware); null when it is not in the
  // table. Rebuilds an empty table first. Borrowed: valid until the table
  // changes.
  TMonitorDPI_Item* MonitorOfWindow(win::HWND Window, bool Primary);
  // Item's scale, or AppScale for null.
  std::int32_t ScaleOf(const TMonitorDPI_Item* Item) const;
  // The hidden window's procedure: WM_DISPLAYCHANGE empties the table.
  void WndProc(TMessage& Message);

 private:
  void Release() noexcept;
};

// The unit's instance, created with Option 0; null outside InitDPIScale and
// DoneDPIScale.
extern TDPIScale* DPIScale;

// The unit's initialisation: creates DPIScale. REQUIRES: the application and
// screen objects exist. Raises what the construction raises.
void InitDPIScale();
// The unit's finalisation: frees DPIScale and sets it to null.
void DoneDPIScale();

// Holds DPIScale for its life: the program's main holds one.
class TDPIScaleGuard {
 public:
  TDPIScaleGuard() { InitDPIScale(); }
  ~TDPIScaleGuard() { DoneDPIScale(); }
  TDPIScaleGuard(const TDPIScaleGuard&) = delete;
  TDPIScaleGuard& operator=(const TDPIScaleGuard&) = delete;
};
