// Every text the two windows can show fits its control on the Qt back end: the windows carry
// their own font, and each caption, button, option and status text lies inside the style's
// content rectangle of its control, within its window, clear of every neighbour's text.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "import/road_passes.h"
#include "platform/window.h"
#include "shell/shell.h"

namespace {

// Texts the program writes into a control after building it, beside its initial text.
const std::map<int, std::vector<std::string>> kLaterTexts = {
    {kSizeCaption, {"Filesize (MB) :", "Filesize (KB) :"}},
    {kLoadedCaption, {"Data loaded (MB) :", "Data loaded (KB) :"}},
    {kExitButton, {"Exit", "Cancel"}},
    {kStatusLine,
     {"Download data ...", "Convert data ...", "Filter data ...", "Import data ...",
      "Operation aborted", "Import Radar devices ...", "Create Zipfile ...", "Upload started",
      "Upload successful", "Import successful"}},
    // The largest counts the import tables can hold, and sizes of seven digits (9 GB in
    // megabytes, a 9 GB archive in kilobytes).
    {kNodesValue, {FormatCount(400'000'001)}},
    {kEndpointsValue, {FormatCount(50'000'001)}},
    {kInfoPointsValue, {FormatCount(50'000'001)}},
    {kSizeValue, {"9999999"}},
    {kLoadedValue, {"9999999"}},
};

QWidget* WindowWidget(int window) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == QString("window%1").arg(window)) return top;
  }
  return nullptr;
}

QWidget* ControlWidget(int control) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* found = top->findChild<QWidget*>(QString("control%1").arg(control))) return found;
  }
  return nullptr;
}

// Where the control draws its text, and how it aligns it there, in the control's coordinates.
struct TextArea {
  QRect content;
  Qt::Alignment alignment;
};

TextArea TextAreaOf(QWidget* widget, const QString& text) {
  QStyle* style = widget->style();
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    return {label->contentsRect(), label->alignment()};
  }
  QStyleOptionButton option;
  option.initFrom(widget);
  option.text = text;
  if (qobject_cast<QPushButton*>(widget) != nullptr) {
    return {style->subElementRect(QStyle::SE_PushButtonContents, &option, widget), Qt::AlignCenter};
  }
  const auto element = qobject_cast<QRadioButton*>(widget) != nullptr
                           ? QStyle::SE_RadioButtonContents
                           : QStyle::SE_CheckBoxContents;
  return {style->subElementRect(element, &option, widget), Qt::AlignLeft | Qt::AlignVCenter};
}

bool ShowsFixedText(QWidget* widget) {
  return qobject_cast<QLabel*>(widget) != nullptr ||
         qobject_cast<QAbstractButton*>(widget) != nullptr;
}

// A text of a control, placed as the control draws it, in its window's coordinates.
struct PlacedText {
  int control;
  std::string text;
  QRect drawn;    // where the text's pixels go
  QRect allowed;  // the content rectangle, clipped to the window
};

std::vector<std::string> TextsOf(const ControlSpec& layout) {
  std::vector<std::string> texts;
  if (!layout.text.empty()) texts.emplace_back(layout.text);
  if (auto later = kLaterTexts.find(layout.number); later != kLaterTexts.end()) {
    for (const std::string& text : later->second) {
      if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
    }
  }
  return texts;
}

std::vector<PlacedText> PlaceTexts(const WindowSpec& window_form) {
  const QRect window = WindowWidget(window_form.number)->rect();
  std::vector<PlacedText> placed;
  for (const ControlSpec& layout : window_form.controls) {
    QWidget* widget = ControlWidget(layout.number);
    if (!ShowsFixedText(widget)) {
      // Text fields and the combo box show what the user typed: all of their area is theirs.
      if (layout.kind != ControlKind::ProgressBar) {
        placed.push_back({layout.number, "", widget->geometry(), widget->geometry()});
      }
      continue;
    }
    for (const std::string& text : TextsOf(layout)) {
      const QString shown = QString::fromStdString(text);
      const TextArea area = TextAreaOf(widget, shown);
      const QRect drawn = QFontMetrics(widget->font())
                              .boundingRect(area.content, static_cast<int>(area.alignment), shown);
      placed.push_back({layout.number, text, drawn.translated(widget->pos()),
                        area.content.translated(widget->pos()) & window});
    }
  }
  return placed;
}

std::string Describe(const QRect& r) {
  return "x " + std::to_string(r.x()) + ".." + std::to_string(r.right()) + ", y " +
         std::to_string(r.y()) + ".." + std::to_string(r.bottom());
}

struct WindowTexts : testing::Test {
  void SetUp() override {
    OpenMainWindow();
    OpenFtpTestWindow();
  }
  void TearDown() override {
    CloseWindow(kFtpTestWindow);
    CloseWindow(kMainWindow);
  }
};

TEST_F(WindowTexts, EveryControlUsesTheToolsOwnFont) {
  for (const WindowSpec* window_form : {&kMainWindowSpec, &kFtpTestWindowSpec}) {
    for (const ControlSpec& layout : window_form->controls) {
      const QFontInfo font(ControlWidget(layout.number)->font());
      EXPECT_EQ(font.family().toStdString(), "DejaVu Sans") << layout.number;
      EXPECT_EQ(font.pixelSize(), 10) << layout.number;
    }
  }
}

TEST_F(WindowTexts, EachTextFitsItsControlAndStaysClearOfItsNeighbours) {
  for (const WindowSpec* window_form : {&kMainWindowSpec, &kFtpTestWindowSpec}) {
    const std::vector<PlacedText> placed = PlaceTexts(*window_form);
    for (const PlacedText& one : placed) {
      if (one.text.empty()) continue;
      SCOPED_TRACE("control " + std::to_string(one.control) + " \"" + one.text + "\"");
      EXPECT_TRUE(one.allowed.contains(one.drawn))
          << "drawn at " << Describe(one.drawn) << ", room " << Describe(one.allowed);
      for (const PlacedText& other : placed) {
        if (other.control == one.control) continue;
        EXPECT_FALSE(one.drawn.intersects(other.drawn))
            << "reaches into control " << other.control << " \"" << other.text << "\" at "
            << Describe(other.drawn);
      }
    }
  }
}

}  // namespace
