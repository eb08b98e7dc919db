// The system's monitors and screen, in the display's own types.
#include "platform/win/windows/Monitors.h"

#include "platform/win/windows/Native.h"

namespace win::native {
namespace {

::RECT ToSystem(const RECT& r) { return ::RECT{r.left, r.top, r.right, r.bottom}; }
RECT FromSystem(const ::RECT& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

template <class To, class From>
To Handle(From handle) {
  return reinterpret_cast<To>(handle);
}

struct Enumeration {
  MONITORENUMPROC callback;
  LPARAM data;
};

::BOOL CALLBACK EachMonitor(::HMONITOR monitor, ::HDC, ::LPRECT bounds, ::LPARAM data) {
  const auto* e = reinterpret_cast<const Enumeration*>(data);
  RECT r = FromSystem(*bounds);
  return e->callback(Handle<HMONITOR>(monitor), nullptr, &r, e->data) ? TRUE : FALSE;
}

}  // namespace

HMONITOR SystemMonitorFromRect(const RECT& rect, DWORD flags) {
  const ::RECT r = ToSystem(rect);
  return Handle<HMONITOR>(::MonitorFromRect(&r, flags));
}

HMONITOR SystemMonitorFromPoint(POINT point, DWORD flags) {
  return Handle<HMONITOR>(::MonitorFromPoint(::POINT{point.x, point.y}, flags));
}

HMONITOR SystemDesktopMonitor(DWORD flags) {
  return Handle<HMONITOR>(::MonitorFromWindow(::GetDesktopWindow(), flags));
}

BOOL SystemMonitorInfo(HMONITOR monitor, MONITORINFO* info) {
  ::MONITORINFO system{};
  system.cbSize = sizeof system;
  if (!::GetMonitorInfoW(Handle<::HMONITOR>(monitor), &system)) return false;
  info->rcMonitor = FromSystem(system.rcMonitor);
  info->rcWork = FromSystem(system.rcWork);
  info->dwFlags = system.dwFlags & MONITORINFOF_PRIMARY;
  return true;
}

BOOL SystemEnumMonitors(MONITORENUMPROC callback, LPARAM data) {
  Enumeration e{callback, data};
  return ::EnumDisplayMonitors(nullptr, nullptr, &EachMonitor, reinterpret_cast<::LPARAM>(&e)) != FALSE;
}

int SystemMetrics(int index) { return ::GetSystemMetrics(index); }

HDC SystemScreenDc() { return Handle<HDC>(::GetDC(nullptr)); }

int SystemDeviceCaps(HDC dc, int index) { return ::GetDeviceCaps(Handle<::HDC>(dc), index); }

int SystemReleaseDc(HDC dc) { return ::ReleaseDC(nullptr, Handle<::HDC>(dc)); }

}  // namespace win::native
