// System files: windows/Monitors.cpp and windows/System.cpp supply the system's monitors; POSIX supplies nothing.
// The headless display model. Every figure that windows, monitors, the device
// context and the cursor report comes from the one Model below, except on
// Windows before a test installs it: monitors, the screen's device context
// and the metrics are then the system's.
#include "platform/win/Display.h"

#include <algorithm>
#include <cassert>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#ifdef _WIN32
#include "platform/win/DpiModules.h"
#include "platform/win/windows/Monitors.h"
#include "platform/win/windows/System.h"
#endif

namespace win {
namespace {

struct Monitor {
  HMONITOR handle = nullptr;
  RECT bounds;
  RECT work;
  bool primary = false;
  UINT dpiX = 96;  // effective DPI
  UINT dpiY = 96;
};

struct Window {
  WNDPROC procedure;
  RECT bounds;
  HWND owner = nullptr;
  bool utility = false;  // told of display changes
};

struct Model {
  std::vector<Monitor> monitors;  // in enumeration order; exactly one is primary
  unsigned generation = 0;
  int dpiX = 96;
  int dpiY = 96;
  bool dcAvailable = true;
  std::unordered_set<std::uintptr_t> openDcs;
  std::uintptr_t nextDc = 0x50000;
  std::unordered_map<std::uintptr_t, Window> windows;
  std::uintptr_t nextWindow = 0x20000;
  HCURSOR cursor = nullptr;
  std::vector<UINT> beeps;
  std::function<RECT(HWND, UINT, const RECT&)> tracker;
  std::function<int(std::string_view, std::string_view, UINT)> messageBoxHook;
#ifdef _WIN32
  bool installed = false;
#else
  bool installed = true;
#endif
};

constexpr std::uintptr_t kDesktopWindow = 0x10010;
constexpr std::uintptr_t kFirstMonitor = 0x10001;
constexpr std::uintptr_t kCursorBase = 0x30000;

template <class H>
H ToHandle(std::uintptr_t value) {
  return reinterpret_cast<H>(value);
}
template <class H>
std::uintptr_t FromHandle(H handle) {
  return reinterpret_cast<std::uintptr_t>(handle);
}

void InstallMonitors(Model& model, std::vector<testing::MonitorSpec> specs) {
  model.monitors.clear();
  const auto primary = std::find_if(specs.begin(), specs.end(), [](const auto& s) { return s.primary; });
  const size_t primaryIndex = primary == specs.end() ? 0 : static_cast<size_t>(primary - specs.begin());
  for (size_t i = 0; i < specs.size(); ++i) {
    const std::uintptr_t handle = specs[i].handle != 0 ? specs[i].handle : kFirstMonitor + i;
    model.monitors.push_back({ToHandle<HMONITOR>(handle), specs[i].bounds, specs[i].work, i == primaryIndex, 96, 96});
  }
  for (size_t i = 0; i < model.monitors.size(); ++i)
    for (size_t j = i + 1; j < model.monitors.size(); ++j)
      assert(model.monitors[i].handle != model.monitors[j].handle && "monitor handles must be unique");
  ++model.generation;
}

std::vector<testing::MonitorSpec> DefaultMonitors() {
  return {{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}, true, 0}};
}

HCURSOR CursorOf(const char* name) { return ToHandle<HCURSOR>(kCursorBase + FromHandle(name)); }

Model& State() {
  // Never destroyed: forms may give back their windows while the process's
  // static objects are being torn down.
  static Model* model = [] {
    auto* m = new Model;
    InstallMonitors(*m, DefaultMonitors());
    m->cursor = CursorOf(IDC_ARROW);
    return m;
  }();
  return *model;
}

Window* FindWindow(HWND window) {
  auto& windows = State().windows;
  auto it = windows.find(FromHandle(window));
  return it == windows.end() ? nullptr : &it->second;
}

const Monitor* PrimaryMonitor() {
  for (const Monitor& m : State().monitors)
    if (m.primary) return &m;
  return nullptr;
}

bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

std::int64_t IntersectionArea(const RECT& a, const RECT& b) {
  const std::int64_t w = std::int64_t{std::min(a.right, b.right)} - std::max(a.left, b.left);
  const std::int64_t h = std::int64_t{std::min(a.bottom, b.bottom)} - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// The square of the gap between two rectangles that do not overlap.
std::int64_t GapSquared(const RECT& a, const RECT& b) {
  const std::int64_t dx = std::max<std::int64_t>({0, std::int64_t{b.left} - a.right, std::int64_t{a.left} - b.right});
  const std::int64_t dy = std::max<std::int64_t>({0, std::int64_t{b.top} - a.bottom, std::int64_t{a.top} - b.bottom});
  return dx * dx + dy * dy;
}

HMONITOR MonitorFor(RECT rect, DWORD flags) {
  const auto& monitors = State().monitors;
  if (monitors.empty()) return nullptr;
  // An empty rectangle stands for its top-left point.
  if (IsEmpty(rect)) rect = RECT{rect.left, rect.top, rect.left + 1, rect.top + 1};
  const Monitor* best = nullptr;
  std::int64_t bestArea = 0;
  for (const Monitor& m : monitors) {
    const std::int64_t area = IntersectionArea(rect, m.bounds);
    if (area > bestArea) best = &m, bestArea = area;
  }
  if (best != nullptr) return best->handle;
  switch (flags) {
    case MONITOR_DEFAULTTOPRIMARY: {
      const Monitor* primary = PrimaryMonitor();
      return primary != nullptr ? primary->handle : nullptr;
    }
    case MONITOR_DEFAULTTONEAREST: {
      best = &monitors.front();
      std::int64_t bestGap = GapSquared(rect, best->bounds);
      for (const Monitor& m : monitors) {
        const std::int64_t gap = GapSquared(rect, m.bounds);
        if (gap < bestGap) best = &m, bestGap = gap;
      }
      return best->handle;
    }
    default: return nullptr;
  }
}

#ifdef _WIN32
// True while the system's monitors and screen answer instead of the model's.
bool SystemDisplay() { return !State().installed; }
#endif

const Monitor* FindMonitor(HMONITOR handle) {
  for (const Monitor& m : State().monitors)
    if (m.handle == handle) return &m;
  return nullptr;
}

RECT PrimaryBounds() {
#ifdef _WIN32
  if (SystemDisplay()) {
    MONITORINFO info;
    const HMONITOR m = native::SystemMonitorFromPoint(POINT{}, MONITOR_DEFAULTTOPRIMARY);
    return m != nullptr && native::SystemMonitorInfo(m, &info) ? info.rcMonitor : RECT{};
  }
#endif
  const Monitor* primary = PrimaryMonitor();
  return primary != nullptr ? primary->bounds : RECT{};
}

// Code page 932 text for the terminal: line breaks as LF, UTF-8 where it
// converts, the bytes as they are where it does not.
std::string ForTerminal(std::string_view text) {
  std::string lines;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      lines += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      lines += text[i];
    }
  }
  auto utf8 = Cp932ToUtf8(lines);
  return utf8 ? *utf8 : lines;
}

void WriteStdErr(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written);
}

void WaitForEnter() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char c = 0;
  DWORD read = 0;
  while (ReadFile(in, &c, 1, &read) && read == 1 && c != '\n' && c != '\r') {
  }
}

// Windows tells every top-level window; here only the utility windows listen,
// so that no window that a test left behind is called.
void BroadcastDisplayChange() {
  std::vector<std::uintptr_t> listeners;
  for (const auto& [handle, w] : State().windows)
    if (w.utility) listeners.push_back(handle);
  const RECT primary = PrimaryBounds();
  const LPARAM size =
      MAKELPARAM(static_cast<WORD>(primary.right - primary.left), static_cast<WORD>(primary.bottom - primary.top));
  // A listener may destroy windows, its own or others.
  for (std::uintptr_t handle : listeners)
    if (FindWindow(ToHandle<HWND>(handle)) != nullptr) SendMessageA(ToHandle<HWND>(handle), WM_DISPLAYCHANGE, 32, size);
}

}  // namespace

// --- Windows -------------------------------------------------------------

HWND CreateEmulatedWindow(WNDPROC procedure, const RECT& bounds, HWND owner) {
  Model& model = State();
  const std::uintptr_t handle = model.nextWindow;
  model.nextWindow += 2;
  model.windows.emplace(handle, Window{std::move(procedure), bounds, owner});
  return ToHandle<HWND>(handle);
}

HWND CreateUtilityWindow(WNDPROC procedure) {
  const HWND window = CreateEmulatedWindow(std::move(procedure), RECT{});
  FindWindow(window)->utility = true;
  return window;
}

BOOL DestroyWindow(HWND window) {
  if (State().windows.erase(FromHandle(window)) == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  return true;
}

BOOL IsWindow(HWND window) { return FromHandle(window) == kDesktopWindow || FindWindow(window) != nullptr; }

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (FromHandle(window) == kDesktopWindow) return DefWindowProcA(window, message, wParam, lParam);
  Window* w = FindWindow(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // A copy: the procedure may destroy its own window, and with it the record.
  WNDPROC procedure = w->procedure;
  return procedure ? procedure(window, message, wParam, lParam) : DefWindowProcA(window, message, wParam, lParam);
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM, LPARAM lParam) {
  switch (message) {
    case WM_SETCURSOR:
      if (LOWORD(static_cast<std::uintptr_t>(lParam)) != HTCLIENT) return 0;
      SetCursor(LoadCursorA(nullptr, IDC_ARROW));
      return 1;
    case WM_CLOSE:
      if (FromHandle(window) != kDesktopWindow) DestroyWindow(window);
      return 0;
    default: return 0;
  }
}

HWND GetDesktopWindow() { return ToHandle<HWND>(kDesktopWindow); }

BOOL GetWindowRect(HWND window, RECT* bounds) {
  if (bounds == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (FromHandle(window) == kDesktopWindow) {
    *bounds = PrimaryBounds();
    return true;
  }
  const Window* w = FindWindow(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  *bounds = w->bounds;
  return true;
}

BOOL SetWindowPos(HWND window, HWND, int x, int y, int width, int height, UINT flags) {
  Window* w = FindWindow(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  RECT& r = w->bounds;
  if (!(flags & SWP_NOSIZE)) {
    r.right = r.left + width;
    r.bottom = r.top + height;
  }
  if (!(flags & SWP_NOMOVE)) {
    const LONG w0 = r.right - r.left, h0 = r.bottom - r.top;
    r = RECT{x, y, x + w0, y + h0};
  }
  return true;
}

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
  const Window* w = FindWindow(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (index != GWL_HWNDPARENT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return static_cast<LONG_PTR>(FromHandle(w->owner));
}

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
  Window* w = FindWindow(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (index != GWL_HWNDPARENT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const LONG_PTR previous = static_cast<LONG_PTR>(FromHandle(w->owner));
  w->owner = ToHandle<HWND>(static_cast<std::uintptr_t>(value));
  return previous;
}

RECT TrackMoveSize(HWND window, UINT command, const RECT& bounds) {
  const auto& tracker = State().tracker;
  return tracker ? tracker(window, command & 0xFFF0, bounds) : bounds;
}

// --- Monitors ------------------------------------------------------------

HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
  if (rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
#ifdef _WIN32
  if (SystemDisplay()) return native::SystemMonitorFromRect(*rect, flags);
#endif
  return MonitorFor(*rect, flags);
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
#ifdef _WIN32
  if (SystemDisplay()) return native::SystemMonitorFromPoint(point, flags);
#endif
  return MonitorFor(RECT{point.x, point.y, point.x, point.y}, flags);
}

HMONITOR MonitorFromWindow(HWND window, DWORD flags) {
#ifdef _WIN32
  // One question of the system, where the desktop's bounds and then their
  // monitor would be three.
  if (SystemDisplay() && FromHandle(window) == kDesktopWindow) return native::SystemDesktopMonitor(flags);
#endif
  RECT bounds;
  if (GetWindowRect(window, &bounds)) return MonitorFromRect(&bounds, flags);
#ifdef _WIN32
  if (SystemDisplay())
    return flags == MONITOR_DEFAULTTONULL ? nullptr : native::SystemMonitorFromPoint(POINT{}, MONITOR_DEFAULTTOPRIMARY);
#endif
  const Monitor* primary = PrimaryMonitor();
  return flags == MONITOR_DEFAULTTONULL || primary == nullptr ? nullptr : primary->handle;
}

BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
#ifdef _WIN32
  if (SystemDisplay()) return native::SystemMonitorInfo(monitor, info);
#endif
  const Monitor* m = FindMonitor(monitor);
  if (m == nullptr) {
    SetLastError(ERROR_INVALID_MONITOR_HANDLE);
    return false;
  }
  info->rcMonitor = m->bounds;
  info->rcWork = m->work;
  info->dwFlags = m->primary ? MONITORINFOF_PRIMARY : 0;
  return true;
}

BOOL GetMonitorEffectiveDpi(HMONITOR monitor, UINT* dpiX, UINT* dpiY) {
  if (dpiX == nullptr || dpiY == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const Monitor* m = FindMonitor(monitor);
  if (m == nullptr) {
    SetLastError(ERROR_INVALID_MONITOR_HANDLE);
    return false;
  }
  *dpiX = m->dpiX;
  *dpiY = m->dpiY;
  return true;
}

BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC callback, LPARAM data) {
  if (dc != nullptr || clip != nullptr || callback == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
#ifdef _WIN32
  if (SystemDisplay()) return native::SystemEnumMonitors(callback, data);
#endif
  // A copy: the callback may change the display.
  const std::vector<Monitor> monitors = State().monitors;
  for (const Monitor& m : monitors) {
    RECT bounds = m.bounds;
    if (!callback(m.handle, nullptr, &bounds, data)) break;
  }
  return true;
}

int GetSystemMetrics(int index) {
#ifdef _WIN32
  if (SystemDisplay()) return native::SystemMetrics(index);
#endif
  const RECT primary = PrimaryBounds();
  switch (index) {
    case SM_CXSCREEN: return primary.right - primary.left;
    case SM_CYSCREEN: return primary.bottom - primary.top;
    case SM_CMONITORS: return static_cast<int>(State().monitors.size());
    default: return 0;
  }
}

unsigned DisplayGeneration() { return State().generation; }

// --- Device context ------------------------------------------------------

HDC GetDC(HWND) {
#ifdef _WIN32
  if (SystemDisplay()) return native::SystemScreenDc();
#endif
  Model& model = State();
  if (!model.dcAvailable) return nullptr;
  const std::uintptr_t dc = model.nextDc++;
  model.openDcs.insert(dc);
  return ToHandle<HDC>(dc);
}

int GetDeviceCaps(HDC dc, int index) {
#ifdef _WIN32
  if (SystemDisplay()) return native::SystemDeviceCaps(dc, index);
#endif
  const Model& model = State();
  if (model.openDcs.count(FromHandle(dc)) == 0) return 0;
  switch (index) {
    case LOGPIXELSX: return model.dpiX;
    case LOGPIXELSY: return model.dpiY;
    case HORZRES: return GetSystemMetrics(SM_CXSCREEN);
    case VERTRES: return GetSystemMetrics(SM_CYSCREEN);
    default: return 0;
  }
}

int ReleaseDC(HWND, HDC dc) {
#ifdef _WIN32
  if (SystemDisplay()) return native::SystemReleaseDc(dc);
#endif
  return State().openDcs.erase(FromHandle(dc)) == 1 ? 1 : 0;
}

// --- Cursor and beep -----------------------------------------------------

HCURSOR LoadCursorA(HINSTANCE instance, const char* name) {
  if (instance == nullptr && (name == IDC_ARROW || name == IDC_IBEAM || name == IDC_WAIT || name == IDC_APPSTARTING))
    return CursorOf(name);
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) { return std::exchange(State().cursor, cursor); }

HCURSOR GetCursor() { return State().cursor; }

BOOL MessageBeep(UINT type) {
  State().beeps.push_back(type);
  return true;
}

// --- Message box ---------------------------------------------------------

int MessageBoxA(HWND, const char* text, const char* caption, UINT type) {
  const std::string_view shownText = text != nullptr ? text : "";
  const std::string_view shownCaption = caption != nullptr ? caption : "";
  if (const auto& hook = State().messageBoxHook) return hook(shownText, shownCaption, type);
#ifdef _WIN32
  // Windows has a real one: the caption and text convert from code page 932
  // themselves, whatever the ANSI code page.
  if (const int answer = native::ShowMessageBox(shownText, shownCaption, type); answer != 0) return answer;
#endif

  const bool interactive =
      IsConsoleHandle(GetStdHandle(STD_INPUT_HANDLE)) && IsConsoleHandle(GetStdHandle(STD_ERROR_HANDLE));
  std::string out = ForTerminal(shownCaption) + "\n" + ForTerminal(shownText) + "\n";
  if (interactive) out += "[OK: press Enter] ";
  WriteStdErr(out);
  if (interactive) WaitForEnter();
  return IDOK;
}

// --- Test switches -------------------------------------------------------

namespace testing {

void InstallDisplayModel() {
  Model& model = State();
  if (model.installed) return;
  model.installed = true;
#ifdef _WIN32
  RegisterDpiModules();
#endif
  // A cache of the system's monitors reads the model's afresh.
  ++model.generation;
}

void SetMonitors(std::vector<MonitorSpec> monitors) {
  InstallDisplayModel();
  InstallMonitors(State(), std::move(monitors));
  BroadcastDisplayChange();
}

void SetScreenDpi(int dpiX, int dpiY) {
  InstallDisplayModel();
  State().dpiX = dpiX;
  State().dpiY = dpiY;
  BroadcastDisplayChange();
}

bool SetMonitorDpi(HMONITOR monitor, int dpiX, int dpiY) {
  InstallDisplayModel();
  for (Monitor& m : State().monitors)
    if (m.handle == monitor) {
      m.dpiX = static_cast<UINT>(dpiX);
      m.dpiY = static_cast<UINT>(dpiY);
      BroadcastDisplayChange();
      return true;
    }
  return false;
}

void SetScreenDcAvailable(bool available) {
  InstallDisplayModel();
  State().dcAvailable = available;
}

int OpenDeviceContexts() { return static_cast<int>(State().openDcs.size()); }

const std::vector<UINT>& MessageBeeps() { return State().beeps; }

void SetMoveSizeTracker(std::function<RECT(HWND, UINT, const RECT&)> tracker) { State().tracker = std::move(tracker); }

void SetMessageBoxHook(std::function<int(std::string_view, std::string_view, UINT)> hook) {
  State().messageBoxHook = std::move(hook);
}

void ResetDisplay() {
  InstallDisplayModel();
  Model& model = State();
  InstallMonitors(model, DefaultMonitors());
  model.dpiX = model.dpiY = 96;
  model.dcAvailable = true;
  model.cursor = CursorOf(IDC_ARROW);
  model.beeps.clear();
  model.tracker = nullptr;
  model.messageBoxHook = nullptr;
  BroadcastDisplayChange();
}

}  // namespace testing
}  // namespace win
