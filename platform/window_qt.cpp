// The window layer on Qt 6 Widgets. One table maps control numbers to widgets; every user
// signal becomes one event with the control's number in a queue that PollEvent and WaitEvent
// drain. Where Qt's own behaviour differs from the windows the tool describes (combo box
// insertion and completion, progress bar ranges, clearing an option button), the tool's
// behaviour is built here.
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QThread>
#include <QWidget>
#include <clocale>
#include <deque>
#include <limits>
#include <map>

#include "platform/window.h"

namespace {

struct QtControl {
  int window = 0;
  ControlSpec layout{};
  QWidget* widget = nullptr;
  ProgressState progress;
  Rgb colour;
};

// A top-level window that refuses to close and reports the request as an event instead.
class ToolWindow : public QWidget {
 public:
  explicit ToolWindow(int number) : number_(number) {}

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  int number_;
};

// Turns focus changes of the text fields that report them into events. It belongs to the field
// it watches and goes with it.
class FocusWatcher : public QObject {
 public:
  FocusWatcher(int window, int control, QObject* field)
      : QObject(field), window_(window), control_(control) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int window_, control_;
};

QApplication* application = nullptr;
int application_argc = 1;
char application_name[] = "osm2glidewarden";
char* application_argv[] = {application_name, nullptr};
std::map<int, QtControl> controls;
std::map<int, ToolWindow*> windows;
std::deque<WindowEvent> pending_events;

void Raise(EventKind kind, int window, int control) {
  pending_events.push_back({kind, window, control});
}

void ToolWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  Raise(EventKind::Close, number_, 0);
}

bool FocusWatcher::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
    Raise(EventKind::Control, window_, control_);
  }
  return QObject::eventFilter(watched, event);
}

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QtControl* Find(int number) {
  auto it = controls.find(number);
  return it == controls.end() ? nullptr : &it->second;
}

QLineEdit* LineEditOf(QtControl& c) {
  if (auto* edit = qobject_cast<QLineEdit*>(c.widget)) return edit;
  if (auto* combo = qobject_cast<QComboBox*>(c.widget)) return combo->lineEdit();
  return nullptr;
}

// Shows the range and position kept in the table. An empty range (maximum not above the
// minimum) is an empty, still bar, never Qt's busy animation; a position outside the range is
// shown clamped; 64-bit values are scaled into the bar's int range.
void ShowProgress(QtControl& c) {
  auto* bar = qobject_cast<QProgressBar*>(c.widget);
  if (bar == nullptr) return;
  const ProgressState& p = c.progress;
  if (p.maximum <= p.minimum) {
    bar->setRange(0, 1);
    bar->setValue(0);
    return;
  }
  const std::int64_t span = p.maximum - p.minimum;
  const std::int64_t divisor = span / std::numeric_limits<int>::max() + 1;
  const std::int64_t offset = std::clamp(p.position, p.minimum, p.maximum) - p.minimum;
  bar->setRange(0, static_cast<int>(span / divisor));
  bar->setValue(static_cast<int>(offset / divisor));
}

QWidget* CreateWidget(const ControlSpec& layout, int window, QWidget* parent) {
  const int number = layout.number;
  const QString text = ToQString(layout.text);
  auto raise = [window, number] { Raise(EventKind::Control, window, number); };
  switch (layout.kind) {
    case ControlKind::Label:
    case ControlKind::RightLabel: {
      auto* label = new QLabel(text, parent);
      label->setAlignment(
          (layout.kind == ControlKind::RightLabel ? Qt::AlignRight : Qt::AlignLeft) |
          Qt::AlignVCenter);
      return label;
    }
    case ControlKind::TextField: {
      auto* edit = new QLineEdit(text, parent);
      QObject::connect(edit, &QLineEdit::textEdited, edit, raise);
      if (layout.reports_focus) edit->installEventFilter(new FocusWatcher(window, number, edit));
      return edit;
    }
    case ControlKind::PushButton: {
      auto* button = new QPushButton(text, parent);
      QObject::connect(button, &QPushButton::clicked, button, raise);
      return button;
    }
    case ControlKind::OptionButton: {
      auto* option = new QRadioButton(text, parent);
      option->setChecked(layout.state == 1);
      QObject::connect(option, &QRadioButton::clicked, option, raise);
      return option;
    }
    case ControlKind::CheckBox: {
      auto* box = new QCheckBox(text, parent);
      box->setChecked(layout.state == 1);
      QObject::connect(box, &QCheckBox::clicked, box, raise);
      return box;
    }
    case ControlKind::ComboBox: {
      // Only a choice from the list and the user's own edits raise events; the typed text is
      // never added to the list and nothing completes it.
      auto* combo = new QComboBox(parent);
      combo->setEditable(true);
      combo->setInsertPolicy(QComboBox::NoInsert);
      combo->setCompleter(nullptr);
      combo->setEditText(text);
      QObject::connect(combo, &QComboBox::activated, combo, raise);
      QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, combo, raise);
      return combo;
    }
    case ControlKind::ProgressBar: {
      auto* bar = new QProgressBar(parent);
      bar->setTextVisible(false);
      return bar;
    }
  }
  return nullptr;
}

// The layout's sizes were made for one small font: set on each window, it is the same on every
// desktop, whatever font, size or scaling a platform theme chooses for other programs. At 10
// pixels every text fits its control with a few pixels to spare.
QFont ToolFont() {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(10);
  return font;
}

void CentreOnScreen(QWidget* window) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

// "Display text|pattern|..." as the tool writes dialog filters, in Qt's "Display (pattern)" form.
QString ToQtFilter(std::string_view filter) {
  const QStringList parts = ToQString(filter).split(u'|');
  QStringList qt_filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString display = parts[i];
    if (!display.contains(u'(')) display += " (" + parts[i + 1] + ")";
    qt_filters << display;
  }
  return qt_filters.join(";;");
}

}  // namespace

void InitWindowing(int& argc, char** argv) {
  if (application != nullptr) return;
  if (argc > 0 && argv != nullptr) {
    application = new QApplication(argc, argv);
  } else {
    application = new QApplication(application_argc, application_argv);
  }
  // The controls' text areas depend on the style's margins as much as on the font, so the style
  // is fixed as well rather than left to the platform theme.
  QApplication::setStyle(QStringLiteral("Fusion"));
  // QApplication switches LC_NUMERIC to the user's locale; the core reads and writes numbers
  // with "." whatever the locale says.
  std::setlocale(LC_NUMERIC, "C");
}

void ShutdownWindowing() {
  for (auto& [number, window] : windows) delete window;
  windows.clear();
  controls.clear();
  pending_events.clear();
  delete application;
  application = nullptr;
}

void OpenWindow(const WindowSpec& layout) {
  CloseWindow(layout.number);
  auto* window = new ToolWindow(layout.number);
  window->setObjectName(QString("window%1").arg(layout.number));
  // A title bar only: no system menu, no close, minimise or maximise box, fixed size.
  window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  window->setWindowTitle(ToQString(layout.title));
  // The tool's icon, built in as a resource (platform/CMakeLists.txt): a PNG, because Qt reads
  // SVG only with a plugin that is not installed.
  window->setWindowIcon(QIcon(":/icons/osm2glidewarden.png"));
  window->setFixedSize(layout.width, layout.height);
  window->setFont(ToolFont());
  for (const ControlSpec& cs : layout.controls) {
    QtControl c;
    c.window = layout.number;
    c.layout = cs;
    c.widget = CreateWidget(cs, layout.number, window);
    c.widget->setObjectName(QString("control%1").arg(cs.number));
    c.widget->setGeometry(cs.x, cs.y, cs.width, cs.height);
    c.widget->setEnabled(cs.enabled);
    controls[cs.number] = c;
    ShowProgress(controls[cs.number]);
  }
  windows[layout.number] = window;
  CentreOnScreen(window);
  window->show();
}

void CloseWindow(int window) {
  auto it = windows.find(window);
  if (it == windows.end()) return;
  for (auto c = controls.begin(); c != controls.end();) {
    c = c->second.window == window ? controls.erase(c) : std::next(c);
  }
  it->second->hide();
  delete it->second;
  windows.erase(it);
}

bool IsWindowOpen(int window) {
  auto it = windows.find(window);
  return it != windows.end() && it->second->isVisible();
}

void SetText(int control, std::string_view text) {
  QtControl* c = Find(control);
  if (c == nullptr) return;
  const QString value = ToQString(text);
  QSignalBlocker block(c->widget);
  if (auto* label = qobject_cast<QLabel*>(c->widget)) {
    label->setText(value);
  } else if (auto* edit = qobject_cast<QLineEdit*>(c->widget)) {
    edit->setText(value);
  } else if (auto* combo = qobject_cast<QComboBox*>(c->widget)) {
    combo->setEditText(value);
  } else if (auto* button = qobject_cast<QAbstractButton*>(c->widget)) {
    button->setText(value);
  }
  NoteShownText(control, text);
}

std::string GetText(int control) {
  QtControl* c = Find(control);
  if (c == nullptr) return {};
  QString value;
  if (auto* label = qobject_cast<QLabel*>(c->widget)) {
    value = label->text();
  } else if (auto* edit = qobject_cast<QLineEdit*>(c->widget)) {
    value = edit->text();
  } else if (auto* combo = qobject_cast<QComboBox*>(c->widget)) {
    value = combo->currentText();
  } else if (auto* button = qobject_cast<QAbstractButton*>(c->widget)) {
    value = button->text();
  }
  return value.toStdString();
}

void SetEnabled(int control, bool enabled) {
  if (QtControl* c = Find(control)) c->widget->setEnabled(enabled);
}

bool IsEnabled(int control) {
  QtControl* c = Find(control);
  return c != nullptr && c->widget->isEnabled();
}

void SetState(int control, int state) {
  QtControl* c = Find(control);
  if (c == nullptr) return;
  auto* button = qobject_cast<QAbstractButton*>(c->widget);
  if (button == nullptr) return;
  QSignalBlocker block(button);
  if (state == 1 || !button->autoExclusive()) {
    button->setChecked(state == 1);
    return;
  }
  // Qt refuses to uncheck the checked button of an exclusive group; only this one is cleared.
  button->setAutoExclusive(false);
  button->setChecked(false);
  button->setAutoExclusive(true);
}

int GetState(int control) {
  QtControl* c = Find(control);
  if (c == nullptr) return 0;
  auto* button = qobject_cast<QAbstractButton*>(c->widget);
  return button != nullptr && button->isChecked() ? 1 : 0;
}

void AddItem(int control, std::string_view item) {
  QtControl* c = Find(control);
  auto* combo = c ? qobject_cast<QComboBox*>(c->widget) : nullptr;
  if (combo == nullptr) return;
  QSignalBlocker block(combo);
  const QString edit_text = combo->currentText();
  combo->addItem(ToQString(item));
  combo->setEditText(edit_text);  // adding the first item would show it as the edit text
}

int ItemCount(int control) {
  QtControl* c = Find(control);
  auto* combo = c ? qobject_cast<QComboBox*>(c->widget) : nullptr;
  return combo ? static_cast<int>(combo->count()) : 0;
}

std::string ItemText(int control, int index) {
  QtControl* c = Find(control);
  auto* combo = c ? qobject_cast<QComboBox*>(c->widget) : nullptr;
  return combo ? combo->itemText(index).toStdString() : std::string();
}

void SetProgressPosition(int control, std::int64_t position) {
  if (QtControl* c = Find(control)) {
    c->progress.position = position;
    ShowProgress(*c);
  }
}

void SetProgressMaximum(int control, std::int64_t maximum) {
  if (QtControl* c = Find(control)) {
    c->progress.maximum = maximum;
    ShowProgress(*c);
  }
}

void SetProgressBounds(int control, std::int64_t minimum, std::int64_t maximum) {
  if (QtControl* c = Find(control)) {
    c->progress.minimum = minimum;
    c->progress.maximum = maximum;
    ShowProgress(*c);
  }
}

ProgressState GetProgress(int control) {
  QtControl* c = Find(control);
  return c ? c->progress : ProgressState{};
}

void SetTextColour(int control, Rgb colour) {
  QtControl* c = Find(control);
  if (c == nullptr) return;
  c->colour = colour;
  QPalette palette = c->widget->palette();
  palette.setColor(QPalette::Text, QColor(colour.red, colour.green, colour.blue));
  c->widget->setPalette(palette);
}

Rgb GetTextColour(int control) {
  QtControl* c = Find(control);
  return c ? c->colour : Rgb{};
}

void MoveCaretToEnd(int control) {
  QtControl* c = Find(control);
  QLineEdit* edit = c ? LineEditOf(*c) : nullptr;
  if (edit != nullptr) edit->end(false);
}

int CaretPosition(int control) {
  QtControl* c = Find(control);
  QLineEdit* edit = c ? LineEditOf(*c) : nullptr;
  if (edit == nullptr) return 0;
  // Qt counts UTF-16 units; callers count characters.
  return static_cast<int>(edit->text().left(edit->cursorPosition()).toUcs4().size());
}

Geometry ControlGeometry(int control) {
  QtControl* c = Find(control);
  if (c == nullptr) return {};
  const QRect r = c->widget->geometry();
  return {r.x(), r.y(), r.width(), r.height()};
}

ControlKind KindOfControl(int control) {
  QtControl* c = Find(control);
  return c ? c->layout.kind : ControlKind::Label;
}

std::string WindowTitle(int window) {
  auto it = windows.find(window);
  return it == windows.end() ? std::string() : it->second->windowTitle().toStdString();
}

Geometry WindowClientGeometry(int window) {
  auto it = windows.find(window);
  if (it == windows.end()) return {};
  const QRect r = it->second->geometry();
  return {r.x(), r.y(), r.width(), r.height()};
}

void KeepWindowsPainted() {
  if (application == nullptr || QThread::currentThread() != application->thread()) return;
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

bool PollEvent(WindowEvent& event) {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (pending_events.empty()) return false;
  event = pending_events.front();
  pending_events.pop_front();
  return true;
}

WindowEvent WaitEvent() {
  while (pending_events.empty()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  WindowEvent event = pending_events.front();
  pending_events.pop_front();
  return event;
}

MessageAnswer ShowMessage(std::string_view caption, std::string_view text, MessageButtons buttons) {
  NoteShownMessage(caption, text);
  QMessageBox box(
      QMessageBox::NoIcon, ToQString(caption), ToQString(text),
      buttons == MessageButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
      QApplication::activeWindow());
  const int answer = box.exec();
  if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
  return answer == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

std::string OpenFileDialog(std::string_view title, std::string_view default_name,
                           std::string_view filter) {
  // Qt's dialog leaves the working directory alone; every relative path depends on it.
  const QString path = QFileDialog::getOpenFileName(QApplication::activeWindow(), ToQString(title),
                                                    ToQString(default_name), ToQtFilter(filter));
  return path.isEmpty() ? std::string() : QDir::toNativeSeparators(path).toStdString();
}
