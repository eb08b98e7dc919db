#include "platform/vcl/Controls.h"

#include <utility>

win::HWND AllocateHWnd(TWndMethod Method) {
  return win::CreateUtilityWindow(
      [method = std::move(Method)](win::HWND, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
        TMessage message{msg, wParam, lParam, 0};
        method(message);
        return message.Result;
      });
}

void DeallocateHWnd(win::HWND Window) {
  if (Window != nullptr) win::DestroyWindow(Window);
}
