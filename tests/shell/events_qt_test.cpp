// The area-code filter on the Qt windows: typed keys reach the same handler through Qt's own
// line edit and give the same result as on the headless back end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <cstdlib>

#include "platform/window.h"
#include "shell/shell.h"

namespace {

QLineEdit* AreaCodeEdit() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* edit = top->findChild<QLineEdit*>(QString("control%1").arg(kAreaCodeField))) {
      return edit;
    }
  }
  return nullptr;
}

// One key at a time, each event handled before the next key, as the main loop does. The key
// events carry their text, so letters beyond ASCII are typed as a keyboard layout types them.
void TypeIntoAreaCode(const QString& keys) {
  QLineEdit* edit = AreaCodeEdit();
  for (QChar key : keys) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(key));
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(key));
    QApplication::sendEvent(edit, &press);
    QApplication::sendEvent(edit, &release);
    WindowEvent event;
    while (PollEvent(event)) HandleEvent(event);
  }
}

struct AreaCodeOnQt : testing::Test {
  void SetUp() override {
    OpenMainWindow();
    SetEnabled(kExitButton, true);
    AreaCodeEdit()->setFocus();
    WindowEvent event;
    while (PollEvent(event)) HandleEvent(event);
  }
  void TearDown() override {
    CloseWindow(kMainWindow);
    WindowEvent event;
    while (PollEvent(event)) {
    }
  }
};

TEST_F(AreaCodeOnQt, DachIsReservedUntilTheDigit) {
  TypeIntoAreaCode("dach");
  EXPECT_EQ(GetText(kAreaCodeField), "DACH");
  EXPECT_EQ(GetTextColour(kAreaCodeField), kRed);
  EXPECT_FALSE(IsEnabled(kGoButton));
  EXPECT_FALSE(IsEnabled(kExitButton));

  TypeIntoAreaCode("2");
  EXPECT_EQ(GetText(kAreaCodeField), "DACH2");
  EXPECT_EQ(GetTextColour(kAreaCodeField), kBlack);
  EXPECT_TRUE(IsEnabled(kGoButton));
  EXPECT_TRUE(IsEnabled(kExitButton));
  EXPECT_EQ(CaretPosition(kAreaCodeField), 5);
}

TEST_F(AreaCodeOnQt, SharpSAndDotRemovedUmlautUpperCased) {
  TypeIntoAreaCode(QString::fromUtf8("ß.äbcdef"));
  EXPECT_EQ(GetText(kAreaCodeField), "ÄBCDE");
  EXPECT_EQ(CaretPosition(kAreaCodeField), 5);
}

// The window carries the tool's own icon, built into the program.
using MainWindowOnQt = AreaCodeOnQt;
TEST_F(MainWindowOnQt, ShowsTheToolsIcon) {
  QWidget* window = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == QString("window%1").arg(kMainWindow)) window = top;
  }
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->windowIcon().isNull());
  EXPECT_TRUE(window->windowIcon().availableSizes().contains(QSize(48, 48)));
}

}  // namespace

int main(int argc, char** argv) {
  // gtest_discover_tests runs this binary at build time, where CTest's environment is absent.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testing::InitGoogleTest(&argc, argv);
  InitWindowing(argc, argv);
  int result = RUN_ALL_TESTS();
  ShutdownWindowing();
  return result;
}
