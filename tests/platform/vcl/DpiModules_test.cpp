#include "platform/win/DpiModules.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/vcl/Controls.h"

namespace {

class DpiModules : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    win::testing::RestoreModules();
    win::testing::ResetDpiModules();
    win::testing::ResetDisplay();
  }

  template <class F>
  static F Proc(const char* module, const char* name) {
    const win::HMODULE m = win::LoadLibraryA(module);
    EXPECT_NE(m, nullptr) << module;
    auto f = reinterpret_cast<F>(win::GetProcAddress(m, name));
    EXPECT_NE(f, nullptr) << name;
    win::FreeLibrary(m);
    return f;
  }
};

TEST_F(DpiModules, RtlGetVersionReportsTheEmulatedVersion) {
  auto rtlGetVersion = Proc<win::RtlGetVersionFn>("NTDLL", "RtlGetVersion");
  win::RTL_OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  ASSERT_EQ(rtlGetVersion(&info), win::STATUS_SUCCESS);
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwBuildNumber, 22631u);

  win::testing::SetVersion(6, 1, 7601);
  ASSERT_EQ(rtlGetVersion(&info), win::STATUS_SUCCESS);
  EXPECT_EQ(info.dwMinorVersion, 1u);

  win::RTL_OSVERSIONINFOW unsized{};
  EXPECT_EQ(rtlGetVersion(&unsized), win::STATUS_INVALID_PARAMETER);
  win::testing::SetVersionStatus(win::STATUS_INVALID_PARAMETER);
  info.dwMajorVersion = 77;
  EXPECT_FALSE(win::NT_SUCCESS(rtlGetVersion(&info)));
  EXPECT_EQ(info.dwMajorVersion, 77u) << "a failure leaves the record alone";
}

TEST_F(DpiModules, GetDpiForMonitorAnswersForTheThreadsAwareness) {
  auto getDpi = Proc<win::GetDpiForMonitorFn>("shcore.dll", "GetDpiForMonitor");
  auto setContext = Proc<win::SetThreadDpiAwarenessContextFn>("user32.dll", "SetThreadDpiAwarenessContext");
  const win::HMONITOR monitor = win::MonitorFromPoint({0, 0}, win::MONITOR_DEFAULTTOPRIMARY);
  ASSERT_TRUE(win::testing::SetMonitorDpi(monitor, 144, 168));
  win::testing::SetScreenDpi(120, 120);

  struct {
    win::DPI_AWARENESS_CONTEXT context;
    win::UINT x, y;
  } cases[] = {{win::DPI_AWARENESS_CONTEXT_UNAWARE, 96, 96},
               {win::DPI_AWARENESS_CONTEXT_SYSTEM_AWARE, 120, 120},
               {win::DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE, 144, 168},
               {win::DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, 144, 168}};
  for (const auto& c : cases) {
    ASSERT_NE(setContext(c.context), nullptr);
    win::UINT x = 0, y = 0;
    ASSERT_EQ(getDpi(monitor, win::MDT_EFFECTIVE_DPI, &x, &y), win::S_OK);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
  win::UINT x = 0, y = 0;
  EXPECT_EQ(getDpi(nullptr, win::MDT_EFFECTIVE_DPI, &x, &y), win::E_INVALIDARG) << "not attached";
  win::testing::SetGetDpiForMonitorFault(win::testing::DpiQueryFault::ErrorResult);
  EXPECT_EQ(getDpi(monitor, win::MDT_EFFECTIVE_DPI, &x, &y), win::E_INVALIDARG);
}

TEST_F(DpiModules, AwarenessIsDeclaredOnceAndContextsFollowIt) {
  auto setAwareness = Proc<win::SetProcessDpiAwarenessFn>("shcore.dll", "SetProcessDpiAwareness");
  auto getAwareness = Proc<win::GetProcessDpiAwarenessFn>("shcore.dll", "GetProcessDpiAwareness");
  auto setContext = Proc<win::SetThreadDpiAwarenessContextFn>("user32.dll", "SetThreadDpiAwarenessContext");
  win::PROCESS_DPI_AWARENESS awareness = win::PROCESS_PER_MONITOR_DPI_AWARE;
  ASSERT_EQ(getAwareness(nullptr, &awareness), win::S_OK);
  EXPECT_EQ(awareness, win::PROCESS_DPI_UNAWARE);
  EXPECT_EQ(win::testing::ThreadAwarenessContext(), win::DPI_AWARENESS_CONTEXT_UNAWARE);

  EXPECT_EQ(setAwareness(win::PROCESS_PER_MONITOR_DPI_AWARE), win::S_OK);
  EXPECT_EQ(setAwareness(win::PROCESS_SYSTEM_DPI_AWARE), win::E_ACCESSDENIED);
  ASSERT_EQ(getAwareness(nullptr, &awareness), win::S_OK);
  EXPECT_EQ(awareness, win::PROCESS_PER_MONITOR_DPI_AWARE);
  EXPECT_EQ(win::testing::ThreadAwarenessContext(), win::DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);

  // A context that is none of the predefined ones is refused.
  win::SetLastError(0);
  EXPECT_EQ(setContext(win::AwarenessContext(-6)), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(setContext(win::DPI_AWARENESS_CONTEXT_UNAWARE), win::DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
  EXPECT_EQ(win::testing::ThreadAwarenessContext(), win::DPI_AWARENESS_CONTEXT_UNAWARE);
  EXPECT_EQ(win::testing::ThreadContextRequests().size(), 2u);
}

TEST_F(DpiModules, UtilityWindowsAreToldOfDisplayChanges) {
  std::vector<TMessage> received;
  const win::HWND window = AllocateHWnd([&](TMessage& m) {
    received.push_back(m);
    m.Result = 7;
  });
  ASSERT_TRUE(win::IsWindow(window));
  const win::HWND ordinary = win::CreateEmulatedWindow(
      [&](win::HWND, win::UINT, win::WPARAM, win::LPARAM) -> win::LRESULT {
        ADD_FAILURE() << "only utility windows are told";
        return 0;
      },
      win::RECT{0, 0, 10, 10});

  win::testing::SetMonitors({{win::RECT{0, 0, 1280, 1024}, win::RECT{0, 0, 1280, 1000}, true, 0}});
  win::testing::SetScreenDpi(120, 120);
  EXPECT_TRUE(win::testing::SetMonitorDpi(win::MonitorFromPoint({0, 0}, win::MONITOR_DEFAULTTOPRIMARY), 144, 144));
  EXPECT_FALSE(win::testing::SetMonitorDpi(nullptr, 144, 144));
  ASSERT_EQ(received.size(), 3u);
  for (const TMessage& m : received) {
    EXPECT_EQ(m.Msg, win::WM_DISPLAYCHANGE);
    EXPECT_EQ(m.LParam, win::MAKELPARAM(1280, 1024));
  }
  EXPECT_EQ(win::SendMessageA(window, win::WM_SIZE, 0, 0), 7);
  const size_t heard = received.size();

  DeallocateHWnd(window);
  EXPECT_FALSE(win::IsWindow(window));
  DeallocateHWnd(nullptr);
  win::testing::ResetDisplay();
  EXPECT_EQ(received.size(), heard) << "a deallocated window hears nothing";
  win::DestroyWindow(ordinary);
}

}  // namespace
