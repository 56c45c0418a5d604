// The messages of the plain boxes in the five languages: each text the program makes (by the
// functions that make them, so that a changed English text is noticed) is given in every
// language; the program's fixed English texts stay letter for letter.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <fstream>
#include <string>
#include <vector>

#include "sentrel/engine/display.h"
#include "sentrel/engine/engine.h"
#include "sentrel/engine/struct_page.h"
#include "sentrel/engine/operations.h"
#include "sentrel/link/port_access.h"
#include "sentrel/ui/language.h"
#include "sentrel/ui/texts.h"

using namespace sentrel;
using engine::Message;
using engine::MessageId;

class TextsTest : public QObject {
  Q_OBJECT
 private slots:
  void program_messages_in_every_language();
  void fixed_texts_stay_letter_for_letter();
};

namespace {

// The messages the program makes of real files, ports and counts.
std::vector<Message> program_messages(const QTemporaryDir& dir) {
  std::vector<Message> out;
  const auto file = [&](const char* name, const std::string& content) {
    const std::string path = dir.filePath(QString::fromLatin1(name)).toStdString();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  };
  const std::string good = "0123456789ABCDEF\r\n";
  // Every finding of the record check: the second line of "file format error!".
  for (const std::string& content :
       {good + "0123456789ABCDEF\n", good + "0123456789ABCDEF\r", good + "0123456789abcdef\r\n",
        good + "0123 56789ABCDEF\r\n", good + "0123\x01" "56789ABCDEF\r\n", good + "0123\r\n",
        good + "0123456789ABCDEF0\r\n", good + "\r\n\r\n", std::string()}) {
    // A file let through would show as the fixed "userdata is null!", which no language changes.
    const engine::Error refusal = engine::base_file_refusal(file("bad.mdb", content));
    out.push_back(refusal ? engine::message_of(refusal) : Message{MessageId::NoData});
  }
  const std::string pipe = dir.filePath(QStringLiteral("pipe.mdb")).toStdString();
#ifndef _WIN32
  ::mkfifo(pipe.c_str(), 0600);
  out.push_back(engine::base_file_refusal(pipe) ? engine::message_of(engine::base_file_refusal(pipe))
                                                 : Message{MessageId::NoData});
#endif
  const auto refused = [](const engine::Error& refusal) {
    // A file let through would show as the fixed "userdata is null!", which no language changes.
    return refusal ? engine::message_of(refusal) : Message{MessageId::NoData};
  };
  out.push_back(refused(engine::base_file_refusal(dir.filePath(QStringLiteral("gone.mdb")).toStdString())));
  out.push_back(refused(engine::base_file_refusal(dir.path().toStdString())));
  std::string many;
  for (int i = 0; i <= engine::USER_RECORD_LIMIT; ++i) many += good;
  out.push_back(refused(engine::user_file_refusal(file("many.txt", many))));
  // Every fault of a voice file: a header of "WAVEDATA", a count, then (voice, size) records.
  const auto voice = [](int count, const std::vector<std::pair<int, int>>& clips, const std::string& tail) {
    std::string text = "WAVEDATA";
    text += static_cast<char>(count & 0xFF);
    text += static_cast<char>((count >> 8) & 0xFF);
    for (const auto& [number, size] : clips) {
      text += static_cast<char>(number & 0xFF);
      text += static_cast<char>((number >> 8) & 0xFF);
      for (int k = 0; k < 4; ++k) text += static_cast<char>((static_cast<unsigned>(size) >> (8 * k)) & 0xFF);
    }
    return text + tail;
  };
  for (const std::string& content :
       {std::string(), std::string("RIFFxxxxxx"), std::string("WAVEDATA"), voice(5000, {}, {}),
        voice(2, {{1, 1024}}, {}), voice(1, {{999, 1024}}, {}), voice(1, {{1, -5}}, {}),
        voice(1, {{1, 1024 * 3000}}, {}), voice(1, {{1, 2048}}, std::string(1024, 'A')),
        voice(1, {{1, 1024}}, std::string(1023, 'A') + "$")}) {
    out.push_back(refused(engine::voice_file_refusal(file("voice.WBN", content))));
  }
  out.push_back({MessageId::ReadError, {}, 2005});
  // A read reply: "$OK*$", the page's 1024 characters, "*".
  for (const std::string& reply : {std::string("$OK*"), "$XX*$" + std::string(1024, 'A') + "*",
                                   "$OK*$" + std::string(10, 'A') + "g" + std::string(1013, 'A') + "*"}) {
    const std::string fault = engine::read_reply_fault(reply);
    out.push_back({MessageId::ReadMalformed, fault.empty() ? std::string() : "page 2005: " + fault, 2005});
  }
  // Page 0 read back different from what was written: a blank page, a page of the areas.
  engine::EngineData data;
  data.BaseArea.record_count = 130;
  for (const std::string& held : {std::string(1024, 'F'), engine::build_struct_page(data)}) {
    out.push_back({MessageId::DeviceError,
                   "page 0 read back is not the page 0 written; the device's page 0 " + engine::describe_struct_page(held)});
  }
  out.push_back(engine::message_of(engine::too_large(140000)));
  engine::PageBuffer pages(1);
  pages.at(0) = std::string(1024, 'A');
#ifndef _WIN32
  out.push_back(engine::message_of(engine::save_record_file(pages, 1, pipe)));
#endif
  out.push_back(engine::message_of(
      engine::save_record_file(pages, 1, dir.filePath(QStringLiteral("none/x.txt")).toStdString())));
  out.push_back({MessageId::PortUnusable, link::unusable_port(dir.filePath(QStringLiteral("ttyNONE")))});
  out.push_back({MessageId::PortUnusable, link::unusable_port(QString::fromStdString(file("plain", "x")))});
  out.push_back({MessageId::PermissionDenied, link::permission_hint({QStringLiteral("/dev/ttyUSB0")})});
  // The link's two ways of being lost, as sentrel/link/serial_link.cpp words them.
  out.push_back({MessageId::LinkLost,
                 "The connection to the device on /dev/ttyACM0 was lost: the device was unplugged or the port was closed."});
  out.push_back({MessageId::LinkLost, "The connection to the device on /dev/ttyACM0 was lost: writing to the port failed."});
  out.push_back({MessageId::Busy});
  out.push_back({MessageId::NoReply});
  for (const MessageId id : {MessageId::PartialDatabase, MessageId::PartialUserData,
                             MessageId::PartialVoiceData, MessageId::PartialErase, MessageId::PartialPage0})
    out.push_back({id});
  out.push_back({MessageId::VerifyOk});
  out.push_back({MessageId::VerifyFailed, {}, 2005});
  out.push_back({MessageId::OutOfStep, "before page 2005", 2005});
  out.push_back({MessageId::OutOfStep, "after page 0", 0});
  return out;
}

}  // namespace

void TextsTest::program_messages_in_every_language() {
  QTemporaryDir dir;
  const std::vector<Message> messages = program_messages(dir);
  for (const Message& m : messages) {
    const QString english = QString::fromStdString(engine::message_text(m));
    QCOMPARE(ui::message_text(ui::LANG_ENGLISH, m), english);
    QStringList seen{english};
    for (int language = ui::LANG_FRENCH; language <= ui::LANG_SPANISH; ++language) {
      const QString text = ui::message_text(language, m);
      // Given in the language: unlike English and every other language.
      QVERIFY2(!seen.contains(text),
               qPrintable(QStringLiteral("%1 in language %2: %3").arg(english).arg(language).arg(text)));
      QVERIFY2(!text.contains(QStringLiteral("%")), qPrintable(text));  // every place filled
      seen << text;
    }
  }
}

void TextsTest::fixed_texts_stay_letter_for_letter() {
  const std::vector<Message> fixed = {
      {MessageId::ReadOk},        {MessageId::ReadError},        {MessageId::ReadMalformed},
      {MessageId::EraseError},    {MessageId::EraseDone},        {MessageId::ConverterError},
      {MessageId::UserDataTooLong}, {MessageId::NoData},         {MessageId::FileFormatError},
      {MessageId::FileSaved, "/tmp/x.txt"}, {MessageId::DeviceError, "bad"}};
  for (const Message& m : fixed)
    for (int language = ui::LANG_ENGLISH; language <= ui::LANG_SPANISH; ++language)
      QCOMPARE(ui::message_text(language, m), QString::fromStdString(engine::message_text(m)));
  // The second line of a format error is the program's: the first stays as it is.
  const Message faulty{MessageId::FileFormatError, "line 2 ends with LF alone; every record ends with CR LF"};
  QCOMPARE(ui::message_text(ui::LANG_GERMAN, faulty),
           QStringLiteral("file format error!\nZeile 2 endet nur mit LF; jeder Datensatz endet mit CR LF"));
  QCOMPARE(ui::message_text(ui::LANG_SPANISH, {MessageId::VerifyFailed, {}, 2005}),
           QStringLiteral("¡error de verificación: la página 2005 del dispositivo difiere de lo escrito!"));
}

QTEST_GUILESS_MAIN(TextsTest)
#include "texts_test.moc"
