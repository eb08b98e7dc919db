#include "lib/ui/LibForm.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "platform/win/Display.h"

namespace {

const win::RECT kPrimary{0, 0, 1920, 1080}, kPrimaryWork{0, 0, 1920, 1040};
const win::RECT kSecond{1920, 0, 3200, 1024}, kSecondWork{1920, 0, 3200, 984};
const std::vector<win::testing::MonitorSpec> kTwoMonitors{{kPrimary, kPrimaryWork, true}, {kSecond, kSecondWork}};

class LibFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vcl_testing::ResetApplication();
    win::testing::ResetDisplay();
  }
  void TearDown() override {
    win::testing::SetSleepHook(nullptr);
    vcl_testing::ResetApplication();
    win::testing::ResetDisplay();
  }

  static std::unique_ptr<TFormEx> MakeForm(TBorderStyle style, const TRect& bounds) {
    auto form = TForm::CreateUnowned<TFormEx>();
    form->SetBorderStyle(style);
    form->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
    return form;
  }
  static TRect RestoreBounds(const TFormEx& form) {
    return Bounds(form.RestoreLeft, form.RestoreTop, form.RestoreWidth, form.RestoreHeight);
  }
};

TEST_F(LibFormTest, ScreenDpiIsReadOnceFromTheScreenContext) {
  EXPECT_EQ(ScreenDpiX, 96);
  EXPECT_EQ(ScreenDpiY, 96);
  EXPECT_EQ(win::testing::OpenDeviceContexts(), 0) << "the start-up read released its context";
}

TEST_F(LibFormTest, CenterOnWorkAreaCentresOnTheMonitorThatHoldsTheForm) {
  const std::vector<win::testing::MonitorSpec> kOddWidth{{{0, 0, 1001, 800}, {0, 0, 1001, 800}, true}};
  struct {
    const char* name;
    std::vector<win::testing::MonitorSpec> monitors;
    TBorderStyle style;
    TRect bounds, expected;
  } cases[] = {
      // Right and bottom edges win; the size stays.
      {"fixed border larger than the work area",
       {},
       bsSingle,
       Bounds(100, 100, 2000, 1200),
       Bounds(-80, -160, 2000, 1200)},
      {"sizeable larger than the work area", {}, bsSizeable, Bounds(100, 100, 2000, 1200), Bounds(0, 0, 1920, 1040)},
      {"sizeable tool window on the second monitor", kTwoMonitors, bsSizeToolWin, Bounds(2000, 10, 1500, 1100),
       Bounds(1920, 0, 1280, 984)},
      {"halves truncate", kOddWidth, bsSingle, Bounds(0, 0, 500, 301), Bounds(250, 249, 500, 301)},
      {"mostly on the second monitor", kTwoMonitors, bsSingle, Bounds(1800, 100, 500, 300),
       Bounds(2310, 342, 500, 300)},
      {"dialog that fits", {}, bsDialog, Bounds(5, 5, 361, 168), Bounds(779, 436, 361, 168)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.monitors.empty()) {
      win::testing::ResetDisplay();
    } else {
      win::testing::SetMonitors(c.monitors);
    }
    auto form = MakeForm(c.style, c.bounds);
    form->CenterOnWorkArea();
    EXPECT_EQ(form->BoundsRect(), c.expected);
    EXPECT_EQ(RestoreBounds(*form), c.expected);
  }

  // Without any monitor the screen's own (empty) work area is used.
  win::testing::SetMonitors({});
  auto form = MakeForm(bsSingle, Bounds(5, 5, 300, 200));
  form->CenterOnWorkArea();
  EXPECT_EQ(form->BoundsRect(), Bounds(-300, -200, 300, 200));
}

TEST_F(LibFormTest, FitRestoreBoundsMovesThemIntoTheirWorkArea) {
  win::testing::SetMonitors(kTwoMonitors);
  struct {
    TBorderStyle style;
    TRect restore, expected;
  } cases[] = {
      {bsSingle, Bounds(1900, -50, 400, 300), Bounds(1920, 0, 400, 300)},        // left and top edges
      {bsSizeable, Bounds(3000, 900, 1400, 200), Bounds(1920, 784, 1280, 200)},  // shrunk, then in from the right
      {bsDialog, Bounds(0, 0, 2000, 1100), Bounds(-80, -60, 2000, 1100)},        // too big: right and bottom win
  };
  for (const auto& c : cases) {
    auto form = MakeForm(c.style, Bounds(1, 2, 3, 4));
    form->RestoreLeft = c.restore.Left;
    form->RestoreTop = c.restore.Top;
    form->RestoreWidth = c.restore.Width();
    form->RestoreHeight = c.restore.Height();
    form->FitRestoreBounds();
    EXPECT_EQ(RestoreBounds(*form), c.expected) << c.style;
    EXPECT_EQ(form->BoundsRect(), Bounds(1, 2, 3, 4)) << "only the restore bounds change";
  }
}

TEST_F(LibFormTest, UserMovesSizesAndRestoresUpdateTheRestoreBounds) {
  auto form = MakeForm(bsSizeable, Bounds(100, 100, 400, 300));
  form->CenterOnWorkArea();
  const TRect centred = Bounds(760, 370, 400, 300);
  ASSERT_EQ(RestoreBounds(*form), centred);
  win::testing::SetMoveSizeTracker([](win::HWND, win::UINT command, const win::RECT& r) {
    return command == win::SC_MOVE ? win::RECT{r.left + 10, r.top + 20, r.right + 10, r.bottom + 20}
                                   : win::RECT{r.left, r.top, r.right + 30, r.bottom + 40};
  });
  const TRect moved = Bounds(770, 390, 400, 300), sized = Bounds(770, 390, 430, 340);
  const TRect maximized = TRect::FromRECT(kPrimaryWork), minimized = Bounds(-32000, -32000, 160, 28);

  struct {
    const char* name;
    win::UINT command;
    TRect bounds, restore;
  } steps[] = {
      {"drag by the caption", win::SC_MOVE | win::HTCAPTION, moved, moved},
      {"size by the bottom-right corner", win::SC_SIZE | win::WMSZ_BOTTOMRIGHT, sized, sized},
      {"maximise", win::SC_MAXIMIZE, maximized, sized},
      {"restore", win::SC_RESTORE, sized, sized},
      {"minimise", win::SC_MINIMIZE, minimized, sized},
      {"restore again", win::SC_RESTORE, sized, sized},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.command == win::SC_RESTORE) form->RestoreLeft = -1;  // a restore must write them afresh
    win::SendMessageA(form->Handle(), win::WM_SYSCOMMAND, s.command, 0);
    EXPECT_EQ(form->BoundsRect(), s.bounds);
    EXPECT_EQ(RestoreBounds(*form), s.restore);
  }
}

TEST_F(LibFormTest, DisabledFormShowsTheHourglassAndBeepsOnButtonPresses) {
  auto form = MakeForm(bsSingle, Bounds(0, 0, 300, 200));
  const win::HCURSOR hourglass = Screen->Cursors(crHourGlass), arrow = Screen->Cursors(crArrow);
  struct {
    win::UINT mouse;
    size_t beeps;
  } cases[] = {{win::WM_LBUTTONDOWN, 1}, {win::WM_RBUTTONDOWN, 1}, {win::WM_MBUTTONDOWN, 1},
               {win::WM_MOUSEMOVE, 0},   {win::WM_LBUTTONUP, 0},   {0, 0}};

  form->SetEnabled(false);
  size_t total = 0;
  for (const auto& c : cases) {
    win::SetCursor(arrow);
    // Over the caption: a disabled form answers wherever the mouse is.
    EXPECT_EQ(form->Perform(win::WM_SETCURSOR, 0, win::MAKELPARAM(win::HTCAPTION, static_cast<win::WORD>(c.mouse))), 1);
    EXPECT_EQ(win::GetCursor(), hourglass) << c.mouse;
    total += c.beeps;
    EXPECT_EQ(win::testing::MessageBeeps(), std::vector<win::UINT>(total, 0)) << c.mouse;
  }

  form->SetEnabled(true);
  win::SetCursor(hourglass);
  EXPECT_EQ(form->Perform(win::WM_SETCURSOR, 0, win::MAKELPARAM(win::HTCLIENT, win::WM_LBUTTONDOWN)), 1);
  EXPECT_EQ(win::GetCursor(), arrow);
  EXPECT_EQ(win::testing::MessageBeeps().size(), total);
}

TEST_F(LibFormTest, RestoreOnMinimizeUndoesAMinimiseAfterAPause) {
  for (const bool restore : {true, false}) {
    SCOPED_TRACE(restore);
    auto form = MakeForm(bsSizeable, Bounds(50, 60, 400, 300));
    form->RestoreOnMinimize = restore;
    std::vector<win::DWORD> sleeps;
    win::testing::SetSleepHook([&](win::DWORD ms) { sleeps.push_back(ms); });
    TWindowState duringPause = wsNormal;
    bool messageRan = false;
    Application->PostMessage([&] {
      messageRan = true;
      duringPause = form->WindowState();
    });

    win::SendMessageA(form->Handle(), win::WM_SYSCOMMAND, win::SC_MINIMIZE, 0);
    if (restore) {
      EXPECT_EQ(sleeps, std::vector<win::DWORD>(10, 100));
      EXPECT_TRUE(messageRan) << "messages are handled during the pause";
      EXPECT_EQ(duringPause, wsMinimized);
      EXPECT_EQ(form->WindowState(), wsNormal);
      EXPECT_EQ(form->BoundsRect(), Bounds(50, 60, 400, 300));
      EXPECT_EQ(RestoreBounds(*form), Bounds(50, 60, 400, 300)) << "the restore is a user restore";
    } else {
      EXPECT_TRUE(sleeps.empty());
      EXPECT_FALSE(messageRan);
      EXPECT_EQ(form->WindowState(), wsMinimized);
    }
    win::testing::SetSleepHook(nullptr);
    Application->ProcessMessages();
  }
}

TEST_F(LibFormTest, CloseProcessingSetsClosedWhateverTheHandlerChose) {
  for (const TCloseAction action : {caNone, caHide}) {
    auto form = MakeForm(bsSingle, Bounds(0, 0, 300, 200));
    EXPECT_FALSE(form->Closed);
    form->OnClose = [action](TComponent*, TCloseAction& chosen) { chosen = action; };
    form->Show();
    form->Close();
    EXPECT_TRUE(form->Closed) << action;
    EXPECT_EQ(form->Visible(), action == caNone);
  }
}

TEST_F(LibFormTest, OnlyAnOwningFormBecomesTheOwnerWindow) {
  auto ownerForm = TForm::CreateUnowned<TFormEx>();
  auto* owned = TForm::Create<TFormEx>(ownerForm.get());
  ASSERT_TRUE(ownerForm->HandleAllocated());
  ASSERT_TRUE(owned->HandleAllocated());
  EXPECT_EQ(win::GetWindowLongPtrA(owned->Handle(), win::GWL_HWNDPARENT),
            reinterpret_cast<win::LONG_PTR>(ownerForm->Handle()));

  TComponent plain(nullptr);
  auto* ownedByComponent = TForm::Create<TFormEx>(&plain);
  auto unowned = TForm::CreateUnowned<TFormEx>();
  for (TFormEx* form : {ownedByComponent, unowned.get()}) {
    EXPECT_FALSE(form->HandleAllocated()) << "construction made no window";
    EXPECT_EQ(win::GetWindowLongPtrA(form->Handle(), win::GWL_HWNDPARENT), 0);
  }
}

// A form with the old creation order that centres itself in its creation
// handler, as the tool's main form does.
class CentringForm : public TFormEx {
 public:
  explicit CentringForm(TComponent* Owner) : TFormEx(Owner) {
    OldCreateOrder = oldOrder;
    SetBorderStyle(bsSingle);
    SetBounds(0, 0, 0, 0);
    SetClientWidth(355);
    SetClientHeight(139);
    OnCreate = [this](TComponent*) {
      listsDuringHandler = ControlList1 != nullptr;
      CenterOnWorkArea();
    };
  }
  static bool oldOrder;
  bool listsDuringHandler = true;
};
bool CentringForm::oldOrder = true;

TEST_F(LibFormTest, OldCreationOrderCentresBeforeTheInitialBoundsAreRecorded) {
  const TRect designed = Bounds(0, 0, 361, 168), centred = Bounds(779, 436, 361, 168);
  for (const bool oldOrder : {true, false}) {
    SCOPED_TRACE(oldOrder);
    CentringForm::oldOrder = oldOrder;
    auto form = TForm::CreateUnowned<CentringForm>();
    EXPECT_EQ(form->listsDuringHandler, !oldOrder);
    EXPECT_EQ(form->BoundsRect(), centred);
    const TRect initial = oldOrder ? centred : designed;
    EXPECT_EQ(Bounds(form->InitialLeft, form->InitialTop, form->InitialWidth, form->InitialHeight), initial);
    EXPECT_EQ(form->InitialClientWidth, 355);
    EXPECT_EQ(form->InitialClientHeight, 139);
    EXPECT_NE(form->ControlList3, nullptr);
  }
}

TEST_F(LibFormTest, FocusChangesRememberThePreviousControl) {
  auto form = MakeForm(bsSingle, Bounds(0, 0, 300, 200));
  EXPECT_EQ(form->PreviousActiveControl, nullptr);
  TWinControl first(nullptr), second(nullptr);
  EXPECT_TRUE(form->SetFocusedControl(&first));
  EXPECT_EQ(form->PreviousActiveControl, nullptr);
  form->SetActiveControl(&second);
  EXPECT_EQ(form->PreviousActiveControl, &first);
  EXPECT_EQ(form->ActiveControl(), &second);
}

TEST_F(LibFormTest, ControlListsHandOutZeroedRecordsAndReleaseThem) {
  auto form = MakeForm(bsSingle, Bounds(0, 0, 300, 200));
  for (TFormControl_List* list : {form->ControlList1.get(), form->ControlList2.get(), form->ControlList3.get()}) {
    ASSERT_NE(list, nullptr);
    auto* a = static_cast<TFormControl_Item*>(list->NewItem());
    a->Value1 = 7;
    a->Text = std::string(100, 'x');  // released with its record (checked by the sanitizers)
    auto* b = static_cast<TFormControl_Item*>(list->NewItem());
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->Item(0), a);
    EXPECT_EQ(list->Item(1), b);
    EXPECT_EQ(b->Value1, 0);
    EXPECT_EQ(b->Value2, 0);
    EXPECT_EQ(b->Text, "");
    EXPECT_EQ(b->Value3, 0);
    EXPECT_EQ(b->Value4, 0);
  }
  form->ControlList1->Clear();
  EXPECT_EQ(form->ControlList1->Count(), 0);
}

}  // namespace
