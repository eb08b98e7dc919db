// The headless display: emulated windows and their messages, the monitors of
// the desktop, the screen device context, the cursor, the beep and the message
// box. Nothing is drawn; the figures are those of a display model that tests
// can set.
//
// The model, in one place (Display.cpp) so that every query agrees:
// - Monitors: by default one 1920 x 1080 primary monitor at (0, 0) whose work
//   area (0, 0, 1920, 1040) leaves a 40-pixel taskbar along the bottom edge.
//   testing::SetMonitors replaces them; the desktop may also have none.
//   Each monitor's effective DPI is 96 x 96 until testing::SetMonitorDpi
//   changes it.
// - The screen device context reports 96 DPI (LOGPIXELSX, LOGPIXELSY) until
//   testing::SetScreenDpi changes it.
// - Windows are records with a window procedure, bounds and an owner window;
//   SendMessageA calls the procedure at once, on the caller's thread.
//
// Like the user interface it stands for, the model belongs to the main
// thread: nothing here is locked. Failures are reported the Windows way,
// through the result and GetLastError; nothing here throws, except what a
// window procedure itself raises through SendMessageA.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/win/Windows.h"

namespace win {

using LONG = std::int32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;
using HINSTANCE = void*;

// Opaque handles: values to compare and pass back, never to dereference.
struct HWND__;
using HWND = HWND__*;
struct HMONITOR__;
using HMONITOR = HMONITOR__*;
struct HDC__;
using HDC = HDC__*;
struct HCURSOR__;
using HCURSOR = HCURSOR__*;

struct POINT {
  LONG x = 0;
  LONG y = 0;
};

struct RECT {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
  friend bool operator==(const RECT&, const RECT&) = default;
};

constexpr WORD LOWORD(std::uintptr_t value) { return static_cast<WORD>(value & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t value) { return static_cast<WORD>((value >> 16) & 0xFFFF); }
constexpr LPARAM MAKELPARAM(WORD low, WORD high) {
  return static_cast<LPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}

inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_INVALID_MONITOR_HANDLE = 1461;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// --- Window messages -----------------------------------------------------

inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_DISPLAYCHANGE = 0x007E;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;

// WM_SIZE size types.
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

// WM_SYSCOMMAND commands. The low four bits belong to the system (the edge of
// a size command, HTCAPTION on a move by the caption); they are cleared before
// a command is compared.
inline constexpr UINT SC_SIZE = 0xF000;
inline constexpr UINT SC_MOVE = 0xF010;
inline constexpr UINT SC_MINIMIZE = 0xF020;
inline constexpr UINT SC_MAXIMIZE = 0xF030;
inline constexpr UINT SC_CLOSE = 0xF060;
inline constexpr UINT SC_RESTORE = 0xF120;
inline constexpr UINT WMSZ_BOTTOMRIGHT = 8;

// Hit-test codes (the low word of WM_SETCURSOR's second parameter).
inline constexpr WORD HTCLIENT = 1;
inline constexpr WORD HTCAPTION = 2;

// --- Windows -------------------------------------------------------------

using WNDPROC = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Creates a window record with its procedure, bounds and owner window (may be
// null). The emulation's CreateWindowEx: it sends no creation messages.
HWND CreateEmulatedWindow(WNDPROC procedure, const RECT& bounds, HWND owner = nullptr);
// Forgets the window; false with ERROR_INVALID_WINDOW_HANDLE for an unknown one.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);

// Calls the window's procedure and returns its result; 0 with
// ERROR_INVALID_WINDOW_HANDLE for an unknown window. The procedure may
// destroy its own window.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The default handling: WM_SETCURSOR over the client area sets the arrow
// cursor and answers 1; WM_CLOSE destroys the window; everything else
// answers 0.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// A hidden window of no size at (0, 0), the kind that the framework's
// AllocateHWnd makes: besides what any window gets, it is sent
// WM_DISPLAYCHANGE (bits per pixel, primary monitor's width and height)
// whenever the display model changes. Destroy it with DestroyWindow.
HWND CreateUtilityWindow(WNDPROC procedure);

// The desktop window: the primary monitor's bounds, never destroyed.
HWND GetDesktopWindow();
BOOL GetWindowRect(HWND window, RECT* bounds);

inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
// Moves and sizes the window record. No message is sent: the emulated
// windows draw nothing, and whoever moves a window knows that it did.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);

// GWL_HWNDPARENT, the owner window, is the only window value kept; other
// indexes answer 0 with ERROR_INVALID_PARAMETER. SetWindowLongPtrA returns
// the previous value.
inline constexpr int GWL_HWNDPARENT = -8;
LONG_PTR GetWindowLongPtrA(HWND window, int index);
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);

// The user's part of a move or size loop (SC_MOVE, SC_SIZE): the bounds at
// which the user lets go of the window. Headless, the user lets go at once,
// so the bounds come back unchanged unless a test plays a drag.
RECT TrackMoveSize(HWND window, UINT command, const RECT& bounds);

// --- Monitors ------------------------------------------------------------

inline constexpr DWORD MONITOR_DEFAULTTONULL = 0;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
inline constexpr DWORD MONITORINFOF_PRIMARY = 1;

struct MONITORINFO {
  DWORD cbSize = sizeof(MONITORINFO);
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags = 0;
};

// The monitor with the largest intersection with the rectangle (the first in
// enumeration order on a tie). An empty rectangle counts as its top-left
// point. When nothing intersects: null, the primary monitor, or the monitor
// at the smallest distance from the rectangle, as flags asks. Null when the
// desktop has no monitor at all.
HMONITOR MonitorFromRect(const RECT* rect, DWORD flags);
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
// By the window's bounds; an unknown window gets the primary monitor unless
// flags ask for null.
HMONITOR MonitorFromWindow(HWND window, DWORD flags);
// False with ERROR_INVALID_MONITOR_HANDLE for a monitor that is not attached.
BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info);

// The monitor's effective DPI in the model (what shcore's GetDpiForMonitor
// reports to a per-monitor aware thread); false with
// ERROR_INVALID_MONITOR_HANDLE for a monitor that is not attached.
BOOL GetMonitorEffectiveDpi(HMONITOR monitor, UINT* dpiX, UINT* dpiY);

// Calls back once per monitor, in the order testing::SetMonitors gave, while
// the callback returns true. dc and clip must be null: the whole desktop is enumerated.
using MONITORENUMPROC = BOOL (*)(HMONITOR, HDC, RECT*, LPARAM);
BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC callback, LPARAM data);

inline constexpr int SM_CXSCREEN = 0;  // width of the primary monitor
inline constexpr int SM_CYSCREEN = 1;  // height of the primary monitor
inline constexpr int SM_CMONITORS = 80;
int GetSystemMetrics(int index);

// Counts the changes of the monitors, so that a cache of them (the
// framework's screen object) knows when to read them again.
unsigned DisplayGeneration();

// --- Device context ------------------------------------------------------

inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;

// The screen's device context, for any window or none; null when the screen
// has none (testing::SetScreenDcAvailable). Every context got is released
// with ReleaseDC.
HDC GetDC(HWND window);
// LOGPIXELSX, LOGPIXELSY, HORZRES and VERTRES (the primary monitor's size);
// 0 for other indexes or a context that is not open.
int GetDeviceCaps(HDC dc, int index);
// 1 when the context was open, 0 otherwise.
int ReleaseDC(HWND window, HDC dc);

// --- Cursor and beep -----------------------------------------------------

inline const char* MAKEINTRESOURCEA(WORD id) { return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(id)); }
inline const char* const IDC_ARROW = MAKEINTRESOURCEA(32512);
inline const char* const IDC_IBEAM = MAKEINTRESOURCEA(32513);
inline const char* const IDC_WAIT = MAKEINTRESOURCEA(32514);
inline const char* const IDC_APPSTARTING = MAKEINTRESOURCEA(32650);

// The system cursors above (instance must be null); null with
// ERROR_RESOURCE_NAME_NOT_FOUND for any other name.
HCURSOR LoadCursorA(HINSTANCE instance, const char* name);
// Makes the cursor current and returns the previous one.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();

// Sounds nothing on this platform; every call is recorded for tests.
BOOL MessageBeep(UINT type);

// --- Message box ---------------------------------------------------------

inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_ICONSTOP = 0x00000010;
inline constexpr UINT MB_ICONERROR = MB_ICONSTOP;
inline constexpr int IDOK = 1;

// Shows the caption and the text (code page 932, shown as UTF-8; bytes that
// do not convert are shown as they are) on standard error. It then waits for
// the Enter key, but only when standard input and standard error are both
// terminals, so that a caller without a terminal is never left hanging. Only
// the OK button is rendered; the answer is IDOK. owner may be null.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);

// Switches for tests: they replace what the display would otherwise be.
// SetMonitors, SetScreenDpi, SetMonitorDpi and ResetDisplay are display
// changes: every utility window is sent WM_DISPLAYCHANGE afterwards.
//
// On Windows the monitors, the screen's device context and the system
// metrics above are the system's own until a test installs the model:
// InstallDisplayModel, and every switch that sets a figure of the display
// (SetMonitors, SetScreenDpi, SetMonitorDpi, SetScreenDcAvailable,
// ResetDisplay), does so, with the emulated modules of DpiModules.h in front
// of the system's. Windows are always the emulated records; a window's
// monitor is then the system's monitor for its bounds. On POSIX the model is
// all there is.
namespace testing {

// From now on the model answers (see above); once installed it stays.
void InstallDisplayModel();

// One monitor of the desktop. handle 0 gives the monitor a handle of the
// model's own; another value is the handle to report, which must be unique.
struct MonitorSpec {
  RECT bounds;
  RECT work;
  bool primary = false;
  std::uintptr_t handle = 0;
};
// Replaces the monitors, in enumeration order. The first one marked primary
// is the primary monitor; when none is marked, the first one is.
void SetMonitors(std::vector<MonitorSpec> monitors);
void SetScreenDpi(int dpiX, int dpiY);
// One monitor's effective DPI; false for a monitor that is not attached.
bool SetMonitorDpi(HMONITOR monitor, int dpiX, int dpiY);
// False makes GetDC answer null.
void SetScreenDcAvailable(bool available);
// Device contexts got and not yet released.
int OpenDeviceContexts();

// The types of every MessageBeep since the last reset, in order.
const std::vector<UINT>& MessageBeeps();

// Plays the user's drag: called by TrackMoveSize with the command (low four
// bits cleared) and the bounds; returns the bounds at which the user lets go.
// nullptr restores letting go at once.
void SetMoveSizeTracker(std::function<RECT(HWND, UINT command, const RECT& bounds)> tracker);

// Called instead of showing a message box; its result is the box's answer.
// nullptr restores showing.
void SetMessageBoxHook(std::function<int(std::string_view text, std::string_view caption, UINT type)> hook);

// Back to the defaults: one 1920 x 1080 monitor, 96 DPI (screen and
// monitor), a screen device context, the arrow cursor, no beeps recorded, no
// tracker, no message box hook. Windows stay as they are.
void ResetDisplay();

}  // namespace testing
}  // namespace win
