/*
 * Tests how the Windows version and the monitors' DPI become scale percentages. TOSInfo classifies
 * the version, TDPIScale uses that to ask either for the screen's DPI or for each monitor's, and
 * keeps the answers in a TMonitorDPI_List searched by monitor handle; MonitorOfWindow and ScaleOf
 * then read from that table. The version, modules, monitors and faults are emulated state shared
 * by all the tests, so the fixture resets them around each one. A test has to arrange them before
 * it constructs the object, because the constructor already reads the version and fills the table.
 */
#include "lib/ui/LibDPIScale_Mdl.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/vcl/Forms.h"
#include "platform/win/Display.h"
#include "tests/support/TestSupport.h"

namespace {

using win::testing::MonitorSpec;

// Makes a handle from a plain number, so that a test can choose the order in which handles sort.
win::HMONITOR H(std::uintptr_t value) { return reinterpret_cast<win::HMONITOR>(value); }

// The right edge is exclusive: x = 1920 is the first column of the second monitor, so the two
// touch without overlapping.
const win::RECT kPrimary{0, 0, 1920, 1080};
const win::RECT kSecond{1920, 0, 3840, 1080};
// Handles given in descending order, so that the table's order is not the screen's.
const std::vector<MonitorSpec> kTwoMonitors{{kPrimary, kPrimary, true, 0x900}, {kSecond, kSecond, false, 0x100}};

class LibDPIScaleTest : public ::testing::Test {
 protected:
  // Resetting before the test as well as after it keeps out state left behind by tests that do not
  // use this fixture.
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    vcl_testing::ResetApplication();
    win::testing::RestoreModules();
    win::testing::ResetDpiModules();
    win::testing::ResetDisplay();
  }

  // A window inside the rectangle; destroyed with the test's display.
  static win::HWND WindowOn(const win::RECT& monitor) {
    // Starts 10 pixels inside the corner, so the window lies wholly on a monitor of at least 400 x
    // 300 and the choice of monitor is not in doubt.
    return win::CreateEmulatedWindow(
        {}, win::RECT{monitor.left + 10, monitor.top + 10, monitor.left + 400, monitor.top + 300});
  }

  // Lists the handles in the table's own order, unsorted, so that a test can check that order.
  static std::vector<std::uintptr_t> Handles(const TMonitorDPI_List& list) {
    std::vector<std::uintptr_t> handles;
    for (int i = 0; i < list.Count(); ++i) handles.push_back(reinterpret_cast<std::uintptr_t>(list.Item(i)->Handle));
    return handles;
  }
};

TEST_F(LibDPIScaleTest, OSInfoClassifiesTheGenerationsWithNoNine) {
  // Build 22000 divides 10 from 11. Under major 6 the minor version decides: 3 and 2 give 8, 1
  // gives 7, 0 gives 6. 9.4 falls back to 8, anything below 6 gives 0, and a major of 11 or more
  // gives 11 whatever its build.
  struct {
    win::DWORD major, minor, build;
    std::int32_t generation;
  } cases[] = {
      {10, 0, 21999, 10}, {10, 0, 22000, 11}, {10, 0, 22631, 11}, {6, 3, 9600, 8}, {6, 2, 9200, 8},  {6, 1, 7601, 7},
      {6, 0, 6002, 6},    {9, 4, 0, 8},       {5, 1, 2600, 0},    {11, 0, 0, 11},  {12, 5, 100, 11},
  };
  for (const auto& c : cases) {
    win::testing::SetVersion(c.major, c.minor, c.build);
    TOSInfo info;
    EXPECT_EQ(info.WindowsGeneration, c.generation) << c.major << "." << c.minor << "." << c.build;
    EXPECT_EQ(info.MajorVersion, c.major);
    EXPECT_EQ(info.MinorVersion, c.minor);
    EXPECT_EQ(info.BuildNumber, c.build);
    EXPECT_NE(info.NtdllHandle, nullptr);
    // May be called before the destructor, which then meets a handle that is already null.
    info.FreeVersionFunction();
    EXPECT_EQ(info.NtdllHandle, nullptr);
  }
}

TEST_F(LibDPIScaleTest, OSInfoWithoutAVersionStaysAtZero) {
  win::testing::SetVersionStatus(win::STATUS_INVALID_PARAMETER);
  {
    // A failed query is no reason to throw: the object exists with its numbers at zero, and only
    // the return value of QueryVersion tells.
    TOSInfo info;
    EXPECT_FALSE(info.QueryVersion());
    EXPECT_EQ(info.MajorVersion, 0u);
    EXPECT_EQ(info.WindowsGeneration, 0);
  }
  // Back to success, so that the second half can fail through the missing function alone.
  win::testing::SetVersionStatus(win::STATUS_SUCCESS);
  win::testing::RemoveFunction("ntdll.dll", "RtlGetVersion");
  TOSInfo info;
  EXPECT_EQ(info.RtlGetVersionProc, nullptr);
  EXPECT_FALSE(info.QueryVersion());
  EXPECT_EQ(info.BuildNumber, 0u);
  EXPECT_EQ(info.WindowsGeneration, 0);
}

TEST_F(LibDPIScaleTest, MissingNtdllOrUser32RaisesTheFormattedMessage) {
  const std::string reason = "[The specified module could not be found.]";
  win::testing::RemoveModule("ntdll.dll");
  try {
    TOSInfo info;
    FAIL() << "constructed without ntdll";
  } catch (const Exception& e) {
    // The message holds code page 932 bytes, so the UTF-8 literal is converted before the
    // comparison.
    EXPECT_EQ(e.Message(), kztest::Sjis("ntdll.dllの読み込みに失敗しました。" + reason));
  }
  win::testing::RestoreModules();

  win::testing::RemoveModule("user32.dll");
  // The test takes a reference of its own, which keeps shcore.dll loaded and makes the count
  // checkable afterwards.
  const win::HMODULE shcore = win::LoadLibraryA("shcore.dll");
  try {
    InitDPIScale();
    FAIL() << "constructed without user32";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), kztest::Sjis("user32.dllの読み込みに失敗しました。" + reason));
  }
  // The pointer is not left at a half-built object when the constructor throws.
  EXPECT_EQ(DPIScale, nullptr);
  // The failed construction gave back the shcore.dll that it had loaded.
  EXPECT_TRUE(win::FreeLibrary(shcore));
  // Only the test's own reference was left; one leaked by the failed constructor would make this
  // release succeed.
  EXPECT_FALSE(win::FreeLibrary(shcore));
}

TEST_F(LibDPIScaleTest, FindLeavesThePlaceForCreateItem) {
  TMonitorDPI_List list;
  // Empty: no probe, so the first CreateItem(false) appends.
  EXPECT_EQ(list.Find(H(20)), nullptr);
  EXPECT_EQ(list.LastIndex, -1);
  EXPECT_EQ(list.LastCompare, 0);
  // CreateItem(false) inserts at the place the last Find left, CreateItem(true) appends. The new
  // item has no handle yet, so the caller has to set one before the next search.
  TMonitorDPI_Item* first = list.CreateItem(false);
  EXPECT_EQ(first->Handle, nullptr);
  EXPECT_EQ(first->Index, 0);
  EXPECT_EQ(first->DpiX, 96);
  EXPECT_EQ(first->DpiY, 96);
  EXPECT_EQ(first->Scale, 100);
  first->Handle = H(20);
  // Appending keeps the order here only because 30 is greater than 20.
  list.CreateItem(true)->Handle = H(30);

  EXPECT_EQ(list.Find(H(5)), nullptr);
  // A positive LastCompare means that the entry at LastIndex is greater than the handle sought, so
  // the new item goes before it; a negative one puts it after. For 5 the entry is 20 at index 0,
  // for 40 it is 30 at index 2.
  EXPECT_GT(list.LastCompare, 0);
  EXPECT_EQ(list.LastIndex, 0);
  list.CreateItem(false)->Handle = H(5);
  EXPECT_EQ(Handles(list), (std::vector<std::uintptr_t>{5, 20, 30}));

  EXPECT_EQ(list.Find(H(40)), nullptr);
  EXPECT_LT(list.LastCompare, 0);
  EXPECT_EQ(list.LastIndex, 2);
  list.CreateItem(false)->Handle = H(40);
  // 25 lies between 20 and 30. Whichever of the two was compared last, the sign leads to the same
  // place, index 2.
  EXPECT_EQ(list.Find(H(25)), nullptr);
  list.CreateItem(false)->Handle = H(25);
  EXPECT_EQ(Handles(list), (std::vector<std::uintptr_t>{5, 20, 25, 30, 40}));
  for (std::uintptr_t h : {5, 20, 25, 30, 40}) {
    ASSERT_NE(list.Find(H(h)), nullptr);
    EXPECT_EQ(list.Find(H(h))->Handle, H(h));
    EXPECT_EQ(list.LastCompare, 0);
  }
}

TEST_F(LibDPIScaleTest, OnlyTheFirstFindSortsAndClearKeepsSorted) {
  TMonitorDPI_List list;
  // Appended out of order, and left so until a search needs the order.
  for (std::uintptr_t h : {30, 10, 50, 20, 40}) list.CreateItem(true)->Handle = H(h);
  EXPECT_FALSE(list.Sorted);
  ASSERT_NE(list.Find(H(40)), nullptr);
  EXPECT_TRUE(list.Sorted);
  EXPECT_EQ(Handles(list), (std::vector<std::uintptr_t>{10, 20, 30, 40, 50}));

  // Appended after the first Find: not sorted in, so the search misses it.
  list.CreateItem(true)->Handle = H(5);
  // The binary search relies on an order that the appended item breaks. Once Sorted is set, new
  // items have to go in through Find and CreateItem(false).
  EXPECT_EQ(list.Find(H(5)), nullptr);
  EXPECT_EQ(Handles(list), (std::vector<std::uintptr_t>{10, 20, 30, 40, 50, 5}));

  list.Clear();
  // The flag outlives the items, so handles appended to the emptied list are not sorted by the
  // next Find either.
  EXPECT_TRUE(list.Sorted);
  EXPECT_EQ(list.Find(H(5)), nullptr);
  EXPECT_EQ(list.LastIndex, -1);
}

TEST_F(LibDPIScaleTest, ScaleIsTheRoundedPercentageOfTheHorizontalDpi) {
  std::vector<MonitorSpec> monitors;
  for (int i = 0; i < 5; ++i) {
    const win::RECT r{i * 1000, 0, i * 1000 + 1000, 800};
    // The monitors carry no handle of the test's choosing, so the code below reads each one from
    // Screen.
    monitors.push_back({r, r, i == 0, 0});
  }
  win::testing::SetMonitors(monitors);
  const int dpi[] = {96, 120, 144, 192, 108};
  // The scale is DPI / 96 x 100, so 120 gives 125. 108 gives 112.5, which rounds up to 113. The
  // vertical DPI stays at 96, so a scale computed from it would be 100 throughout.
  const int scale[] = {100, 125, 150, 200, 113};
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(win::testing::SetMonitorDpi(Screen->Monitors(i)->Handle(), dpi[i], 96));

  TDPIScale scale100(0);
  for (int i = 0; i < 5; ++i) {
    TMonitorDPI_Item* item = scale100.Monitors->Find(Screen->Monitors(i)->Handle());
    ASSERT_NE(item, nullptr) << i;
    EXPECT_EQ(item->Index, i);
    EXPECT_EQ(item->DpiX, dpi[i]);
    EXPECT_EQ(item->DpiY, 96);
    EXPECT_EQ(item->Scale, scale[i]) << dpi[i];
    EXPECT_EQ(scale100.ScaleOf(item), scale[i]);
  }
  EXPECT_EQ(scale100.AppScale, 100);
  // Without an item the answer is AppScale.
  EXPECT_EQ(scale100.ScaleOf(nullptr), 100);
}

TEST_F(LibDPIScaleTest, ConstructionReadsThePrimaryScaleAndDestructionReleasesTheWindow) {
  win::testing::SetMonitors(kTwoMonitors);
  win::testing::SetMonitorDpi(H(0x900), 144, 144);
  win::testing::SetMonitorDpi(H(0x100), 192, 192);
  auto service = std::make_unique<TDPIScale>(7);
  EXPECT_EQ(service->Option, 7);
  EXPECT_EQ(service->OSInfo->WindowsGeneration, 11);
  // The table is ordered by handle, so the primary monitor comes second in it although it is first
  // on the screen.
  EXPECT_EQ(Handles(*service->Monitors), (std::vector<std::uintptr_t>{0x100, 0x900}));
  // 144 / 96 is 150%. Taking the table's first entry instead of the primary monitor would give
  // 200.
  EXPECT_EQ(service->AppScale, 150);
  EXPECT_NE(service->SetProcessDpiAwarenessProc, nullptr);
  // Copied now, because the service that holds it is gone when the handle is checked again.
  const win::HWND window = service->WindowHandle;
  EXPECT_TRUE(win::IsWindow(window));
  service.reset();
  EXPECT_FALSE(win::IsWindow(window));
  // Every device context opened to read a DPI has been released.
  EXPECT_EQ(win::testing::OpenDeviceContexts(), 0);
}

TEST_F(LibDPIScaleTest, Windows7GivesEveryMonitorTheScreenDpi) {
  win::testing::SetMonitors(kTwoMonitors);
  win::testing::SetMonitorDpi(H(0x900), 144, 144);
  win::testing::SetMonitorDpi(H(0x100), 192, 192);
  // Differs from both monitors' own DPI and between the axes, so each expected number can come
  // from one source only: 120 / 96 gives the 125%.
  win::testing::SetScreenDpi(120, 110);
  win::testing::SetVersion(6, 1, 7601);
  TDPIScale service(0);
  ASSERT_EQ(service.Monitors->Count(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(service.Monitors->Item(i)->DpiX, 120);
    EXPECT_EQ(service.Monitors->Item(i)->DpiY, 110);
    EXPECT_EQ(service.Monitors->Item(i)->Scale, 125);
  }
  EXPECT_TRUE(win::testing::ThreadContextRequests().empty()) << "no per-monitor query on Windows 7";
}

TEST_F(LibDPIScaleTest, WithoutAPerMonitorAnswerEveryMonitorReads96) {
  const struct {
    const char* name;
    // A lambda without captures converts to a plain function pointer, which lets each case carry
    // its own fault.
    void (*arrange)();
  } cases[] = {
      {"no shcore.dll", [] { win::testing::RemoveModule("shcore.dll"); }},
      {"no GetDpiForMonitor", [] { win::testing::RemoveFunction("shcore.dll", "GetDpiForMonitor"); }},
      {"GetDpiForMonitor fails",
       [] { win::testing::SetGetDpiForMonitorFault(win::testing::DpiQueryFault::ErrorResult); }},
  };
  for (const auto& c : cases) {
    // Clears the fault of the case before, so that the cases do not add up.
    Reset();
    win::testing::SetMonitors(kTwoMonitors);
    win::testing::SetMonitorDpi(H(0x900), 144, 144);
    win::testing::SetMonitorDpi(H(0x100), 192, 192);
    c.arrange();
    TDPIScale service(0);
    // Starting at 0 shows that the failed call itself writes the default of 96.
    std::int32_t x = 0, y = 0;
    EXPECT_FALSE(service.GetMonitorDpi(H(0x100), x, y)) << c.name;
    EXPECT_EQ(x, 96);
    EXPECT_EQ(y, 96);
    for (int i = 0; i < service.Monitors->Count(); ++i) {
      EXPECT_EQ(service.Monitors->Item(i)->DpiX, 96) << c.name;
      EXPECT_EQ(service.Monitors->Item(i)->Scale, 100) << c.name;
    }
    EXPECT_EQ(service.AppScale, 100) << c.name;
    // The thread's awareness is as before, even where the query failed.
    EXPECT_EQ(win::testing::ThreadAwarenessContext(), win::DPI_AWARENESS_CONTEXT_UNAWARE) << c.name;
  }
}

TEST_F(LibDPIScaleTest, GetMonitorDpiAsksPerMonitorAndRestoresTheThreadContext) {
  const win::HMONITOR monitor = Screen->Monitors(0)->Handle();
  win::testing::SetMonitorDpi(monitor, 144, 144);
  TDPIScale service(0);
  // A reference to the live log, not a copy, so its size grows with each later call.
  const auto& requests = win::testing::ThreadContextRequests();

  // Switched for the query, back to the unaware context after it.
  size_t before = requests.size();
  std::int32_t x = 0, y = 0;
  EXPECT_TRUE(service.GetMonitorDpi(monitor, x, y));
  EXPECT_EQ(x, 144);
  // One request for the switch and one for the way back.
  ASSERT_EQ(requests.size(), before + 2);
  EXPECT_EQ(requests[before], DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  EXPECT_EQ(requests[before + 1], win::DPI_AWARENESS_CONTEXT_UNAWARE);
  EXPECT_EQ(win::testing::ThreadAwarenessContext(), win::DPI_AWARENESS_CONTEXT_UNAWARE);

  // A fault inside the query passes on, after the restore.
  win::testing::SetGetDpiForMonitorFault(win::testing::DpiQueryFault::Raise);
  before = requests.size();
  EXPECT_THROW(service.GetMonitorDpi(monitor, x, y), std::runtime_error);
  // Two entries again: the restore also runs while the exception is on its way out.
  EXPECT_EQ(requests.size(), before + 2);
  EXPECT_EQ(win::testing::ThreadAwarenessContext(), win::DPI_AWARENESS_CONTEXT_UNAWARE);
  // The next case needs a query that answers, so only the switch may fail there.
  win::testing::SetGetDpiForMonitorFault(win::testing::DpiQueryFault::None);

  // The switch fails: the query runs under the thread's own (unaware)
  // context, and nothing is restored.
  win::testing::SetThreadContextSwitchFails(true);
  before = requests.size();
  EXPECT_TRUE(service.GetMonitorDpi(monitor, x, y));
  EXPECT_EQ(x, 96);
  // The failed switch is itself logged. A second entry would be a restore to a context that was
  // never left.
  EXPECT_EQ(requests.size(), before + 1);
}

TEST_F(LibDPIScaleTest, WithoutSetThreadDpiAwarenessContextTheThreadKeepsItsAwareness) {
  // Has to come before the construction, which looks the function up and keeps a null pointer if
  // it is missing.
  win::testing::RemoveFunction("user32.dll", "SetThreadDpiAwarenessContext");
  const win::HMONITOR monitor = Screen->Monitors(0)->Handle();
  win::testing::SetMonitorDpi(monitor, 144, 144);
  TDPIScale service(0);
  EXPECT_EQ(service.SetThreadDpiAwarenessContextProc, nullptr);
  EXPECT_EQ(service.Monitors->Item(0)->DpiX, 96) << "an unaware thread is told 96";

  // Changed after construction, and still seen below, because GetMonitorDpi asks anew at each call
  // and does not read the table. The answer is the screen's 120, not the monitor's 144.
  win::testing::SetProcessAwareness(win::PROCESS_SYSTEM_DPI_AWARE);
  win::testing::SetScreenDpi(120, 120);
  std::int32_t x = 0, y = 0;
  EXPECT_TRUE(service.GetMonitorDpi(monitor, x, y));
  EXPECT_EQ(x, 120) << "a system-aware thread is told the system DPI";
  EXPECT_TRUE(win::testing::ThreadContextRequests().empty());
}

TEST_F(LibDPIScaleTest, MonitorOfWindowFollowsTheWindowUnlessPerMonitorAwareOrPrimary) {
  win::testing::SetMonitors(kTwoMonitors);
  win::testing::SetMonitorDpi(H(0x100), 192, 192);
  TDPIScale service(0);
  const win::HWND onSecond = WindowOn(kSecond);
  // Lies to the right of both monitors, which end at x = 3840, so the second is the nearest.
  const win::HWND offScreen = win::CreateEmulatedWindow({}, win::RECT{5000, 0, 5100, 100});

  ASSERT_NE(service.MonitorOfWindow(onSecond, false), nullptr);
  EXPECT_EQ(service.MonitorOfWindow(onSecond, false)->Handle, H(0x100));
  EXPECT_EQ(service.ScaleOf(service.MonitorOfWindow(onSecond, false)), 200);
  EXPECT_EQ(service.MonitorOfWindow(offScreen, false)->Handle, H(0x100)) << "nearest";
  // With true the primary monitor is returned, wherever the window is.
  EXPECT_EQ(service.MonitorOfWindow(onSecond, true)->Handle, H(0x900));

  win::testing::SetProcessAwareness(win::PROCESS_PER_MONITOR_DPI_AWARE);
  // In a process that is per-monitor aware the window no longer counts: the same call as above now
  // gives the primary monitor.
  EXPECT_EQ(service.MonitorOfWindow(onSecond, false)->Handle, H(0x900));
  win::DestroyWindow(onSecond);
  win::DestroyWindow(offScreen);
}

TEST_F(LibDPIScaleTest, DisplayChangeEmptiesTheTableAndTheNextLookupRebuildsIt) {
  win::testing::SetMonitors(kTwoMonitors);
  TDPIScale service(0);
  ASSERT_EQ(service.Monitors->Count(), 2);

  // Changing the DPI reaches the service through its window and empties the table at once; nothing
  // is read again until a lookup asks for it.
  ASSERT_TRUE(win::testing::SetMonitorDpi(H(0x900), 144, 144));
  EXPECT_EQ(service.Monitors->Count(), 0);
  TMonitorDPI_Item* primary = service.MonitorOfWindow(nullptr, true);
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(service.Monitors->Count(), 2);
  // 144 / 96 is 150%, so the rebuilt table holds the new DPI.
  EXPECT_EQ(primary->Scale, 150);
  EXPECT_EQ(service.AppScale, 100) << "computed once, at construction";

  // Other monitors: the table follows them.
  const win::RECT third{0, 0, 1280, 1024};
  win::testing::SetMonitors({{third, third, true, 0x500}});
  EXPECT_EQ(service.Monitors->Count(), 0);
  ASSERT_NE(service.MonitorOfWindow(nullptr, true), nullptr);
  EXPECT_EQ(Handles(*service.Monitors), (std::vector<std::uintptr_t>{0x500}));

  // Any other message goes to the default handling only.
  EXPECT_EQ(win::SendMessageA(service.WindowHandle, win::WM_SIZE, 0, 0), 0);
  // The table still holds its one monitor, so this message did not empty it.
  EXPECT_EQ(service.Monitors->Count(), 1);
}

TEST_F(LibDPIScaleTest, NoMonitorsAtAllIsNoError) {
  win::testing::SetMonitors({});
  TDPIScale service(0);
  EXPECT_EQ(service.Monitors->Count(), 0);
  // Zero, not 100: a caller that divides by the scale has to expect it.
  EXPECT_EQ(service.AppScale, 0) << "the primary monitor was not in the table";
  EXPECT_EQ(service.MonitorOfWindow(service.WindowHandle, false), nullptr);
  EXPECT_EQ(service.MonitorOfWindow(nullptr, true), nullptr);
  EXPECT_EQ(service.ScaleOf(nullptr), 0);

  // The empty start is not final, as the first lookup after monitors appear fills the table.
  win::testing::SetMonitors(kTwoMonitors);
  ASSERT_NE(service.MonitorOfWindow(nullptr, true), nullptr);
  EXPECT_EQ(service.Monitors->Count(), 2);
}

TEST_F(LibDPIScaleTest, TheGuardHoldsTheUnitInstance) {
  {
    TDPIScaleGuard guard;
    ASSERT_NE(DPIScale, nullptr);
    EXPECT_EQ(DPIScale->Option, 0);
    EXPECT_EQ(DPIScale->AppScale, 100);
  }
  // The guard's destructor sets the pointer back to null, so code that runs after the scope has to
  // expect that.
  EXPECT_EQ(DPIScale, nullptr);
}

}  // namespace
