// The contract tests' user on the Qt windows, through QTest's simulated input. Its own main()
// selects the offscreen platform before QApplication exists.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <cstdlib>

#include "platform/actor.h"

namespace {

QWidget* WidgetOf(int control) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* found = top->findChild<QWidget*>(QString("control%1").arg(control))) return found;
  }
  return nullptr;
}

QWidget* TextTarget(QWidget* widget) {
  if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->lineEdit();
  return widget;
}

void Activate(QWidget* widget) {
  QWidget* window = widget->window();
  window->activateWindow();
  QApplication::setActiveWindow(window);
  QCoreApplication::processEvents();
}

}  // namespace

const char* BackEndName() {
  return "qt";
}

void ActType(int control, std::string_view text) {
  ActFocus(control);
  QWidget* target = TextTarget(WidgetOf(control));
  QTest::keyClicks(target, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void ActClick(int control) {
  QWidget* widget = WidgetOf(control);
  QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(8, widget->height() / 2));
}

void ActFocus(int control) {
  QWidget* widget = TextTarget(WidgetOf(control));
  Activate(widget);
  widget->setFocus(Qt::MouseFocusReason);
  QCoreApplication::processEvents();
}

void ActChooseItem(int control, int index) {
  auto* combo = qobject_cast<QComboBox*>(WidgetOf(control));
  Activate(combo);
  // Arrow keys on the closed list choose the neighbouring item, as a user would.
  while (combo->currentIndex() < index) QTest::keyClick(combo, Qt::Key_Down);
  while (combo->currentIndex() > index) QTest::keyClick(combo, Qt::Key_Up);
}

void ActPressReturn(int control) {
  QWidget* target = TextTarget(WidgetOf(control));
  QTest::keyClick(target, Qt::Key_Return);
}

void ActRequestClose(int window) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == QString("window%1").arg(window)) top->close();
  }
}

std::vector<WindowEvent> TakeEvents() {
  std::vector<WindowEvent> events;
  WindowEvent event;
  while (PollEvent(event)) events.push_back(event);
  return events;
}

int main(int argc, char** argv) {
  // gtest_discover_tests runs this binary at build time, where CTest's environment is absent.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The user's locale writes numbers with a comma; the back end must not let that through.
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  testing::InitGoogleTest(&argc, argv);
  InitWindowing(argc, argv);
  int result = RUN_ALL_TESTS();
  ShutdownWindowing();
  return result;
}
