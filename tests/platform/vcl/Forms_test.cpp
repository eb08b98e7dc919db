#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/vcl/Forms.h"
#include "platform/win/Display.h"
#include "tests/support/TestSupport.h"

using kztest::Sjis;

namespace {

struct Box {
  std::string text, caption;
  win::UINT type;
};

// A fresh application and display for every test; message boxes are captured.
class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vcl_testing::ResetApplication();
    win::testing::ResetDisplay();
    win::testing::SetMessageBoxHook([this](std::string_view text, std::string_view caption, win::UINT type) {
      boxes.push_back({std::string(text), std::string(caption), type});
      return win::IDOK;
    });
  }
  void TearDown() override {
    vcl_testing::ResetApplication();
    win::testing::ResetDisplay();
  }
  std::vector<Box> boxes;
};

const win::RECT kPrimary{0, 0, 1920, 1080}, kPrimaryWork{0, 0, 1920, 1040};
const win::RECT kSecond{1920, 0, 3200, 1024}, kSecondWork{1920, 0, 3200, 984};

void UseTwoMonitors() { win::testing::SetMonitors({{kPrimary, kPrimaryWork, true}, {kSecond, kSecondWork}}); }

// --- Application: creation order, run, terminate, exit code --------------

std::vector<std::string> events;

// A form in the shape of a run-to-completion main form: everything happens in
// its creation handler, which hides it for good and asks the loop to end.
class RunForm : public TForm {
 public:
  explicit RunForm(TComponent* Owner) : TForm(Owner) {
    OldCreateOrder = true;
    OnCreate = [this](TComponent* Sender) { FormCreate(Sender); };
  }
  static RunForm* reference;
  static bool raise;

 private:
  void FormCreate(TComponent* Sender) {
    events.push_back(Sender == this ? "create" : "create: wrong sender");
    if (reference != this) events.push_back("reference not set before the handler");
    if (Application->MainForm() != nullptr) events.push_back("main form set before construction ended");
    Application->ShowMainForm = false;
    ExitCode = raise ? -9999 : 0;
    Application->PostMessage([] { events.push_back("posted before terminate"); });
    Application->Terminate();
    if (raise) throw Exception(Sjis("作成できません"));
  }
};
RunForm* RunForm::reference = nullptr;
bool RunForm::raise = false;

TEST_F(FormsTest, MainFormRunsItsJobInsideCreationAndTheLoopEndsAtOnce) {
  for (const bool raise : {false, true}) {
    SCOPED_TRACE(raise ? "handler raises" : "handler returns");
    vcl_testing::ResetApplication();
    boxes.clear();
    events.clear();
    RunForm::raise = raise;
    Application->Title = Sjis("データベース識別ファイル作成ツール");
    win::testing::SetMessageBoxHook([this](std::string_view text, std::string_view caption, win::UINT type) {
      // The hidden main form stays hidden while the box is up.
      if (RunForm::reference != nullptr && RunForm::reference->Visible()) events.push_back("visible during box");
      boxes.push_back({std::string(text), std::string(caption), type});
      return win::IDOK;
    });

    Application->CreateForm(RunForm::reference);
    EXPECT_EQ(events, std::vector<std::string>{"create"});
    ASSERT_NE(RunForm::reference, nullptr);
    EXPECT_EQ(Application->MainForm(), RunForm::reference);
    EXPECT_FALSE(Application->Terminated()) << "the request takes effect in the loop";

    Application->Run();
    EXPECT_TRUE(Application->Terminated());
    EXPECT_EQ(events, (std::vector<std::string>{"create", "posted before terminate"}));
    EXPECT_FALSE(RunForm::reference->Visible());
    EXPECT_EQ(ExitCode, raise ? -9999 : 0);
    if (raise) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, Sjis("作成できません."));
      EXPECT_EQ(boxes[0].caption, Application->Title);
      EXPECT_EQ(boxes[0].type, win::MB_OK | win::MB_ICONSTOP);
    } else {
      EXPECT_TRUE(boxes.empty());
    }
    Application->DestroyComponents();
    EXPECT_EQ(Application->MainForm(), nullptr);
    RunForm::reference = nullptr;
  }
}

// Records the order of the creation handler against the derived class's own
// construction steps, and what the destruction handler can still see.
class OrderForm : public TForm {
 public:
  explicit OrderForm(TComponent* Owner) : TForm(Owner) {
    OldCreateOrder = oldOrder;
    OnCreate = [](TComponent*) { events.push_back("handler"); };
    OnDestroy = [this](TComponent*) { events.push_back(derivedAlive_ ? "destroy: whole" : "destroy: torn"); };
  }
  ~OrderForm() override {
    derivedAlive_ = false;
    events.push_back("~OrderForm");
  }
  static bool oldOrder;

 protected:
  void Construct() override {
    TForm::Construct();
    events.push_back("own steps");
  }

 private:
  bool derivedAlive_ = true;
};
bool OrderForm::oldOrder = false;

TEST_F(FormsTest, CreationOrderDecidesWhereTheHandlerRuns) {
  struct {
    bool oldOrder;
    std::vector<std::string> expected;
  } cases[] = {{true, {"handler", "own steps"}}, {false, {"own steps", "handler"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oldOrder);
    events.clear();
    OrderForm::oldOrder = c.oldOrder;
    auto form = TForm::CreateUnowned<OrderForm>();
    EXPECT_EQ(events, c.expected);
    events.clear();
    form.reset();
    EXPECT_EQ(events, (std::vector<std::string>{"destroy: whole", "~OrderForm"}));
  }
}

TEST_F(FormsTest, RunShowsTheMainFormAndHandlesFailingMessages) {
  TForm* form = nullptr;
  Application->CreateForm(form);
  Application->PostMessage([] { throw Exception("bad message"); });
  Application->PostMessage([] { events.push_back("after the failure"); });
  events.clear();
  Application->Run();
  EXPECT_TRUE(form->Visible());
  EXPECT_EQ(events, std::vector<std::string>{"after the failure"});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "bad message.");
  // Headless, an empty queue ends the loop; it is not a termination.
  EXPECT_FALSE(Application->Terminated());

  Application->Terminate();
  Application->ProcessMessages();
  EXPECT_TRUE(Application->Terminated());
}

TEST_F(FormsTest, ExceptionDisplayAppendsAFullStopAfterCharactersThatSortAfterIt) {
  struct {
    std::string message, shown;
  } cases[] = {
      {"done", "done."},
      {"done.", "done."},
      {"done!", "done!"},  // 0x21 sorts before "."
      {"a-", "a-"},        // 0x2D
      {"a ", "a "},
      {"a/", "a/."},  // 0x2F
      {"", ""},
      {Sjis("失敗しました。"), Sjis("失敗しました。") + "."},
      {Sjis("表"), Sjis("表") + "."},  // trail byte 0x5C
  };
  Application->Title = "Tool";
  for (const auto& c : cases) Application->ShowException(Exception(c.message));
  Application->ShowException(std::runtime_error("plain"));
  ASSERT_EQ(boxes.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(boxes[i].text, cases[i].shown) << i;
    EXPECT_EQ(boxes[i].caption, "Tool");
  }
  EXPECT_EQ(boxes.back().text, "plain.");

  // Without a title the caption is the executable's name.
  Application->Title.clear();
  win::testing::SetModuleFileName("C:\\TOOLS\\KZTYPEGEN.EXE");
  try {
    throw 42;
  } catch (...) {
    Application->HandleException(nullptr);
  }
  win::testing::SetModuleFileName("");
  EXPECT_EQ(boxes.back().caption, "KZTYPEGEN");
  EXPECT_EQ(boxes.back().text, "Unknown exception.");

  // OnException takes the display over.
  std::string seen;
  Application->OnException = [&](TComponent*, const std::exception& e) { seen = e.what(); };
  try {
    throw Exception("handled");
  } catch (...) {
    Application->HandleException(nullptr);
  }
  EXPECT_EQ(seen, "handled");
  EXPECT_EQ(boxes.size(), std::size(cases) + 2);
}

// --- The message box on standard error -----------------------------------

// Windows shows its own box, which waits for a click; only where there is
// no desktop does the text go to standard error, and these children are
// POSIX's (fork, pipes, a pseudo-terminal).
#ifndef _WIN32

// Reads fd until end of file, or fails the test when nothing comes for a
// long while (a child that waits for input it will never get).
std::string ReadAll(int fd, std::string_view until = {}) {
  std::string out;
  char buffer[256];
  for (;;) {
    if (!until.empty() && out.find(until) != std::string::npos) return out;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) {
      ADD_FAILURE() << "no output, and no end of it: " << out;
      return out;
    }
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// Runs the box in a child whose standard input and error are the given
// descriptors; returns the child's pid. The child exits with the box's answer.
pid_t ShowBoxInChild(int in, int err) {
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(err, 2);
    win::testing::SetMessageBoxHook(nullptr);
    const std::string text = Sjis("読めません\r\n二行目"), caption = Sjis("ツール");
    _exit(win::MessageBoxA(nullptr, text.c_str(), caption.c_str(), win::MB_OK | win::MB_ICONSTOP));
  }
  return pid;
}

#endif

TEST_F(FormsTest, MessageBoxWithoutTerminalsShowsAndReturnsAtOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows shows its own box: the fallback to standard error runs only without a desktop";
#else
  int in[2], err[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(err), 0);
  const pid_t pid = ShowBoxInChild(in[0], err[1]);
  ASSERT_GT(pid, 0);
  close(in[0]);
  close(err[1]);
  // Standard input stays open and silent: a box that waited would never end.
  const std::string shown = ReadAll(err[0]);
  int status = 0;
  if (!HasFailure())
    waitpid(pid, &status, 0);
  else
    kill(pid, SIGKILL), waitpid(pid, &status, 0);
  close(in[1]);
  close(err[0]);
  EXPECT_EQ(shown, "ツール\n読めません\n二行目\n");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), win::IDOK);
#endif
}

TEST_F(FormsTest, MessageBoxOnTerminalsWaitsForEnter) {
#ifdef _WIN32
  GTEST_SKIP() << "a pseudo-terminal is POSIX's; Windows shows its own box";
#else
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal here";
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  const pid_t pid = ShowBoxInChild(slave, slave);
  ASSERT_GT(pid, 0);
  close(slave);
  const std::string shown = ReadAll(master, "[OK: press Enter] ");
  EXPECT_NE(shown.find("読めません"), std::string::npos) << shown;
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the box returned before Enter";
  ASSERT_EQ(write(master, "\n", 1), 1);
  waitpid(pid, &status, 0);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), win::IDOK);
#endif
}

// --- Forms ---------------------------------------------------------------

TEST_F(FormsTest, ClientAreaIsTheOuterSizeLessTheFrameOfTheBorderStyle) {
  struct {
    TBorderStyle style;
    int frameWidth, frameHeight;
  } cases[] = {{bsNone, 0, 0},        {bsSingle, 6, 29},    {bsDialog, 6, 29},
               {bsToolWindow, 6, 23}, {bsSizeable, 16, 39}, {bsSizeToolWin, 16, 33}};
  auto form = TForm::CreateUnowned<TForm>();
  for (const auto& c : cases) {
    form->SetBorderStyle(c.style);
    form->SetClientWidth(355);
    form->SetClientHeight(139);
    EXPECT_EQ(form->Width(), 355 + c.frameWidth) << c.style;
    EXPECT_EQ(form->Height(), 139 + c.frameHeight) << c.style;
  }
  // A new border style keeps the outer bounds.
  form->SetBorderStyle(bsNone);
  EXPECT_EQ(form->ClientWidth(), 355 + 16);
  EXPECT_EQ(form->ClientHeight(), 139 + 33);
}

// Records the WM_SIZE messages a form receives.
class SizeProbe : public TForm {
 public:
  using TForm::TForm;
  std::vector<std::vector<int>> sizes;  // size type, client width, client height

 protected:
  void WMSize(TWMSize& Message) override {
    sizes.push_back({static_cast<int>(Message.SizeType), Message.Width, Message.Height});
    TForm::WMSize(Message);
  }
};

TEST_F(FormsTest, WindowCommandsMoveSizeMinimiseMaximiseAndRestore) {
  UseTwoMonitors();
  auto form = TForm::CreateUnowned<SizeProbe>();
  form->SetBounds(2000, 100, 400, 300);  // on the second monitor
  const win::HWND hwnd = form->Handle();
  const auto windowRect = [&] {
    win::RECT r;
    EXPECT_TRUE(win::GetWindowRect(hwnd, &r));
    return TRect::FromRECT(r);
  };

  // The user drags the caption (HTCAPTION in the low bits); a move keeps the size.
  win::testing::SetMoveSizeTracker([](win::HWND, win::UINT command, const win::RECT& r) {
    return command == win::SC_MOVE ? win::RECT{r.left + 10, r.top + 20, r.right + 50, r.bottom + 50}
                                   : win::RECT{r.left, r.top, r.right + 30, r.bottom + 40};
  });
  win::SendMessageA(hwnd, win::WM_SYSCOMMAND, win::SC_MOVE | win::HTCAPTION, 0);
  EXPECT_EQ(form->BoundsRect(), Bounds(2010, 120, 400, 300));
  EXPECT_TRUE(form->sizes.empty()) << "a move announces no size";
  win::SendMessageA(hwnd, win::WM_SYSCOMMAND, win::SC_SIZE | win::WMSZ_BOTTOMRIGHT, 0);
  EXPECT_EQ(form->BoundsRect(), Bounds(2010, 120, 430, 340));
  EXPECT_EQ(windowRect(), form->BoundsRect());

  win::SendMessageA(hwnd, win::WM_SYSCOMMAND, win::SC_MAXIMIZE, 0);
  EXPECT_EQ(form->WindowState(), wsMaximized);
  EXPECT_EQ(form->BoundsRect(), TRect::FromRECT(kSecondWork));
  win::SendMessageA(hwnd, win::WM_SYSCOMMAND, win::SC_MINIMIZE, 0);
  EXPECT_EQ(form->BoundsRect(), Bounds(-32000, -32000, 160, 28));
  EXPECT_EQ(windowRect(), form->BoundsRect());
  // A form minimised from maximised restores to maximised, then to normal.
  win::SendMessageA(hwnd, win::WM_SYSCOMMAND, win::SC_RESTORE, 0);
  EXPECT_EQ(form->WindowState(), wsMaximized);
  win::SendMessageA(hwnd, win::WM_SYSCOMMAND, win::SC_RESTORE, 0);
  EXPECT_EQ(form->WindowState(), wsNormal);
  EXPECT_EQ(form->BoundsRect(), Bounds(2010, 120, 430, 340));

  const int c1 = 430 - 16, c2 = 340 - 39, m1 = 1280 - 16, m2 = 984 - 39;
  EXPECT_EQ(form->sizes,
            (std::vector<std::vector<int>>{{0, c1, c2}, {2, m1, m2}, {1, 0, 0}, {2, m1, m2}, {0, c1, c2}}));
}

// Counts the close processing of a form.
class CloseProbe : public TForm {
 public:
  explicit CloseProbe(TComponent* Owner) : TForm(Owner) {
    OnClose = [](TComponent*, TCloseAction& action) { action = nextAction; };
    OnDestroy = [](TComponent*) { events.push_back("destroyed"); };
  }
  static TCloseAction nextAction;
};
TCloseAction CloseProbe::nextAction = caHide;

TEST_F(FormsTest, CloseActsOnTheActionTheHandlerChose) {
  TForm* mainForm = nullptr;
  Application->CreateForm(mainForm);
  for (const TCloseAction action : {caNone, caHide, caMinimize, caFree}) {
    SCOPED_TRACE(action);
    events.clear();
    CloseProbe::nextAction = action;
    auto* form = TForm::Create<CloseProbe>(Application);
    form->Show();
    win::SendMessageA(form->Handle(), win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
    EXPECT_EQ(form->Visible(), action != caHide);
    EXPECT_EQ(form->WindowState(), action == caMinimize ? wsMinimized : wsNormal);
    EXPECT_TRUE(events.empty()) << "a released form goes only with the message loop";
    Application->ProcessMessages();
    EXPECT_EQ(events, action == caFree ? std::vector<std::string>{"destroyed"} : std::vector<std::string>{});
    EXPECT_FALSE(Application->Terminated());
  }

  // Closing the main form ends the application; a refusing query stops it all.
  auto refuse = true;
  mainForm->OnCloseQuery = [&](TComponent*, bool& canClose) { canClose = !refuse; };
  mainForm->Close();
  Application->ProcessMessages();
  EXPECT_FALSE(Application->Terminated());
  refuse = false;
  mainForm->Close();
  Application->ProcessMessages();
  EXPECT_TRUE(Application->Terminated());
}

TEST_F(FormsTest, OnlyAControlThatCanTakeTheFocusBecomesActive) {
  auto form = TForm::CreateUnowned<TForm>();
  TWinControl edit(nullptr), hidden(nullptr);
  hidden.Visible = false;
  form->SetActiveControl(&edit);
  EXPECT_EQ(form->ActiveControl(), &edit);
  EXPECT_THROW(form->SetActiveControl(&hidden), EInvalidOperation);
  EXPECT_EQ(form->ActiveControl(), &edit);
  form->SetActiveControl(nullptr);
  EXPECT_EQ(form->ActiveControl(), nullptr);
}

// --- The display model and the screen ------------------------------------

TEST_F(FormsTest, DefaultScreenIsOneFullHdMonitorAboveATaskbar) {
  ASSERT_EQ(Screen->MonitorCount(), 1);
  const TMonitor* m = Screen->Monitors(0);
  EXPECT_TRUE(m->Primary());
  EXPECT_EQ(m->BoundsRect(), Rect(0, 0, 1920, 1080));
  EXPECT_EQ(m->WorkareaRect(), Rect(0, 0, 1920, 1040));
  EXPECT_EQ(Screen->WorkAreaRect(), Rect(0, 0, 1920, 1040));
  EXPECT_EQ(Screen->PrimaryMonitor(), m);
  EXPECT_EQ(Screen->Width(), 1920);
  EXPECT_EQ(Screen->Height(), 1080);
}

TEST_F(FormsTest, MonitorFromRectTakesTheLargestOverlapThenTheDefault) {
  win::testing::SetMonitors({{kSecond, kSecondWork, false, 0x9000}, {kPrimary, kPrimaryWork, true, 0x100}});
  const auto h = [](std::uintptr_t v) { return reinterpret_cast<win::HMONITOR>(v); };
  const win::HMONITOR first = h(0x9000), primary = h(0x100);
  struct {
    win::RECT rect;
    win::DWORD flags;
    win::HMONITOR expected;
  } cases[] = {
      {{1800, 0, 2300, 100}, win::MONITOR_DEFAULTTONULL, first},    // 380 of 500 on the first
      {{1700, 0, 2000, 100}, win::MONITOR_DEFAULTTONULL, primary},  // 220 of 300 on the primary
      {{1820, 0, 2020, 100}, win::MONITOR_DEFAULTTONULL, first},    // a tie: enumeration order
      {{3300, 2000, 3400, 2100}, win::MONITOR_DEFAULTTONULL, nullptr},
      {{3300, 2000, 3400, 2100}, win::MONITOR_DEFAULTTOPRIMARY, primary},
      {{3300, 2000, 3400, 2100}, win::MONITOR_DEFAULTTONEAREST, first},
      {{-500, 1200, -400, 1300}, win::MONITOR_DEFAULTTONEAREST, primary},
      {{2500, 500, 2500, 500}, win::MONITOR_DEFAULTTONULL, first},  // empty: its point
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win::MonitorFromRect(&c.rect, c.flags), c.expected)
        << c.rect.left << "," << c.rect.top << " flags " << c.flags;
  }

  // The screen lists the monitors in the display's order and finds them.
  ASSERT_EQ(Screen->MonitorCount(), 2);
  EXPECT_EQ(Screen->Monitors(0)->Handle(), first);
  EXPECT_FALSE(Screen->Monitors(0)->Primary());
  EXPECT_EQ(Screen->PrimaryMonitor()->Handle(), primary);
  EXPECT_EQ(Screen->MonitorFromRect(Rect(3300, 2000, 3400, 2100))->WorkareaRect(), TRect::FromRECT(kSecondWork));
  EXPECT_EQ(Screen->MonitorFromRect(Rect(3300, 2000, 3400, 2100), mdNull), nullptr);
  EXPECT_EQ(Screen->WorkAreaRect(), TRect::FromRECT(kPrimaryWork));

  win::testing::SetMonitors({});
  EXPECT_EQ(Screen->MonitorCount(), 0);
  EXPECT_EQ(Screen->MonitorFromRect(Rect(0, 0, 10, 10)), nullptr);
  EXPECT_EQ(Screen->WorkAreaRect(), TRect{});
}

TEST_F(FormsTest, ScreenDeviceContextReportsTheModelsDpi) {
  const auto dpi = [] {
    const win::HDC dc = win::GetDC(nullptr);
    const std::pair<int, int> result{win::GetDeviceCaps(dc, win::LOGPIXELSX), win::GetDeviceCaps(dc, win::LOGPIXELSY)};
    EXPECT_EQ(win::ReleaseDC(nullptr, dc), dc != nullptr ? 1 : 0);
    return result;
  };
  EXPECT_EQ(dpi(), std::make_pair(96, 96));
  win::testing::SetScreenDpi(120, 144);
  EXPECT_EQ(dpi(), std::make_pair(120, 144));
  EXPECT_EQ(win::testing::OpenDeviceContexts(), 0);

  const win::HDC dc = win::GetDC(nullptr);
  EXPECT_EQ(win::testing::OpenDeviceContexts(), 1);
  EXPECT_EQ(win::ReleaseDC(nullptr, dc), 1);
  EXPECT_EQ(win::ReleaseDC(nullptr, dc), 0) << "released twice";
  EXPECT_EQ(win::GetDeviceCaps(dc, win::LOGPIXELSX), 0) << "a released context answers nothing";

  win::testing::SetScreenDcAvailable(false);
  EXPECT_EQ(win::GetDC(nullptr), nullptr);
  EXPECT_EQ(dpi(), std::make_pair(0, 0));
}

TEST_F(FormsTest, ScreenCursorOverridesTheFormsOwnCursor) {
  const win::HCURSOR arrow = win::LoadCursorA(nullptr, win::IDC_ARROW);
  const win::HCURSOR wait = win::LoadCursorA(nullptr, win::IDC_WAIT);
  ASSERT_NE(arrow, nullptr);
  ASSERT_NE(arrow, wait);
  EXPECT_EQ(win::LoadCursorA(nullptr, win::MAKEINTRESOURCEA(1)), nullptr);
  EXPECT_EQ(Screen->Cursors(crHourGlass), wait);
  EXPECT_EQ(Screen->Cursors(12345), arrow);

  auto form = TForm::CreateUnowned<TForm>();
  const win::LPARAM overClient = win::MAKELPARAM(win::HTCLIENT, win::WM_MOUSEMOVE);
  win::SetCursor(nullptr);
  EXPECT_EQ(form->Perform(win::WM_SETCURSOR, 0, overClient), 1);
  EXPECT_EQ(win::GetCursor(), arrow);
  Screen->SetCursor(crHourGlass);
  win::SetCursor(nullptr);
  EXPECT_EQ(form->Perform(win::WM_SETCURSOR, 0, overClient), 1);
  EXPECT_EQ(win::GetCursor(), wait);
}

TEST_F(FormsTest, OwnerWindowAndBeepsAreRecorded) {
  auto owner = TForm::CreateUnowned<TForm>();
  auto form = TForm::CreateUnowned<TForm>();
  EXPECT_EQ(win::GetWindowLongPtrA(form->Handle(), win::GWL_HWNDPARENT), 0);
  win::SetWindowLongPtrA(form->Handle(), win::GWL_HWNDPARENT, reinterpret_cast<win::LONG_PTR>(owner->Handle()));
  EXPECT_EQ(win::GetWindowLongPtrA(form->Handle(), win::GWL_HWNDPARENT),
            reinterpret_cast<win::LONG_PTR>(owner->Handle()));
  const win::HWND gone = owner->Handle();
  owner.reset();
  EXPECT_FALSE(win::IsWindow(gone));
  EXPECT_EQ(win::SendMessageA(gone, win::WM_SIZE, 0, 0), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_WINDOW_HANDLE);

  win::MessageBeep(0);
  win::MessageBeep(win::MB_ICONSTOP);
  EXPECT_EQ(win::testing::MessageBeeps(), (std::vector<win::UINT>{0, win::MB_ICONSTOP}));
}

}  // namespace

TEST(VclApplication, ProcessMessagesHandlesWhatHandlersPost) {
  std::vector<int> order;
  Application->PostMessage([&] {
    order.push_back(1);
    Application->PostMessage([&] { order.push_back(3); });
  });
  Application->PostMessage([&] { order.push_back(2); });
  Application->ProcessMessages();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Application->PendingMessages(), 0);
}
