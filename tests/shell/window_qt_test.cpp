// The real Qt window from start-up to exit, as the window program runs it: each test starts this
// binary again as a child (QT_QPA_PLATFORM=offscreen) that plays a user's part through Qt's own
// widgets while the program's main loop runs, and checks the exit code, what the child saw and
// the files it left. The FTP servers listen on addresses of
// support/test_addresses.h.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "acquire/test_server.h"
#include "platform/file_lock.h"
#include "platform/window.h"
#include "run_program.h"
#include "shell/shell.h"
#include "shell/startup.h"
#include "support/ftp_servers.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// ---- the user's part, played in the child ----

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

template <typename Widget>
Widget* ControlWidget(int control) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* widget = top->findChild<Widget*>(QString("control%1").arg(control))) return widget;
  }
  return nullptr;
}

QLineEdit* LineEdit(int control) {
  QWidget* widget = ControlWidget<QWidget>(control);
  return widget == nullptr ? nullptr : qobject_cast<QLineEdit*>(widget);
}

void PressKey(QWidget* widget, int key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &press);
  QApplication::sendEvent(widget, &release);
}

void TypeInto(int control, const QString& keys) {
  QLineEdit* edit = LineEdit(control);
  edit->setFocus();
  for (QChar key : keys) PressKey(edit, 0, QString(key));
}

void ClearField(int control) {
  QLineEdit* edit = LineEdit(control);
  edit->setFocus();
  edit->selectAll();
  PressKey(edit, Qt::Key_Backspace, QString());
}

void Click(int control) {
  ControlWidget<QAbstractButton>(control)->click();
}

int messages_answered = 0;

// A message box is read out and answered as a user who wants to go on: Yes, else OK.
bool AnswerMessageBox() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (box == nullptr) return false;
  ++messages_answered;
  Say("message: " + box->text().toStdString());
  QAbstractButton* button = box->button(QMessageBox::Yes);
  if (button == nullptr) button = box->button(QMessageBox::Ok);
  button->click();
  return true;
}

// One action per tick of the script's timer, so that the main loop handles the events of each
// action before the next one.
using Step = std::function<bool()>;  // false: not yet, try again at the next tick

struct Scenario {
  std::vector<Step> steps;
  std::size_t next = 0;
  std::string status;
};

bool started = false;

void Tick(Scenario& scenario) {
  if (AnswerMessageBox()) return;
  const std::string status = GetText(kStatusLine);
  if (status != scenario.status) Say("status: " + (scenario.status = status));
  if (!started || job_running == 1 || scenario.next == scenario.steps.size()) return;
  if (scenario.steps[scenario.next]()) ++scenario.next;
}

std::vector<Step> UploadSteps() {
  return {[] {
            TypeInto(kAreaCodeField, "ab1");
            return true;
          },
          [] {
            Click(kOsmOption);
            return true;
          },
          [] {
            Click(kGoButton);
            return true;
          },
          [] {
            const std::string status = GetText(kStatusLine);
            if (status == "Import successful" || status == "Operation aborted") std::exit(5);
            if (status != "Upload successful") return false;
            if (const char* hold = std::getenv("GW_SCENARIO_HOLD_MS")) {
              QTimer::singleShot(std::atoi(hold), [] { Click(kExitButton); });
            } else {
              Click(kExitButton);
            }
            return true;
          }};
}

std::vector<Step> NewIpSteps() {
  return {[] {
            ClearField(kDeviceIpField);
            TypeInto(kDeviceIpField, "10.1.2.3");
            return true;
          },
          [] {
            Click(kOsmOption);  // the tool ends here
            return true;
          }};
}

// Go pressed while another job holds the folder: after its message, Exit.
std::vector<Step> BusyFolderSteps() {
  static int messages_before_go = 0;
  return {[] {
            TypeInto(kAreaCodeField, "ab1");
            return true;
          },
          [] {
            messages_before_go = messages_answered;
            Click(kGoButton);
            return true;
          },
          [] {
            if (messages_answered == messages_before_go) return false;
            Click(kExitButton);
            return true;
          }};
}

int PlayScenario(const std::string& name, int argc, char** argv) {
  InitWindowing(argc, argv);
  Scenario scenario;
  scenario.steps = name == "upload"        ? UploadSteps()
                   : name == "busy-folder" ? BusyFolderSteps()
                                           : NewIpSteps();
  QTimer script;
  QObject::connect(&script, &QTimer::timeout, [&scenario] { Tick(scenario); });
  script.start(20);
  StartRunLog();  // as the window program does
  StartTool();
  started = true;
  for (;;) HandleEvent(WaitEvent());
}

// ---- the tests, in the parent ----

struct WindowProgram : testing::Test {
  static void SetUpTestSuite() { UseShortTimeLimits(); }
  ScratchFolder scratch;

  ProgramRun Run(const std::string& scenario) const {
    return RunProgram({fs::read_symlink("/proc/self/exe").string(), "--scenario", scenario},
                      scratch.path.string(),
                      {"QT_QPA_PLATFORM=offscreen", "OSM2GW_TIMEOUT_SCALE=0.05",
                       std::string("OSM2GW_EXTRACT_SERVER=http://") + kNothingListens + ":8080"},
                      std::chrono::seconds(30));
  }
};

std::string Describe(const ProgramRun& run) {
  return "exit " + std::to_string(run.exit_code) + "\n--- stdout:\n" + run.out + "--- stderr:\n" +
         run.err;
}

TEST_F(WindowProgram, JobFromTheOsmFileUploadsToTheDevice) {
  const std::string device_folder = scratch / "device";
  fs::create_directory(device_folder);
  ServerProcess device;
  ASSERT_TRUE(StartPyftpdlib(device, kWindowDevice, device_folder, scratch / "device.log"));
  const std::string town = SourceDir() + "/share/sample-town.osm";
  WriteFileBytes(scratch / kSettingsFile, "\r\n" + town + "\r\n" + kWindowDevice + "\r\n\r\n");

  const ProgramRun run = Run("upload");

  ASSERT_EQ(run.exit_code, 0) << Describe(run);
  EXPECT_NE(run.out.find("message: OSM Server not ready, PBF download disabled\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("status: Upload successful\n"), std::string::npos) << run.out;
  EXPECT_TRUE(ReadFileBytes(device_folder + "/osm_daten.zip") ==
              ReadFileBytes(scratch / "glidewarden_data/osm_daten.zip"));
  // The coverage report of this job, made before the upload.
  const std::string report = ReadFileBytes(scratch / "coverage.html");
  EXPECT_NE(report.find(";source=" + town + "\">"), std::string::npos) << report.substr(0, 400);
  EXPECT_NE(report.find("<img id=\"map\" src=\"data:image/png;base64,"), std::string::npos);
  // Go and Exit saved what the window showed.
  EXPECT_EQ(ReadFileBytes(scratch / kSettingsFile),
            "\r\n" + town + "\r\n" + kWindowDevice + "\r\nAB1\r\n");
}

// Another job holds the working folder's lock: Go says so and starts nothing.
TEST_F(WindowProgram, GoWhileAnotherJobRunsInTheFolderStartsNothing) {
  const std::string town = SourceDir() + "/share/sample-town.osm";
  WriteFileBytes(scratch / kSettingsFile, "\r\n" + town + "\r\n\r\n\r\n");
  FileLock other_job;
  int error = 0;
  ASSERT_EQ(TryLockFile(other_job, scratch / kJobLockFile, error), LockAttempt::Taken);

  const ProgramRun run = Run("busy-folder");

  EXPECT_EQ(run.exit_code, 0) << Describe(run);
  const std::string message = "Another job runs in " + scratch.path.string() + ": nothing done";
  EXPECT_NE(run.out.find("message: " + message + "\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("status: "), std::string::npos) << run.out;  // no job, no status
  EXPECT_FALSE(fs::exists(scratch / "glidewarden_data/osm_daten.zip"));
  EXPECT_NE(ReadFileBytes(scratch / kRunLogFile).find(" message: " + message + "\n"),
            std::string::npos);
}

TEST_F(WindowProgram, NewIpEndsTheToolAndIsSaved) {
  WriteFileBytes(scratch / kSettingsFile,
                 std::string("\r\n/home/u/town.osm\r\n") + kNothingListens + "\r\nAB1\r\n");

  const ProgramRun run = Run("new-ip");

  EXPECT_EQ(run.exit_code, 0) << Describe(run);
  // Nothing answers at kNothingListens: the start-up asked, and the script answered Yes.
  EXPECT_NE(run.out.find("message: Should only the local data be generated ?\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("message: IP was changed, please restart the tool\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(ReadFileBytes(scratch / kSettingsFile), "\r\n/home/u/town.osm\r\n10.1.2.3\r\nAB1\r\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--scenario") return PlayScenario(argv[2], argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
