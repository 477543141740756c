// The message dialog on a real display: the box appears with the given labels while the caller
// goes on, a button pressed by window message gives the answer, and the answer comes back on
// the thread that runs the application's tasks.
#include <gtest/gtest.h>

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "config/app_config.h"
#include "platform/dialog/dialog.h"
#include "platform/shell/app_core.h"
#include "tests/unit/support/fake_folders.h"

namespace corvelle {
namespace {

// A backend whose event loop is the test itself: posted tasks wait in a queue until the test
// runs them.
class QueueBackend final : public shell::Backend {
 public:
  Status initialize(shell::AppCore&) override { return Status::success(); }
  Result<std::shared_ptr<shell::Window>> createWindow(shell::AppCore&,
                                                      const shell::WindowAttributes&) override {
    return makeError("no windows here");
  }
  void windowReady(const std::shared_ptr<shell::Window>&) override {}
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    posted_.notify_all();
  }
  int run(std::function<void()>) override { return 0; }
  void quit(int) override {}
  std::string assetOrigin() const override { return "http://corvelle.localhost"; }
  void restartProcess(const std::filesystem::path&, const std::vector<std::string>&) override {}

  // Runs the tasks posted so far on the calling thread; waits up to `wait` for the first.
  int runPosted(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    posted_.wait_for(lock, wait, [&] { return !tasks_.empty(); });
    auto tasks = std::move(tasks_);
    tasks_.clear();
    lock.unlock();
    for (auto& task : tasks) {
      task();
    }
    return static_cast<int>(tasks.size());
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

struct FindText {
  std::wstring text;
  HWND found = nullptr;
};

// Read without a message to the window's thread, which may be the one that is stuck.
std::wstring windowText(HWND window) {
  wchar_t buffer[256] = {};
  InternalGetWindowText(window, buffer, 256);
  return buffer;
}

// The box: a visible top-level window of this process with the given title. The first box of a
// fresh Wine prefix takes seconds to appear (the common controls and fonts load), more on a busy
// machine.
HWND findBox(const std::wstring& title) {
  for (int i = 0; i < 600; ++i) {
    FindText search{title};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<FindText*>(data);
          DWORD process = 0;
          GetWindowThreadProcessId(window, &process);
          if (process == GetCurrentProcessId() && IsWindowVisible(window) &&
              windowText(window) == s->text) {
            s->found = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) {
      return search.found;
    }
    Sleep(50);
  }
  return nullptr;
}

HWND findButton(HWND box, const std::wstring& label) {
  FindText search{label};
  EnumChildWindows(
      box,
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<FindText*>(data);
        if (windowText(window) == s->text) {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<QueueBackend>();
    backend_ = owned.get();
    auto dialog = makeSystemMessageDialog();
    dialog_ = dialog.get();
    shell::AppBuilder builder(std::move(owned));
    builder.addComponent(std::move(dialog));
    auto config = std::make_shared<const AppConfig>(
        assembleAppConfig(std::make_shared<corvelle::testing::FakeFolders>()));
    auto app = builder.build(config, {});
    ASSERT_TRUE(app.ok()) << app.error().message;
    app_.emplace(std::move(*app));
  }

  // Shows the box, acts on it once it is there, and returns the answer delivered on this thread.
  std::optional<bool> answerAfter(const MessageDialogAttributes& request,
                                  const std::function<void(HWND box)>& act) {
    std::optional<bool> answer;
    DWORD answeredOn = 0;
    Status shown = dialog_->show(request, nullptr, [&](bool accepted) {
      answer = accepted;
      answeredOn = GetCurrentThreadId();
    });
    EXPECT_TRUE(shown.ok()) << shown.error().message;
    // show() has returned while the box is still to be answered.
    EXPECT_EQ(backend_->runPosted(std::chrono::milliseconds(0)), 0);
    HWND box = findBox(*win32Text(request.title));
    EXPECT_NE(box, nullptr) << "no box appeared";
    if (box == nullptr) {
      return std::nullopt;
    }
    EXPECT_FALSE(answer.has_value());
    act(box);
    EXPECT_EQ(backend_->runPosted(std::chrono::seconds(10)), 1);
    EXPECT_EQ(answeredOn, GetCurrentThreadId());
    EXPECT_FALSE(IsWindow(box));
    return answer;
  }

  static std::optional<std::wstring> win32Text(const std::string& utf8) {
    std::wstring wide(utf8.size(), L'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                           wide.data(), static_cast<int>(wide.size()));
    wide.resize(static_cast<std::size_t>(length));
    return wide;
  }

  QueueBackend* backend_ = nullptr;
  MessageDialog* dialog_ = nullptr;
  std::optional<shell::App> app_;
};

MessageDialogAttributes updateNotice() {
  MessageDialogAttributes request;
  request.title = "Update ready";
  request.message =
      "Corvelle 0.2.0 is installed. Restart to start using it. Your writing is saved.";
  request.okLabel = "Restart now";
  request.cancelLabel = "Sp\xc3\xa4ter";
  request.takesFocus = false;
  request.okIsDefault = false;
  return request;
}

TEST_F(DialogTest, EachWayOfAnsweringTheBoxGivesItsAnswer) {
  struct Case {
    const char* label;
    std::function<void(HWND)> act;
    bool accepted;
  };
  const Case cases[] = {
      {"the accepting button",
       [](HWND box) {
         HWND button = findButton(box, L"Restart now");
         ASSERT_NE(button, nullptr);
         SendMessageW(button, BM_CLICK, 0, 0);
       },
       true},
      {"the cancelling button, labelled outside the ANSI code page",
       [](HWND box) {
         HWND button = findButton(box, L"Sp\u00e4ter");
         ASSERT_NE(button, nullptr);
         SendMessageW(button, BM_CLICK, 0, 0);
       },
       false},
      {"the close box", [](HWND box) { PostMessageW(box, WM_CLOSE, 0, 0); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(answerAfter(updateNotice(), c.act), std::optional<bool>(c.accepted));
  }
}

// Runs this thread's messages for `milliseconds`: the window the test types in belongs to it.
void pumpFor(int milliseconds) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
  while (GetTickCount64() < end) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(20);
  }
}

HWND findBoxWhilePumping(const std::wstring& title) {
  for (int i = 0; i < 600; ++i) {
    pumpFor(50);
    HWND found = nullptr;
    std::pair<const std::wstring*, HWND*> search{&title, &found};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* into = reinterpret_cast<std::pair<const std::wstring*, HWND*>*>(data);
          DWORD process = 0;
          GetWindowThreadProcessId(window, &process);
          if (process == GetCurrentProcessId() && IsWindowVisible(window) &&
              windowText(window) == *into->first) {
            *into->second = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (found != nullptr) {
      return found;
    }
  }
  return nullptr;
}

bool isDefaultButton(HWND button) {
  return (GetWindowLongPtrW(button, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON;
}

// The notice comes while the writer types: it leaves the keyboard with the window they type in,
// a key typed there does not answer it, and "Restart now" is not what Enter would choose.
TEST_F(DialogTest, TheNoticeLeavesTheKeyboardWithTheWindowTheUserTypesIn) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"CorvelleDialogTestEditor";
  RegisterClassW(&windowClass);
  HWND editor = CreateWindowExW(0, windowClass.lpszClassName, L"Editor", WS_OVERLAPPEDWINDOW, 40,
                                40, 400, 300, nullptr, nullptr, windowClass.hInstance, nullptr);
  ASSERT_NE(editor, nullptr);
  ShowWindow(editor, SW_SHOW);
  SetForegroundWindow(editor);
  pumpFor(300);
  ASSERT_EQ(GetForegroundWindow(), editor);

  std::optional<bool> answer;
  ASSERT_TRUE(dialog_->show(updateNotice(), nullptr, [&](bool accepted) { answer = accepted; }));
  HWND box = findBoxWhilePumping(L"Update ready");
  ASSERT_NE(box, nullptr) << "no box appeared";
  pumpFor(500);
  EXPECT_EQ(GetForegroundWindow(), editor);
  HWND restart = findButton(box, L"Restart now");
  HWND later = findButton(box, L"Sp\u00e4ter");
  ASSERT_NE(restart, nullptr);
  ASSERT_NE(later, nullptr);
  EXPECT_FALSE(isDefaultButton(restart));
  EXPECT_TRUE(isDefaultButton(later));

  // Enter and a few letters, typed as the keyboard types them, go to the editor.
  INPUT keys[4] = {};
  for (int i = 0; i < 4; ++i) {
    keys[i].type = INPUT_KEYBOARD;
    keys[i].ki.wVk = static_cast<WORD>(i < 2 ? VK_RETURN : 'R');
    keys[i].ki.dwFlags = i % 2 == 0 ? 0 : KEYEVENTF_KEYUP;
  }
  SendInput(4, keys, sizeof(INPUT));
  pumpFor(500);
  EXPECT_TRUE(IsWindow(box) && IsWindowVisible(box));
  EXPECT_EQ(backend_->runPosted(std::chrono::milliseconds(0)), 0);
  EXPECT_FALSE(answer.has_value());

  SendMessageW(later, BM_CLICK, 0, 0);
  EXPECT_EQ(backend_->runPosted(std::chrono::seconds(10)), 1);
  EXPECT_EQ(answer, std::optional<bool>(false));
  DestroyWindow(editor);
}

// Only a box that asks for it gives up the default: an ordinary question keeps OK as the default.
TEST_F(DialogTest, AnOrdinaryQuestionKeepsOkAsItsDefault) {
  for (const bool okIsDefault : {true, false}) {
    SCOPED_TRACE(okIsDefault ? "OK is the default" : "the other button is the default");
    MessageDialogAttributes request = updateNotice();
    request.takesFocus = true;
    request.okIsDefault = okIsDefault;
    std::optional<bool> answer;
    ASSERT_TRUE(dialog_->show(request, nullptr, [&](bool accepted) { answer = accepted; }));
    HWND box = findBoxWhilePumping(L"Update ready");
    ASSERT_NE(box, nullptr) << "no box appeared";
    HWND restart = findButton(box, L"Restart now");
    HWND later = findButton(box, L"Sp\u00e4ter");
    ASSERT_NE(restart, nullptr);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(isDefaultButton(restart), okIsDefault);
    EXPECT_EQ(isDefaultButton(later), !okIsDefault);
    SendMessageW(later, BM_CLICK, 0, 0);
    EXPECT_EQ(backend_->runPosted(std::chrono::seconds(10)), 1);
    EXPECT_EQ(answer, std::optional<bool>(false));
  }
}

TEST_F(DialogTest, ABoxWithOneButtonShowsOnlyThatLabel) {
  MessageDialogAttributes request;
  request.title = "Notice \xe7\xaa\x97";
  request.message = "Something happened.";
  request.kind = MessageKind::warning;
  request.okLabel = "Understood";
  auto answer = answerAfter(request, [](HWND box) {
    EXPECT_EQ(findButton(box, L"OK"), nullptr);
    EXPECT_EQ(findButton(box, L"Cancel"), nullptr);
    HWND button = findButton(box, L"Understood");
    ASSERT_NE(button, nullptr);
    SendMessageW(button, BM_CLICK, 0, 0);
  });
  EXPECT_EQ(answer, std::optional<bool>(true));
}

TEST_F(DialogTest, TextThatIsNotUtf8IsRefusedAndNoBoxAppears) {
  MessageDialogAttributes request = updateNotice();
  request.message = "broken \xff\xfe";
  bool called = false;
  EXPECT_FALSE(dialog_->show(request, nullptr, [&](bool) { called = true; }).ok());
  EXPECT_EQ(backend_->runPosted(std::chrono::milliseconds(300)), 0);
  EXPECT_FALSE(called);
}

TEST(DialogWithoutApplication, RefusesToShowBeforeItHasStarted) {
  auto dialog = makeSystemMessageDialog();
  EXPECT_EQ(dialog->name(), "dialog");
  EXPECT_FALSE(dialog->show(updateNotice(), nullptr, [](bool) {}).ok());
}

}  // namespace
}  // namespace corvelle
