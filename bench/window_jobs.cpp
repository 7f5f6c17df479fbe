// The window program run as a user runs it, job after job, for the soak and the kill tests:
// its start-up and main loop in this process (QT_QPA_PLATFORM=offscreen), and a script that
// presses Qt's own widgets, as tests/shell/window_qt_test.cpp does.
//   window_jobs [--area CODE] COUNT osm|pbf [COUNT osm|pbf ...]
// Works in the current folder, whose settings file names the sources: line 1 the extract (pbf),
// line 2 the .osm file (osm). Before the first job the area code is typed into its field, as a
// user does (which enables Go): CODE with --area, so that Go saves other settings than the ones
// the run started with, else the code the settings gave. The speed cameras are on for
// the odd jobs and off for the even ones. After each job one line on standard output:
//   job 17 osm cameras off: Upload successful rss_kib 61234 fds 9 threads 4 pooled 2
// (threads counts all of the process's threads, pooled those of Qt's global thread pool).
// A message box is answered Yes, else OK, and printed. At the end Exit is pressed.
#include <dirent.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.h"
#include "shell/job.h"
#include "shell/shell.h"
#include "shell/startup.h"

namespace {

template <typename Widget>
Widget* ControlWidget(int control) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* widget = top->findChild<Widget*>(QString("control%1").arg(control))) return widget;
  }
  return nullptr;
}

void PressKey(QWidget* widget, int key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &press);
  QApplication::sendEvent(widget, &release);
}

void ReplaceFieldText(int control, const QString& keys) {
  auto* edit = qobject_cast<QLineEdit*>(ControlWidget<QWidget>(control));
  edit->setFocus();
  edit->selectAll();
  PressKey(edit, Qt::Key_Backspace, QString());
  for (QChar key : keys) PressKey(edit, 0, QString(key));
}

void Click(int control) {
  ControlWidget<QAbstractButton>(control)->click();
}

bool AnswerMessageBox() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (box == nullptr) return false;
  std::printf("message: %s\n", box->text().toStdString().c_str());
  std::fflush(stdout);
  QAbstractButton* button = box->button(QMessageBox::Yes);
  if (button == nullptr) button = box->button(QMessageBox::Ok);
  button->click();
  return true;
}

// "VmRSS:" and "Threads:" of /proc/self/status.
long StatusFigure(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::atol(line.c_str() + key.size());
  }
  return -1;
}

// Threads of Qt's global pool, by their name: Qt starts them when it needs them and ends them
// after 30 s idle, each with an event descriptor of its own.
int PoolThreads() {
  DIR* folder = opendir("/proc/self/task");
  if (folder == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream name(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string text;
    std::getline(name, text);
    if (text == "Thread (pooled)") ++count;
  }
  closedir(folder);
  return count;
}

int OpenFileDescriptors() {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(folder);
  return count - 1;  // the one that reads the folder
}

struct Job {
  bool from_pbf;
  bool cameras;
};

struct Script {
  std::vector<Job> jobs;
  std::string area;
  bool area_typed = false;
  std::size_t next = 0;
  bool pressed = false;  // Go pressed for jobs[next]
};

bool started = false;

bool IsFinal(const std::string& status) {
  return status == "Upload successful" || status == "Import successful" ||
         status == "Operation aborted";
}

void ReportJob(const Script& script) {
  const Job& job = script.jobs[script.next];
  std::printf("job %zu %s cameras %s: %s rss_kib %ld fds %d threads %ld pooled %d\n",
              script.next + 1, job.from_pbf ? "pbf" : "osm", job.cameras ? "on" : "off",
              GetText(kStatusLine).c_str(), StatusFigure("VmRSS:"), OpenFileDescriptors(),
              StatusFigure("Threads:"), PoolThreads());
  std::fflush(stdout);
}

// One action per tick, so that the main loop handles each action's events before the next.
void Tick(Script& script) {
  if (AnswerMessageBox() || !started || job_running == 1) return;
  if (!script.area_typed) {
    const std::string area = script.area.empty() ? GetText(kAreaCodeField) : script.area;
    ReplaceFieldText(kAreaCodeField, QString::fromStdString(area));
    script.area_typed = true;
    return;
  }
  if (script.next == script.jobs.size()) {
    Click(kExitButton);
    return;
  }
  const Job& job = script.jobs[script.next];
  if (script.pressed) {
    if (!IsFinal(GetText(kStatusLine))) return;
    ReportJob(script);
    script.pressed = false;
    ++script.next;
    return;
  }
  const int option = job.from_pbf ? kPbfOption : kOsmOption;
  if (GetState(option) != 1) return Click(option);
  if ((GetState(kSpeedcamCheckBox) == 1) != job.cameras) return Click(kSpeedcamCheckBox);
  SetStatus("");  // so that the end of this job is told from the end of the one before
  Click(kGoButton);
  script.pressed = true;
}

bool ReadScript(int argc, char** argv, Script& script) {
  int at = 1;
  if (at + 1 < argc && std::string_view(argv[at]) == "--area") {
    script.area = argv[at + 1];
    at += 2;
  }
  for (; at + 1 < argc; at += 2) {
    const int count = std::atoi(argv[at]);
    const std::string_view kind = argv[at + 1];
    if (count <= 0 || (kind != "osm" && kind != "pbf")) return false;
    for (int i = 0; i < count; ++i) {
      const bool odd = script.jobs.size() % 2 == 0;
      script.jobs.push_back({kind == "pbf", odd});
    }
  }
  return at == argc && !script.jobs.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Script script;
  if (!ReadScript(argc, argv, script)) {
    std::fputs("usage: window_jobs [--area CODE] COUNT osm|pbf [COUNT osm|pbf ...]\n", stderr);
    return 2;
  }
  InitWindowing(argc, argv);
  StartRunLog();
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&script] { Tick(script); });
  timer.start(5);
  StartTool();
  started = true;
  for (;;) HandleEvent(WaitEvent());
}
