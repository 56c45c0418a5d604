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

#include "sentrel/ui/language.h"
#include "sentrel/ui/picture_button.h"
#include "sentrel/ui/picture_message.h"
#include "sentrel/ui/pictures.h"
#include "sentrel/ui/texts.h"

namespace sentrel::ui {
namespace {

constexpr const char* kCaption = "Korvel Alveron Updrift";

QColor background() { return QColor(BACKGROUND_RGB[0], BACKGROUND_RGB[1], BACKGROUND_RGB[2]); }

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
    emit downloadRequested();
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
  // 2. pictures 1..4
  image_title_->setPixmap(picture(picture_set_, engine::PIC_INSTRUCTIONS));
  cmd_conn_->set_picture(picture(picture_set_, engine::PIC_CONNECTION));
  btn_downdata_->set_picture(picture(picture_set_, engine::PIC_DOWNLOAD));
  conn_exit_->set_picture(picture(picture_set_, engine::PIC_EXIT));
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
  // The outer size stays 710 x 567; the client area is what the frame leaves of it.
  QSize margins = frameGeometry().size() - geometry().size();
  if (margins.width() < 0 || margins.height() < 0 || margins.width() > 100 ||
      margins.height() > 150)
    margins = QSize(0, 0);
  const QSize client = QSize(OUTER_WIDTH, OUTER_HEIGHT) - margins;
  if (minimumSize() != client || maximumSize() != client) setFixedSize(client);
  if (size() != client) resize(client);
}

void MainWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  apply_size_lock();
  if (!centred_) {
    centred_ = true;
    if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(s->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  // The frame's size is known only once the window manager has framed the window.
  QTimer::singleShot(0, this, [this] { apply_size_lock(); });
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
  if (!context_menu_->isEmpty()) context_menu_->exec(e->globalPos());
}

void MainWindow::closeEvent(QCloseEvent* e) {
  if (session_ending_) {
    e->accept();
    return;
  }
  if (asking_) {  // the question is already on screen
    e->ignore();
    return;
  }
  asking_ = true;
  // Yes ends the program the moment it is pressed, even when a message (an update that
  // ended meanwhile) waits behind the question: that message is never shown.
  PictureMessageHooks hooks;
  hooks.on_answer = [this](int answer) {
    if (answer != engine::ANSWER_NO) end_program();
  };
  const int answer = show_picture_message(picture_set_, engine::MSG_QUESTION,
                                          engine::PIC_EXIT_QUESTION, engine::PIC_YES, this, hooks);
  asking_ = false;
  if (answer == engine::ANSWER_NO && !ending_) {
    e->ignore();
    return;
  }
  e->accept();
  end_program();
}

void MainWindow::end_program() {
  if (ending_) return;
  ending_ = true;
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

void MainWindow::set_progress_visible(bool visible) { process_body_->setVisible(visible); }

void MainWindow::set_bar_visible(bool visible) { progbar_->setVisible(visible); }

void MainWindow::set_progress(int value, int max) {
  if (max < 1) max = 1;
  progbar_->setRange(0, max);
  progbar_->setValue(qBound(0, value, max));
  // The captions above overlap the bar's top row, so each caption change repaints that
  // row alone, and QProgressBar counts that as the new value drawn: a step narrower than
  // its own repaint threshold would never reach the screen. Every value is drawn whole.
  progbar_->update();
}

void MainWindow::set_caption(const std::string& text) {
  process_txt_->setText(QString::fromStdString(text));
}

void MainWindow::set_process_picture(int k) {
  if (k <= 0)
    image_process_->clear();
  else
    image_process_->setPixmap(picture(picture_set_, k));
}

void MainWindow::set_process_picture_visible(bool visible) { image_process_->setVisible(visible); }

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

void MainWindow::message_box(const std::string& text, engine::Icon icon) {
  if (ending_) return;
  const QMessageBox::Icon qi = icon == engine::Icon::Error         ? QMessageBox::Critical
                               : icon == engine::Icon::Information ? QMessageBox::Information
                                                                   : QMessageBox::NoIcon;
  QMessageBox box(qi, QString::fromLatin1(kCaption), QString::fromStdString(text),
                  QMessageBox::Ok, this);
  leave_room_for_title(box);
  box.exec();
}

bool MainWindow::confirm(const std::string& text) {
  return ask(QString::fromStdString(translated_question(language_, text)));
}

bool MainWindow::ask(const QString& question) {
  if (ending_) return false;
  QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kCaption), question,
                  QMessageBox::Ok | QMessageBox::Cancel, this);
  box.button(QMessageBox::Ok)->setText(ui_text(language_, Text::Ok));
  box.button(QMessageBox::Cancel)->setText(ui_text(language_, Text::Cancel));
  leave_room_for_title(box);
  return box.exec() == QMessageBox::Ok;
}

void MainWindow::show_information(const QString& text) {
  if (ending_) return;
  QMessageBox box(QMessageBox::Information, QString::fromLatin1(kCaption), text, QMessageBox::Ok,
                  this);
  box.button(QMessageBox::Ok)->setText(ui_text(language_, Text::Ok));
  leave_room_for_title(box);
  box.exec();
}

int MainWindow::picture_message(int type, int text_picture, int button_picture) {
  if (ending_) return engine::ANSWER_OK;
  PictureMessageHooks hooks;
  hooks.skip = [this] { return ending_; };
  return show_picture_message(picture_set_, type, text_picture, button_picture, this, hooks);
}

void MainWindow::set_download_enabled(bool enabled) { btn_downdata_->setEnabled(enabled); }

void MainWindow::set_link_state(int k) {
  link_state_ = k;
  if (k <= 0)
    image_link_state_->clear();
  else
    image_link_state_->setPixmap(picture(picture_set_, k));
}

namespace {
QString start_folder() {
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  return QDir(desktop).exists() ? desktop : QDir::homePath();
}
}  // namespace

std::string MainWindow::choose_open_file(const std::string& filter) {
  if (dropped_file_) {  // a file dropped on the window or named at start: chosen already
    std::string path = std::move(*dropped_file_);
    dropped_file_.reset();
    return path;
  }
  if (ending_) return {};
  if (open_file_dialog) return open_file_dialog(filter);
  const QString path =
      QFileDialog::getOpenFileName(this, QString(), start_folder(), qt_file_filter(filter));
  return QFile::encodeName(path).toStdString();
}

std::string MainWindow::choose_save_file(const std::string& filter) {
  if (ending_) return {};
  if (save_file_dialog) return save_file_dialog(filter);
  const QString path =
      QFileDialog::getSaveFileName(this, QString(), start_folder(), qt_file_filter(filter));
  return QFile::encodeName(path).toStdString();
}

void MainWindow::process_events() { QCoreApplication::processEvents(); }

void MainWindow::finished(engine::Outcome outcome) {
  if (on_finished) {
    const std::optional<engine::Outcome> end = on_finished(outcome);
    if (!end) return;  // the verify read runs; its end comes later
    outcome = *end;
  }
  // The link picture agrees with the button: a device that stopped answering (page 0 at
  // connect not read or not written, a refused header) is no longer shown as linked.
  const bool device_failed = outcome == engine::Outcome::NoReply ||
                             outcome == engine::Outcome::DeviceError ||
                             outcome == engine::Outcome::DeviceRefused ||
                             outcome == engine::Outcome::LinkLost;
  if (device_failed && link_state_ == engine::PIC_LINKED && !btn_downdata_->isEnabled())
    set_link_state(engine::PIC_UNLINKED);
  emit operationEnded(outcome);
  // A file named at start waits for the device: the connect chain has just ended.
  if (waiting_file_ && outcome == engine::Outcome::Completed && btn_downdata_->isEnabled()) {
    std::string path = std::move(*waiting_file_);
    waiting_file_.reset();
    QTimer::singleShot(0, this, [this, path] { update_with_file(path); });
  }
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
  const std::string file = QFile::encodeName(path).toStdString();
  QTimer::singleShot(0, this, [this, file] { update_with_file(file); });
}

void MainWindow::update_with_file(const std::string& path) {
  if (!btn_downdata_->isEnabled() || ending_) return;
  // The update runs as from btn_downdata, with the file dialog answered by path.
  dropped_file_ = path;
  emit downloadRequested();
  if (on_download) on_download();
  dropped_file_.reset();  // not asked for (another operation runs): forgotten
}

void MainWindow::open_when_linked(const std::string& path) {
  if (path.empty()) return;
  if (btn_downdata_->isEnabled()) {
    QTimer::singleShot(0, this, [this, path] { update_with_file(path); });
    return;
  }
  waiting_file_ = path;
}

}  // namespace sentrel::ui
