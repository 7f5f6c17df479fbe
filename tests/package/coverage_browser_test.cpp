// The coverage report of a real region in a real browser: Debian's Chromium, headless and
// without a network (unshare -n), opens the page of a job on Liechtenstein through the DevTools
// protocol on a pipe, and the test checks what the page asked for (only itself and data:
// addresses), that it logged no error, and the screenshot: its size, a map that is not blank,
// and the palette's colours on it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "package/coverage.h"
#include "shell/run_program.h"
#include "support/osm_data.h"
#include "support/scratch.h"
#include "support/skip_or_fail.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kChromium[] = "/usr/bin/chromium";
constexpr int kViewWidth = 1400;
constexpr int kViewHeight = 2800;

// A browser started with --remote-debugging-pipe: it reads commands from its fd 3 and writes
// answers and events to its fd 4, each a JSON text ended by a NUL byte.
struct Browser {
  pid_t pid = -1;
  int to_browser = -1;
  int from_browser = -1;
  std::string received;
  std::string log_path;
  int next_id = 1;
  std::vector<QJsonObject> events;

  ~Browser() {
    if (to_browser >= 0) ::close(to_browser);
    if (from_browser >= 0) ::close(from_browser);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Starts the browser without a network, with its profile and HOME in `folder`; its standard
// error (the CONSOLE lines of --enable-logging) goes to folder/browser.log.
bool StartBrowser(Browser& browser, const std::string& folder) {
  int commands[2];
  int answers[2];
  if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) return false;
  browser.log_path = folder + "/browser.log";
  const std::string profile = "--user-data-dir=" + folder + "/profile";
  const std::string home = folder + "/home";
  fs::create_directories(home);
  std::vector<std::string> argv = {"/usr/bin/unshare", "-n"};
  if (::geteuid() != 0) argv.push_back("--map-root-user");
  for (const char* part :
       {kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
        "--remote-debugging-pipe", "--enable-logging=stderr", "--v=0"}) {
    argv.emplace_back(part);
  }
  argv.push_back(profile);
  argv.emplace_back("about:blank");
  // Everything the child needs is made before the fork: after it only system calls follow.
  std::vector<std::string> environment = {"HOME=" + home};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("HOME=")) environment.emplace_back(*entry);
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const int log = ::open(browser.log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  browser.pid = ::fork();
  if (browser.pid == 0) {
    // Moved above 4 first: a pipe end that already is fd 3 or 4 would keep its close-on-exec
    // flag, or be overwritten by the other.
    const int read_end = ::fcntl(commands[0], F_DUPFD, 10);
    const int write_end = ::fcntl(answers[1], F_DUPFD, 10);
    ::dup2(read_end, 3);
    ::dup2(write_end, 4);
    ::dup2(log, 2);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(log);
  ::close(commands[0]);
  ::close(answers[1]);
  browser.to_browser = commands[1];
  browser.from_browser = answers[0];
  return browser.pid > 0;
}

// The next message, waiting until `deadline`; an empty object when none came.
QJsonObject NextMessage(Browser& browser, Clock::time_point deadline) {
  while (true) {
    if (const std::size_t end = browser.received.find('\0'); end != std::string::npos) {
      const QByteArray text(browser.received.data(), static_cast<qsizetype>(end));
      browser.received.erase(0, end + 1);
      return QJsonDocument::fromJson(text).object();
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd ready{browser.from_browser, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return {};
    char piece[65536];
    const ssize_t got = ::read(browser.from_browser, piece, sizeof piece);
    if (got <= 0) return {};
    browser.received.append(piece, static_cast<std::size_t>(got));
  }
}

// Sends a command and waits for its answer; the events that come meanwhile are kept.
QJsonObject Command(Browser& browser, const QString& method, const QJsonObject& params = {},
                    const QString& session = {}) {
  const int id = browser.next_id++;
  QJsonObject message{{"id", id}, {"method", method}, {"params", params}};
  if (!session.isEmpty()) message["sessionId"] = session;
  const QByteArray text = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\0';
  if (::write(browser.to_browser, text.constData(), static_cast<std::size_t>(text.size())) !=
      text.size()) {
    return {};
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  while (true) {
    QJsonObject answer = NextMessage(browser, deadline);
    if (answer.isEmpty()) return {};
    if (answer.value("id").toInt() == id) return answer;
    browser.events.push_back(answer);
  }
}

// Waits for an event of this name (kept with the others); false at the deadline.
bool AwaitEvent(Browser& browser, const QString& method) {
  for (const QJsonObject& event : browser.events) {
    if (event.value("method").toString() == method) return true;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  while (true) {
    const QJsonObject event = NextMessage(browser, deadline);
    if (event.isEmpty()) return false;
    browser.events.push_back(event);
    if (event.value("method").toString() == method) return true;
  }
}

// The value at a path of keys in nested objects; undefined where one is missing.
QJsonValue At(QJsonValue value, std::initializer_list<const char*> keys) {
  for (const char* key : keys) value = value.toObject().value(QLatin1String(key));
  return value;
}

std::string Text(const QJsonValue& value) {
  return value.toString().toStdString();
}

QRgb ClassRgb(std::uint8_t map_class) {
  const PictureColour colour = kClassColours[map_class - 1U];
  return qRgb(colour.red, colour.green, colour.blue);
}

TEST(CoverageInABrowser, OpensWithoutANetworkAndShowsTheMap) {
  if (!fs::exists(kChromium)) SKIP_OR_FAIL() << "no " << kChromium << " (package chromium)";
  const std::string extract = RealExtract("liechtenstein-2013-08-03.osm.pbf");
  if (!fs::exists(extract)) SKIP_OR_FAIL() << "missing " << extract;
  ScratchFolder scratch;
  const std::string work = scratch / "work";
  fs::create_directory(work);
  const ProgramRun job =
      RunProgram({GW_BATCH_PROGRAM, "--workdir", work, "--input", extract}, scratch.path.string());
  ASSERT_EQ(job.exit_code, 0) << job.out << job.err;
  const std::string page_url = "file://" + work + "/coverage.html";

  Browser browser;
  ASSERT_TRUE(StartBrowser(browser, scratch.path.string()));
  const QJsonObject targets = Command(browser, "Target.getTargets");
  if (targets.isEmpty()) {
    SKIP_OR_FAIL() << "the browser did not start without a network (unshare -n):\n"
                   << ReadFileBytes(browser.log_path);
  }
  QString target;
  for (const auto& info : At(targets, {"result", "targetInfos"}).toArray()) {
    if (Text(At(info, {"type"})) == "page") target = At(info, {"targetId"}).toString();
  }
  ASSERT_FALSE(target.isEmpty());
  const QString session =
      At(Command(browser, "Target.attachToTarget", {{"targetId", target}, {"flatten", true}}),
         {"result", "sessionId"})
          .toString();
  ASSERT_FALSE(session.isEmpty());
  for (const char* domain : {"Network.enable", "Runtime.enable", "Log.enable", "Page.enable"}) {
    ASSERT_FALSE(Command(browser, domain, {}, session).contains("error")) << domain;
  }
  Command(
      browser, "Emulation.setDeviceMetricsOverride",
      {{"width", kViewWidth}, {"height", kViewHeight}, {"deviceScaleFactor", 1}, {"mobile", false}},
      session);
  Command(browser, "Page.navigate", {{"url", QString::fromStdString(page_url)}}, session);
  ASSERT_TRUE(AwaitEvent(browser, "Page.loadEventFired"));
  const QJsonObject map_box = Command(
      browser, "Runtime.evaluate",
      {{"expression", "JSON.stringify(document.getElementById('map').getBoundingClientRect())"}},
      session);
  const QJsonObject box =
      QJsonDocument::fromJson(At(map_box, {"result", "result", "value"}).toString().toUtf8())
          .object();
  const QJsonObject shot = Command(browser, "Page.captureScreenshot", {{"format", "png"}}, session);
  Command(browser, "Browser.close");

  // What the page asked for: itself, and data: addresses only.
  for (const QJsonObject& event : browser.events) {
    const std::string method = Text(event["method"]);
    if (method == "Network.requestWillBeSent") {
      const std::string url = Text(At(event, {"params", "request", "url"}));
      EXPECT_TRUE(url == page_url || url.starts_with("data:")) << url;
    }
    // No error from its console, its scripts or its loads.
    const std::string shown = QJsonDocument(event).toJson().toStdString();
    if (method == "Runtime.consoleAPICalled") {
      EXPECT_NE(Text(At(event, {"params", "type"})), "error") << shown;
    }
    EXPECT_NE(method, "Runtime.exceptionThrown") << shown;
    if (method == "Log.entryAdded") {
      EXPECT_NE(Text(At(event, {"params", "entry", "level"})), "error") << shown;
    }
  }
  EXPECT_EQ(ReadFileBytes(browser.log_path).find(":CONSOLE"), std::string::npos)
      << ReadFileBytes(browser.log_path);

  // The screenshot: the view's size, a map that is not blank, the palette's colours on it.
  const QImage image = QImage::fromData(
      QByteArray::fromBase64(At(shot, {"result", "data"}).toString().toLatin1()), "PNG");
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), kViewWidth);
  EXPECT_EQ(image.height(), kViewHeight);
  // The box's figures may have fractions; the map's border lies at the rounded ones.
  const QRect map_area(qRound(box["x"].toDouble()), qRound(box["y"].toDouble()),
                       qRound(box["width"].toDouble()), qRound(box["height"].toDouble()));
  ASSERT_GE(map_area.width(), kMapMinWidth);
  ASSERT_TRUE(image.rect().contains(map_area)) << map_area.bottom();
  std::map<QRgb, int> colours;
  for (int y = map_area.top() + 1; y < map_area.bottom(); ++y) {
    for (int x = map_area.left() + 1; x < map_area.right(); ++x) ++colours[image.pixel(x, y)];
  }
  int marked = 0;
  for (const auto& [colour, count] : colours) {
    if (colour != qRgb(255, 255, 255)) marked += count;
  }
  EXPECT_GT(marked, 5000);
  // The classes that Liechtenstein's points fall into, and the cameras' black.
  for (const std::uint8_t map_class : {kUnknownLimit, kUpTo30, k31To60, k61To99}) {
    EXPECT_GT(colours[ClassRgb(map_class)], 20) << int(map_class);
  }
  EXPECT_GT(colours[qRgb(0, 0, 0)], 20);
}

}  // namespace
