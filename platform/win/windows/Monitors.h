// The system's monitors, screen device context and metrics, behind the
// display functions of Display.h on Windows while no test has installed the
// display model. Free of <windows.h>, like System.h.
#pragma once

#include "platform/win/Display.h"

namespace win::native {

// As Display.h's functions of the same purpose answer; handles are the
// system's own.
HMONITOR SystemMonitorFromRect(const RECT& rect, DWORD flags);
HMONITOR SystemMonitorFromPoint(POINT point, DWORD flags);
// The monitor of the system's own desktop window.
HMONITOR SystemDesktopMonitor(DWORD flags);
BOOL SystemMonitorInfo(HMONITOR monitor, MONITORINFO* info);
BOOL SystemEnumMonitors(MONITORENUMPROC callback, LPARAM data);
int SystemMetrics(int index);
HDC SystemScreenDc();
int SystemDeviceCaps(HDC dc, int index);
int SystemReleaseDc(HDC dc);

}  // namespace win::native
