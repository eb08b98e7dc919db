// What forms share with controls: rectangles, cursor identifiers, window
// message records and the windowed control that can hold the focus.
#pragma once

#include <functional>

#include "platform/vcl/Classes.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Display.h"

struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;

  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  win::RECT ToRECT() const { return win::RECT{Left, Top, Right, Bottom}; }
  static TRect FromRECT(const win::RECT& r) { return TRect{r.left, r.top, r.right, r.bottom}; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

inline TRect Rect(int Left, int Top, int Right, int Bottom) { return TRect{Left, Top, Right, Bottom}; }
inline TRect Bounds(int Left, int Top, int Width, int Height) { return TRect{Left, Top, Left + Width, Top + Height}; }

// Cursor identifiers of the screen's cursor table (TScreen::Cursors).
using TCursor = int;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crNone = -1;
inline constexpr TCursor crArrow = -2;
inline constexpr TCursor crIBeam = -4;
inline constexpr TCursor crHourGlass = -11;
inline constexpr TCursor crAppStart = -19;

// An operation that the object's state does not allow, such as focusing a
// disabled control.
class EInvalidOperation : public Exception {
 public:
  using Exception::Exception;
};

// A window message as a window procedure receives it; Result is its answer.
struct TMessage {
  win::UINT Msg = 0;
  win::WPARAM WParam = 0;
  win::LPARAM LParam = 0;
  win::LRESULT Result = 0;
};

// The decoded forms of the messages that forms handle themselves.
struct TWMSize {
  win::UINT Msg = win::WM_SIZE;
  win::WPARAM SizeType = 0;  // SIZE_RESTORED, SIZE_MINIMIZED, SIZE_MAXIMIZED
  win::WORD Width = 0;       // of the client area
  win::WORD Height = 0;
  win::LRESULT Result = 0;
};

struct TWMSetCursor {
  win::UINT Msg = win::WM_SETCURSOR;
  win::HWND CursorWnd = nullptr;  // the window under the cursor
  short HitTest = 0;
  win::WORD MouseMsg = 0;  // the mouse message that made the cursor ask; 0 for none
  win::LRESULT Result = 0;
};

struct TWMSysCommand {
  win::UINT Msg = win::WM_SYSCOMMAND;
  win::UINT CmdType = 0;  // SC_ command, low four bits as sent
  short XPos = 0;
  short YPos = 0;
  win::LRESULT Result = 0;
};

// A control with a window, as far as a form's focus needs one: it can take the
// focus while it is enabled and visible. Owned like any component.
class TWinControl : public TComponent {
 public:
  explicit TWinControl(TComponent* Owner) : TComponent(Owner) {}

  bool Enabled = true;
  bool Visible = true;
  bool CanFocus() const { return Enabled && Visible; }
};

// --- The framework's hidden utility windows ------------------------------

// A window procedure as a method of an object: the message record goes in,
// its Result comes back as the window's answer.
using TWndMethod = std::function<void(TMessage& Message)>;

// A hidden window whose messages go to Method; it is told of display changes
// (WM_DISPLAYCHANGE). The caller frees it with DeallocateHWnd; Method must
// stay callable until then.
win::HWND AllocateHWnd(TWndMethod Method);
// Destroys a window that AllocateHWnd made; null is ignored.
void DeallocateHWnd(win::HWND Window);
