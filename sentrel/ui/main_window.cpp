#include "sentrel/ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSessionManager>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <memory>

#include "sentrel/ui/language.h"
#include "sentrel/ui/picture_button.h"
#include "sentrel/ui/picture_message.h"
#include "sentrel/ui/pictures.h"
#include "sentrel/ui/texts.h"

namespace sentrel::ui {
namespace {

constexpr const char* kCaption = "Korvel Alveron Updrift";

QColor background() { return QColor(BACKGROUND_RGB[0], BACKGROUND_RGB[1], BACKGROUND_RGB[2]); }

void leave_room_for_title(QMessageBox& box);

}  // namespace

QString pick_font_family(const QStringList& families) {
  const QStringList installed = QFontDatabase::families();
  for (const QString& f : families)
    if (installed.contains(f, Qt::CaseInsensitive)) return f;
  return families.isEmpty() ? QString() : families.first();
}

void configure_application() {
  // No display name: Qt would append it to every window title, and each title is the
  // program's own ("Korvel Alveron Updrift", "KorvelUpdrift", the dialogs' own).
  QCoreApplication::setApplicationName(QStringLiteral("sentrel"));
  QGuiApplication::setDesktopFileName(QStringLiteral("sentrel"));
}

QString qt_file_filter(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
  // "GPS FILE(*.mdb)": the name already shows its patterns; Qt adds the real list.
  static const QRegularExpression shown_patterns(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      const QString t = p.trimmed();
      // Linux file names are case-sensitive; offer both spellings of the extension.
      for (const QString& v : {t, t.toLower(), t.toUpper()})
        if (!patterns.contains(v)) patterns << v;
    }
    QString name = parts[i];
    name.remove(shown_patterns);
    name = name.trimmed();
    if (name.isEmpty()) name = patterns.join(QLatin1Char(' '));
    out << QStringLiteral("%1 (%2)").arg(name, patterns.join(QLatin1Char(' ')));
  }
  return out.join(QStringLiteral(";;"));
}

MainWindow::MainWindow() : MainWindow(Options{}) {}

MainWindow::MainWindow(Options options) : QWidget(nullptr), options_(std::move(options)) {
  on_exit_confirmed = [] { QCoreApplication::quit(); };
  build();
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(app, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { end_session(); });
}

MainWindow::~MainWindow() = default;

QString MainWindow::web_address() { return QStringLiteral("https://www.example.com/alveron"); }

void MainWindow::build() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromLatin1(kCaption));
  setWindowIcon(satellite_icon());
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, background());
  pal.setColor(QPalette::Button, background());
  setPalette(pal);
  setAutoFillBackground(true);
  setAcceptDrops(true);

  // The progress panel and what it holds. It paints no background of its own (the window's
  // colour shows through), so raised above the link picture it covers only the bar's row.
  process_body_ = new QWidget(this);
  process_body_->setObjectName(QStringLiteral("process_body"));
  process_body_->setGeometry(8, 440, 673, 49);
  process_body_->hide();

  progbar_ = new QProgressBar(process_body_);
  progbar_->setObjectName(QStringLiteral("progbar"));
  progbar_->setGeometry(8, 24, 649, 25);
  progbar_->setRange(0, 100);
  progbar_->setValue(0);
  progbar_->setTextVisible(false);
  progbar_->setFocusPolicy(Qt::NoFocus);
  QPalette bar = progbar_->palette();
  bar.setColor(QPalette::Highlight, QColor(0x2b, 0x57, 0x86));
  bar.setColor(QPalette::Base, background().lighter(112));
  progbar_->setPalette(bar);

  image_process_ = picture_label(process_body_, "Image_process", QRect(160, 0, 241, 25));

  process_txt_ = new QLabel(process_body_);
  process_txt_->setObjectName(QStringLiteral("process_txt"));
  process_txt_->setGeometry(352, 0, 281, 25);
  process_txt_->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  QFont caption(pick_font_family({QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei"),
                                  QStringLiteral("Noto Sans CJK SC")}));
  caption.setPointSizeF(10.5);
  process_txt_->setFont(caption);

  // The three buttons.
  btn_downdata_ = picture_button(this, "btn_downdata", QRect(264, 408, 169, 25));
  btn_downdata_->setEnabled(false);
  cmd_conn_ = picture_button(this, "cmd_conn", QRect(8, 408, 169, 25));
  conn_exit_ = picture_button(this, "conn_exit", QRect(496, 408, 169, 25));
  setTabOrder(conn_exit_, cmd_conn_);
  setTabOrder(cmd_conn_, btn_downdata_);
  connect(cmd_conn_, &QAbstractButton::clicked, this, [this] { connect_operation(); });
  connect(btn_downdata_, &QAbstractButton::clicked, this, [this] {
    if (on_download) on_download();
  });
  connect(conn_exit_, &QAbstractButton::clicked, this, [this] { close(); });

  label3_ = new QLabel(web_address(), this);
  label3_->setObjectName(QStringLiteral("Label3"));
  label3_->setGeometry(8, 488, 305, 153);
  label3_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  QFont address(pick_font_family(
      {QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")}));
  address.setPointSizeF(10.5);
  address.setBold(true);
  label3_->setFont(address);
  QPalette blue = label3_->palette();
  blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
  label3_->setPalette(blue);

  image_title_ = picture_label(this, "image_title", QRect(8, 0, 665, 400));
  image_link_state_ = picture_label(this, "image_link_state", QRect(328, 488, 361, 153));
  // The bar's lower border lies on the link picture's first row: the bar is drawn over it.
  process_body_->raise();

  context_menu_ = new QMenu(this);
  context_menu_->setObjectName(QStringLiteral("context_menu"));

  conn_exit_->setFocus();
  apply_size_lock();
}

void MainWindow::load() {
  // 1. language
  const std::shared_ptr<QSettings> store = settings();
  const QString dir =
      options_.app_dir.isEmpty() ? QCoreApplication::applicationDirPath() : options_.app_dir;
  language_ = select_language(dir, *store);
  picture_set_ = picture_set_for_language(language_);
  // Qt's own words (file dialogs, standard buttons, key names) in the same language.
  toolkit_translation_ = install_toolkit_translation(language_, QCoreApplication::applicationDirPath());
  // 2. pictures 1..4
  image_title_->setPixmap(picture(picture_set_, PIC_INSTRUCTIONS));
  cmd_conn_->set_picture(picture(picture_set_, PIC_CONNECTION));
  btn_downdata_->set_picture(picture(picture_set_, PIC_DOWNLOAD));
  conn_exit_->set_picture(picture(picture_set_, PIC_EXIT));
  image_process_->setPixmap(picture(picture_set_, PIC_WRITING));
  emit languageChosen();
  // 3. connect at once
  connect_operation();
}

std::shared_ptr<QSettings> MainWindow::settings() {
  if (!options_.settings) options_.settings.reset(open_user_settings());
  return options_.settings;
}

void MainWindow::connect_operation() {
  emit connectRequested();
  if (on_connect) on_connect();
}

void MainWindow::apply_size_lock() {
  // The outer size stays 710 x 567; the client area is what the frame leaves of it. The
  // frame is asked of the window system each time: the widget's own idea of it is renewed
  // only when the window moves or is resized, and a window manager may announce its frame
  // after both.
  QSize margins = frameGeometry().size() - geometry().size();
  if (const QWindow* window = windowHandle()) {
    const QMargins m = window->frameMargins();
    margins = QSize(m.left() + m.right(), m.top() + m.bottom());
  }
  if (margins.width() < 0 || margins.height() < 0 || margins.width() > 100 ||
      margins.height() > 150)
    margins = QSize(0, 0);
  const QSize client = QSize(OUTER_WIDTH, OUTER_HEIGHT) - margins;
  if (minimumSize() != client || maximumSize() != client) setFixedSize(client);
  if (size() != client) resize(client);
}

QPoint MainWindow::placement(const QRect& available, const QSize& frame_size) {
  QRect frame(QPoint(0, 0), frame_size);
  frame.moveCenter(available.center());
  return {std::max(frame.left(), available.left()), std::max(frame.top(), available.top())};
}

void MainWindow::keep_title_on_screen() {
  // A title bar above the screen cannot be grabbed: the window could never be moved.
  QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (s == nullptr || !isVisible() || (windowState() & Qt::WindowMinimized)) return;
  const QRect available = s->availableGeometry();
  const QRect frame = windowHandle() != nullptr ? windowHandle()->frameGeometry() : frameGeometry();
  if (frame.top() < available.top()) move(frame.left(), available.top());
}

void MainWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  apply_size_lock();
  if (!centred_) {
    centred_ = true;
    if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
      move(placement(s->availableGeometry(), frameGeometry().size()));
  }
  // The frame's size is known only once the window manager has framed the window.
  QTimer::singleShot(0, this, [this] {
    apply_size_lock();
    keep_title_on_screen();
  });
}

bool MainWindow::nativeEvent(const QByteArray& type, void* message, qintptr* result) {
  // On X11 the window manager announces the frame it has put around the window as a
  // property of the window (_NET_FRAME_EXTENTS), at a moment of its own choosing, often
  // after the window was shown and activated. The size lock and the title bar's place
  // are looked at again after every change of the window's properties, once the toolkit
  // has taken the change in.
  if (type == "xcb_generic_event_t" && message != nullptr) {
    constexpr unsigned char kPropertyNotify = 28;  // XCB_PROPERTY_NOTIFY
    const auto response_type = *static_cast<const unsigned char*>(message);  // the event's first byte
    if ((response_type & 0x7f) == kPropertyNotify) {
      QTimer::singleShot(0, this, [this] {
        if (windowState() & Qt::WindowMinimized) return;
        apply_size_lock();
        keep_title_on_screen();
      });
    }
  }
  return QWidget::nativeEvent(type, message, result);
}

void MainWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::WindowStateChange) {
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
      setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    }
    if (!(windowState() & Qt::WindowMinimized)) apply_size_lock();
  } else if (e->type() == QEvent::ActivationChange && isActiveWindow()) {
    // By now the window manager has framed the window; its frame's size is known.
    apply_size_lock();
  }
}

void MainWindow::contextMenuEvent(QContextMenuEvent* e) {
  // Opened without waiting: the handler returns at once, the menu answers from the loop.
  if (!context_menu_->isEmpty()) context_menu_->popup(e->globalPos());
}

void MainWindow::closeEvent(QCloseEvent* e) {
  if (session_ending_ || ending_) {
    e->accept();
    return;
  }
  e->ignore();
  if (asking_) return;  // the question is already on screen
  asking_ = true;
  // The question waits for a box already open, like every box. Yes ends the program the
  // moment it is pressed, even when a message (an update that ended meanwhile) waits
  // behind the question: that message is never shown. While an update or an erase runs,
  // the question says what stopping it leaves on the device (a plain box: the pictures
  // have no words for it); No, Escape and Enter keep it running.
  auto plain = std::make_shared<bool>(false);
  show_box(
      [this, plain]() -> QDialog* {
        if (!operation_at_risk || !operation_at_risk())
          return new PictureMessageBox(picture_set_, MSG_QUESTION, PIC_EXIT_QUESTION, PIC_YES, this);
        *plain = true;
        auto* box = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(kCaption),
                                    ui_text(language_, Text::ExitDuringOperation),
                                    QMessageBox::Yes | QMessageBox::No, this);
        box->setObjectName(QStringLiteral("exit_during_operation"));
        box->button(QMessageBox::Yes)->setText(ui_text(language_, Text::Yes));
        box->button(QMessageBox::No)->setText(ui_text(language_, Text::No));
        box->setDefaultButton(QMessageBox::No);
        box->setEscapeButton(QMessageBox::No);
        leave_room_for_title(*box);
        return box;
      },
      [this, plain](int answer) {
        asking_ = false;
        const bool yes = *plain ? answer == QMessageBox::Yes : answer != ANSWER_NO;
        if (yes) end_program();
      });
}

void MainWindow::end_program() {
  if (ending_) return;
  ending_ = true;
  boxes_.clear();
  hide();
  if (on_exit_confirmed) on_exit_confirmed();
}

void MainWindow::end_session() {
  if (session_ending_) return;
  session_ending_ = true;
  close();
  end_program();
}

// engine::Display

void MainWindow::progress(const engine::Progress& p) {
  process_body_->setVisible(true);
  progbar_->setVisible(p.step != engine::Step::Convert);
  if (p.step != engine::Step::Convert) {
    const int max = std::max(p.total, 1);
    progbar_->setRange(0, max);
    progbar_->setValue(qBound(0, p.bar, max));
  }
  if (!p.caption.empty()) process_txt_->setText(QString::fromStdString(p.caption));
  // The "Writing data..." picture (set with the language) belongs to the write step.
  image_process_->setVisible(p.step == engine::Step::Write);
  // The captions above overlap the bar's top row, so each caption change repaints that
  // row alone, and QProgressBar counts that as the new value drawn: a step narrower than
  // its own repaint threshold would never reach the screen. Every value is drawn whole.
  progbar_->update();
}

void MainWindow::progress_ended() {
  process_body_->setVisible(false);
  progbar_->setVisible(true);
}

namespace {
// A plain box is as wide as its text needs, which for a short text leaves too little
// room for the title: a window manager then cuts it ("Korv… drift"). The box gets the
// width of the title in the title bar's font, with room for the frame's buttons.
void leave_room_for_title(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  QFont title_font = QApplication::font("QWorkspaceTitleBar");
  title_font.setBold(true);
  const int title = QFontMetrics(title_font).horizontalAdvance(box.windowTitle());
  const int width = title * 3 / 2 + 140;
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                grid->rowCount(), 0, 1, grid->columnCount());
}
}  // namespace

int MainWindow::plain_box_min_width() {
  QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kCaption), QStringLiteral("x"),
                  QMessageBox::Ok);
  leave_room_for_title(box);
  return box.sizeHint().width();
}

void MainWindow::show_box(std::function<QDialog*()> make, std::function<void(int)> done) {
  boxes_.push_back({std::move(make), std::move(done)});
  if (!box_open_) open_next_box();
}

void MainWindow::open_next_box() {
  if (boxes_.empty() || ending_) return;
  Box box = std::move(boxes_.front());
  boxes_.pop_front();
  QDialog* dialog = box.make();
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  box_open_ = true;
  connect(dialog, &QDialog::finished, this, [this, dialog, done = std::move(box.done)](int result) {
    box_open_ = false;
    int answer = result;
    if (auto* picture_box = qobject_cast<PictureMessageBox*>(dialog)) answer = picture_box->answer();
    if (done) done(answer);
    // The next box opens once this one's handler has run.
    QTimer::singleShot(0, this, [this] {
      if (!box_open_) open_next_box();
      if (boxes_pending() == 0 && !waiting_dialogs_.empty()) {
        auto dialog = std::move(waiting_dialogs_.front());
        waiting_dialogs_.pop_front();
        dialog();
      }
      start_waiting_file();
    });
  });
  dialog->open();
}

namespace {

int picture_of(engine::MessageId id) {
  switch (id) {
    case engine::MessageId::ConnectionOk: return PIC_CONNECTION_OK;
    case engine::MessageId::NotConnected: return PIC_NOT_CONNECTED;
    case engine::MessageId::DownloadFinished: return PIC_DOWNLOAD_FINISHED;
    default: return 0;
  }
}

}  // namespace

void MainWindow::message(const engine::Message& m) {
  if (ending_) return;
  const bool error = engine::severity_of(m.id) == engine::Severity::Error;
  if (engine::is_picture_message(m.id)) {
    const int set = picture_set_;
    show_box(
        [this, set, error, id = m.id] {
          return new PictureMessageBox(set, error ? MSG_ERROR : MSG_INFORMATION, picture_of(id),
                                       PIC_YES, this);
        },
        {});
    return;
  }
  const QString text = message_text(language_, m);
  show_box(
      [this, text, error] {
        auto* box = new QMessageBox(error ? QMessageBox::Critical : QMessageBox::Information,
                                    QString::fromLatin1(kCaption), text, QMessageBox::Ok, this);
        // Texts carry file names, which may look like markup; a second line stays a line.
        box->setTextFormat(Qt::PlainText);
        leave_room_for_title(*box);
        return box;
      },
      {});
}

void MainWindow::ask(engine::Question question, std::function<void(bool)> answer) {
  const Text text = question == engine::Question::EraseUser   ? Text::EraseUserQuestion
                    : question == engine::Question::EraseBase ? Text::EraseBaseQuestion
                                                              : Text::EraseAllQuestion;
  ask(ui_text(language_, text), std::move(answer));
}

void MainWindow::ask(const QString& question, std::function<void(bool)> answer) {
  if (ending_) return;
  show_box(
      [this, question] {
        auto* box = new QMessageBox(QMessageBox::NoIcon, QString::fromLatin1(kCaption), question,
                                    QMessageBox::Ok | QMessageBox::Cancel, this);
        box->button(QMessageBox::Ok)->setText(ui_text(language_, Text::Ok));
        box->button(QMessageBox::Cancel)->setText(ui_text(language_, Text::Cancel));
        // Enter must not erase: Cancel is the default, as it is the Escape button.
        box->setDefaultButton(QMessageBox::Cancel);
        box->setEscapeButton(QMessageBox::Cancel);
        leave_room_for_title(*box);
        return box;
      },
      [answer = std::move(answer)](int result) { answer(result == QMessageBox::Ok); });
}

void MainWindow::show_information(const QString& text) {
  if (ending_) return;
  show_box(
      [this, text] {
        auto* box = new QMessageBox(QMessageBox::Information, QString::fromLatin1(kCaption), text,
                                    QMessageBox::Ok, this);
        box->setTextFormat(Qt::PlainText);
        box->button(QMessageBox::Ok)->setText(ui_text(language_, Text::Ok));
        leave_room_for_title(*box);
        return box;
      },
      {});
}

void MainWindow::link_state(engine::LinkState state) {
  link_state_ = state;
  image_link_state_->setPixmap(
      picture(picture_set_, state == engine::LinkState::Unlinked ? PIC_UNLINKED : PIC_LINKED));
  btn_downdata_->setEnabled(state == engine::LinkState::Ready);
}

namespace {
// A dialog's path as the engine takes it: the name's own bytes on Linux, UTF-8 on Windows
// (where the ANSI code page cannot hold every name, "Données.mdb" included).
std::string engine_path(const QString& path) {
#ifdef Q_OS_WIN
  return path.toUtf8().toStdString();
#else
  return QFile::encodeName(path).toStdString();
#endif
}

QString start_folder() {
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  return QDir(desktop).exists() ? desktop : QDir::homePath();
}
}  // namespace

void MainWindow::choose_file(engine::FileRole role, std::function<void(std::string)> chosen) {
  const std::string filter = engine::file_filter(role);
  const bool save = role == engine::FileRole::Save;
  if (!save && dropped_file_) {  // a file dropped on the window or named at start: chosen already
    std::string path = std::move(*dropped_file_);
    dropped_file_.reset();
    QTimer::singleShot(0, this, [chosen = std::move(chosen), path] { chosen(path); });
    return;
  }
  if (ending_) {
    QTimer::singleShot(0, this, [chosen = std::move(chosen)] { chosen({}); });
    return;
  }
  if (boxes_pending() > 0) {
    // A message comes first (why the last name was refused): the dialog opens once it
    // has been answered, never beside it.
    waiting_dialogs_.push_back([this, role, chosen = std::move(chosen)]() mutable {
      choose_file(role, std::move(chosen));
    });
    return;
  }
  const auto& replacement = save ? save_file_dialog : open_file_dialog;
  if (replacement) {
    // Answered from the event loop, as a dialog would be.
    QTimer::singleShot(0, this, [chosen = std::move(chosen), path = replacement(filter)] { chosen(path); });
    return;
  }
  auto* dialog = new QFileDialog(this, QString(), start_folder(), qt_file_filter(filter));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // Qt's own dialog, whose words follow the window's language (a desktop's dialog would
  // speak the desktop's).
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  auto answered = std::make_shared<bool>(false);
  connect(dialog, &QFileDialog::finished, this, [dialog, answered, chosen = std::move(chosen)](int result) {
    if (*answered) return;
    *answered = true;
    const QStringList files = dialog->selectedFiles();
    chosen(result == QDialog::Accepted && !files.isEmpty() ? engine_path(files.first()) : std::string());
  });
  dialog->open();
}

void MainWindow::operation_started(engine::Task) {
  running_ = true;
  emit busyChanged(true);
}

void MainWindow::operation_ended(const engine::Result& result) {
  // The link picture and the button as the operation left the link.
  link_state(result.link);
  running_ = false;
  emit busyChanged(false);
  if (on_result) on_result(result);
  emit operationEnded(result.outcome);
  // A file named at start waits for the device: the connect chain has just ended.
  if (result.outcome == engine::Outcome::Completed) start_waiting_file();
}

// The file named at start goes as a click on Download data would: once the device is
// linked and its boxes ("Connection OK") have been answered.
void MainWindow::start_waiting_file() {
  if (!waiting_file_ || !btn_downdata_->isEnabled()) return;
  if (boxes_pending() > 0) return;  // open_next_box() comes back here when they are
  std::string path = std::move(*waiting_file_);
  waiting_file_.reset();
  QTimer::singleShot(0, this, [this, path] { update_with_file(path); });
}

// ---- a database file dropped on the window or named at start ------------------------------

namespace {
// The one local file a drag carries, or "" (several files, a folder, a remote address).
QString dragged_file(const QMimeData* mime) {
  if (mime == nullptr || !mime->hasUrls()) return {};
  const QList<QUrl> urls = mime->urls();
  if (urls.size() != 1 || !urls.front().isLocalFile()) return {};
  const QString path = urls.front().toLocalFile();
  return QFileInfo(path).isDir() ? QString() : path;
}
}  // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
  // Taken only when Download data could be clicked.
  if (btn_downdata_->isEnabled() && !dragged_file(e->mimeData()).isEmpty())
    e->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* e) {
  const QString path = dragged_file(e->mimeData());
  if (path.isEmpty() || !btn_downdata_->isEnabled()) return;
  e->acceptProposedAction();
  // Started from the event loop: the drag's own handling ends first.
  const std::string file = engine_path(path);
  QTimer::singleShot(0, this, [this, file] { update_with_file(file); });
}

void MainWindow::update_with_file(const std::string& path) {
  if (!btn_downdata_->isEnabled() || ending_) return;
  // The update runs as from btn_downdata, with the file dialog answered by path.
  dropped_file_ = path;
  if (on_download) on_download();
  if (!dropped_file_) return;
  dropped_file_.reset();  // not asked for (another operation runs): forgotten
}

void MainWindow::open_when_linked(const std::string& path) {
  if (path.empty()) return;
  waiting_file_ = path;
  start_waiting_file();
}

}  // namespace sentrel::ui
