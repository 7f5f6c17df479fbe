// The windows stay painted while the start-up's device test waits for a device that never
// greets: on a real X server (Xvfb, started by this program), what the screen shows of the
// device-test window matches what the widget renders, also after another window covered it and
// went away, and the uncovered part of the main window is drawn again as well. The grabs are
// taken by a timer of this process, which runs only when the waiting login lets the window
// layer work, and which ends the login when it is done by closing the device's listening
// socket. The silent device listens on port 2121 of its own address in the test address table.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/window.h"
#include "shell/shell.h"
#include "shell/startup.h"
#include "support/ftp_servers.h"
#include "support/test_addresses.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

QWidget* WindowWidget(int window) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == QString("window%1").arg(window)) return top;
  }
  return nullptr;
}

// What the screen shows of a window against what the widget renders, outside `ignored` (in the
// window's coordinates). Empty when every pixel matches; else where the first one differs.
std::string ScreenDifference(QWidget* window, const QRect& ignored = {}) {
  const QImage screen =
      window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  const QImage rendered = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
  if (screen.size() != rendered.size()) return "sizes differ";
  for (int y = 0; y < screen.height(); ++y) {
    for (int x = 0; x < screen.width(); ++x) {
      if (ignored.contains(x, y) || screen.pixel(x, y) == rendered.pixel(x, y)) continue;
      return "pixel " + std::to_string(x) + "," + std::to_string(y) + " differs";
    }
  }
  return {};
}

// The script the timer plays while the login waits: look, cover the device-test window and part
// of the main window with another window, take it away, look again. A message box that comes
// up is answered Yes, as a user who wants the local data.
struct PaintScript {
  enum class Stage { Settle, Look, Cover, Uncover, LookAgain, Done } stage = Stage::Settle;
  Clock::time_point since = Clock::now();
  SilentListener* device = nullptr;
  std::unique_ptr<QWidget> cover;
  std::vector<std::string> findings;  // what each look found, "" when all pixels matched
  bool looked_during_login = true;

  bool Waited(std::chrono::milliseconds pause) const { return Clock::now() - since >= pause; }
  void Next(Stage stage_after) {
    stage = stage_after;
    since = Clock::now();
  }

  void Look() {
    looked_during_login = looked_during_login && IsWindowOpen(kFtpTestWindow);
    QWidget* test_window = WindowWidget(kFtpTestWindow);
    QWidget* main_window = WindowWidget(kMainWindow);
    if (test_window == nullptr || main_window == nullptr) {
      findings.push_back("a window is missing");
      return;
    }
    findings.push_back("device-test window: " + ScreenDifference(test_window));
    // The main window's part under the device-test window is the server's to show.
    const QRect under(main_window->mapFromGlobal(test_window->geometry().topLeft()),
                      test_window->size());
    findings.push_back("main window: " + ScreenDifference(main_window, under));
  }

  void Tick() {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      box->button(QMessageBox::Yes)->click();
      return;
    }
    switch (stage) {
      case Stage::Settle:
        if (IsWindowOpen(kFtpTestWindow)) Next(Stage::Look);
        break;
      case Stage::Look:
        if (!Waited(300ms)) break;
        Look();
        Next(Stage::Cover);
        break;
      case Stage::Cover: {
        cover = std::make_unique<QWidget>();
        cover->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        QPalette palette = cover->palette();
        palette.setColor(QPalette::Window, Qt::magenta);
        cover->setPalette(palette);
        cover->setAutoFillBackground(true);
        cover->setGeometry(WindowWidget(kFtpTestWindow)->geometry().adjusted(-40, -40, 40, 40));
        cover->show();
        Next(Stage::Uncover);
        break;
      }
      case Stage::Uncover:
        if (!Waited(300ms)) break;
        cover->hide();
        Next(Stage::LookAgain);
        break;
      case Stage::LookAgain:
        if (!Waited(300ms)) break;
        Look();
        // The device goes away: the waiting connection is reset and the login ends at once.
        ::close(device->fd);
        device->fd = -1;
        Next(Stage::Done);
        break;
      case Stage::Done:
        break;
    }
  }
};

TEST(PaintedWhileWaiting, DeviceTestWindowStaysPaintedDuringALoginThatNeverGetsAnAnswer) {
  SilentListener device;
  ASSERT_TRUE(StartSilentListener(device, kPaintSilentDevice, 2121));
  OpenMainWindow();
  PumpEvents();
  LoadedIp = kPaintSilentDevice;
  PaintScript script;
  script.device = &device;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&script] { script.Tick(); });
  timer.start(20);

  ProbeDevice();  // the script answers the question that follows the failed login

  timer.stop();
  EXPECT_EQ(device_online, 0);
  EXPECT_TRUE(script.looked_during_login);
  const std::vector<std::string> all_painted = {
      "device-test window: ", "main window: ", "device-test window: ", "main window: "};
  EXPECT_EQ(script.findings, all_painted);
  CloseWindow(kMainWindow);
}

// ---- the X server ----

struct XServer {
  pid_t pid = -1;
  ~XServer() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

// Starts Xvfb on a display it picks itself and returns that display's name (":N").
std::optional<std::string> StartXvfb(XServer& server) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  const std::string fd_text = std::to_string(pipe_fds[1]);
  const char* argv[] = {"Xvfb",       "-displayfd", fd_text.c_str(), "-screen", "0",
                        "800x600x24", "-nolisten",  "tcp",           nullptr};
  const int spawned =
      posix_spawnp(&server.pid, "Xvfb", nullptr, nullptr, const_cast<char* const*>(argv), environ);
  ::close(pipe_fds[1]);
  std::string display;
  pollfd ready{pipe_fds[0], POLLIN, 0};
  while (spawned == 0 && display.find('\n') == std::string::npos && ::poll(&ready, 1, 15000) > 0) {
    char buffer[16];
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    display.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  if (display.find('\n') == std::string::npos) return std::nullopt;
  return ":" + display.substr(0, display.find('\n'));
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();  // test discovery needs no server
  XServer server;
  const std::optional<std::string> display = StartXvfb(server);
  if (!display) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", display->c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // The script ends the login once it is done; should it not, the login gives up after 6 s.
  setenv("OSM2GW_TIMEOUT_SCALE", "0.2", 1);
  InitWindowing(argc, argv);
  const int result = RUN_ALL_TESTS();
  ShutdownWindowing();
  return result;
}
