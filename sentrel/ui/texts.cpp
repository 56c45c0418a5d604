/*
 * Turns the program's interface labels and the engine's English messages into one of five
 * languages. ui_text picks a fixed label from a table, using the Text value as the row and the
 * language number as the column. message_text takes an engine message and gives a fixed row for
 * each message whose whole wording the program owns. Free-form English details go to
 * translate_detail, which matches them against anchored regular expressions and refills the
 * captures in the chosen language. A capture flagged in a pattern goes through phrase, which knows
 * short reasons and kinds of file and otherwise calls translate_detail again, so nested details
 * are translated from the outside in; text that nothing matches stays in English.
 */
#include "sentrel/ui/texts.h"

#include <QRegularExpression>

#include <array>
#include <iterator>
#include <vector>

#include "sentrel/engine/display.h"
#include "sentrel/engine/operations.h"
#include "sentrel/ui/language.h"

namespace sentrel::ui {
namespace {

// English, French, German, Italian, Spanish: the order of the language numbers.
using Row = std::array<const char*, 5>;

// Returns the five words of one interface label. The Text value, cast to int, is the index into
// rows, so the table must list its rows in the enum's order, as the comment before each row
// records.
const Row& row(Text which) {
  // Built once, on the first call. A label that carries %1 comes back with the marker still in
  // place, for the caller to fill with QString::arg: the time in InformationRead, or a count in
  // BaseRecords.
  static const Row rows[] = {
      /* Ok */ {"OK", "OK", "OK", "OK", "Aceptar"},
      /* Cancel */ {"Cancel", "Annuler", "Abbrechen", "Annulla", "Cancelar"},
      /* UploadUserData */
      {"Upload user data...", "Envoyer les données utilisateur...", "Benutzerdaten übertragen...",
       "Invia dati utente...", "Enviar datos de usuario..."},
      /* UploadVoiceFile */
      {"Upload voice file...", "Envoyer un fichier vocal...", "Sprachdatei übertragen...",
       "Invia file vocale...", "Enviar archivo de voz..."},
      /* ReadUserArea */
      {"Read back user area...", "Relire la zone utilisateur...", "Benutzerbereich auslesen...",
       "Rileggi area utente...", "Leer el área de usuario..."},
      /* ReadBaseArea */
      {"Read back base area...", "Relire la zone de base...", "Basisbereich auslesen...",
       "Rileggi area di base...", "Leer el área base..."},
      /* ReadWaveArea */
      {"Read back wave area...", "Relire la zone vocale...", "Sprachbereich auslesen...",
       "Rileggi area vocale...", "Leer el área de voz..."},
      /* EraseUserArea */
      {"Erase user area...", "Effacer la zone utilisateur...", "Benutzerbereich löschen...",
       "Cancella area utente...", "Borrar el área de usuario..."},
      /* EraseBaseArea */
      {"Erase base area...", "Effacer la zone de base...", "Basisbereich löschen...",
       "Cancella area di base...", "Borrar el área base..."},
      /* EraseWholeFlash */
      {"Erase whole flash...", "Effacer toute la mémoire...", "Gesamten Speicher löschen...",
       "Cancella tutta la memoria...", "Borrar toda la memoria..."},
      /* VerifyAfterWriting */
      {"Verify after writing", "Vérifier après l'écriture", "Nach dem Schreiben prüfen",
       "Verifica dopo la scrittura", "Verificar después de escribir"},
      /* VerifyTip */
      {"Read the written pages back and compare them",
       "Relire les pages écrites et les comparer",
       "Die geschriebenen Seiten zurücklesen und vergleichen",
       "Rileggere le pagine scritte e confrontarle",
       "Volver a leer las páginas escritas y compararlas"},
      /* DeviceInformation */
      {"Device information", "Informations sur l'appareil", "Geräteinformationen",
       "Informazioni sul dispositivo", "Información del dispositivo"},
      /* EraseUserQuestion */
      {"Erase the user area of the device?", "Effacer la zone utilisateur de l'appareil ?",
       "Den Benutzerbereich des Geräts löschen?", "Cancellare l'area utente del dispositivo?",
       "¿Borrar el área de usuario del dispositivo?"},
      /* EraseBaseQuestion */
      {"Erase the base area (the point database) of the device?",
       "Effacer la zone de base (la base de points) de l'appareil ?",
       "Den Basisbereich (die Punktdatenbank) des Geräts löschen?",
       "Cancellare l'area di base (la banca dati dei punti) del dispositivo?",
       "¿Borrar el área base (la base de datos de puntos) del dispositivo?"},
      /* EraseAllQuestion (English: the engine's own words) */
      {"are you sure erase all data?", "Effacer toutes les données de l'appareil ?",
       "Alle Daten des Geräts löschen?", "Cancellare tutti i dati del dispositivo?",
       "¿Borrar todos los datos del dispositivo?"},
      /* InformationRead */
      {"Page 0 of the device, as read from it at %1:",
       "Page 0 de l'appareil, telle que lue à %1 :",
       "Seite 0 des Geräts, wie um %1 gelesen:",
       "Pagina 0 del dispositivo, come letta alle %1:",
       "Página 0 del dispositivo, tal como se leyó a las %1:"},
      /* InformationConfirmed */
      {"Page 0 of the device, as written and confirmed by it at %1:",
       "Page 0 de l'appareil, telle qu'écrite et confirmée par lui à %1 :",
       "Seite 0 des Geräts, wie um %1 geschrieben und vom Gerät bestätigt:",
       "Pagina 0 del dispositivo, come scritta e confermata dal dispositivo alle %1:",
       "Página 0 del dispositivo, tal como se escribió y el dispositivo confirmó a las %1:"},
      /* BaseRecords */
      {"Base records: %1", "Enregistrements de base : %1", "Basisdatensätze: %1",
       "Record di base: %1", "Registros base: %1"},
      /* UserRecords */
      {"User records: %1", "Enregistrements utilisateur : %1", "Benutzerdatensätze: %1",
       "Record utente: %1", "Registros de usuario: %1"},
      /* Voices */
      {"Voices: %1", "Voix : %1", "Sprachansagen: %1", "Voci: %1", "Voces: %1"},
      /* Settings */
      {"Settings: %1", "Réglages : %1", "Einstellungen: %1", "Impostazioni: %1", "Ajustes: %1"},
      /* SettingsBlock */
      {"Settings block: %1", "Bloc de réglages : %1", "Einstellungsblock: %1",
       "Blocco impostazioni: %1", "Bloque de ajustes: %1"},
      /* NotReadYet */
      {"No device has been read yet: click Connection first.",
       "Aucun appareil n'a encore été lu : cliquez d'abord sur Connexion.",
       "Es wurde noch kein Gerät gelesen: zuerst auf Verbindung klicken.",
       "Nessun dispositivo è stato ancora letto: fare prima clic su Collegamento.",
       "Todavía no se ha leído ningún dispositivo: haga clic primero en Conexión."},
      /* Yes (the words of the picture sets' Yes and No faces) */
      {"Yes", "Oui", "Ja", "Sì", "Sí"},
      /* No */ {"No", "Non", "Nein", "No", "No"},
      /* ExitDuringOperation (its last line: the words of the exit question's picture) */
      {"An update or an erase is running. If you exit now, it stops at once and the device "
       "is left with a partial database.\n\nAre you sure you want to exit?",
       "Une mise à jour ou un effacement est en cours. Si vous quittez maintenant, il "
       "s'arrête aussitôt et l'appareil garde une base de données partielle.\n\n"
       "Êtes-vous sûr de vouloir quitter?",
       "Eine Aktualisierung oder ein Löschvorgang läuft. Wenn Sie jetzt beenden, bricht er "
       "sofort ab und das Gerät behält eine unvollständige Datenbank.\n\n"
       "Möchten Sie das Programm wirklich verlassen?",
       "È in corso un aggiornamento o una cancellazione. Se si esce ora, si interrompe "
       "subito e il dispositivo resta con una banca dati parziale.\n\n"
       "Sicuri di voler uscire?",
       "Hay una actualización o un borrado en curso. Si sale ahora, se detiene en el acto "
       "y el dispositivo queda con una base de datos parcial.\n\n"
       "¿Está seguro de que desea salir?"},
  };
  // Stops the build when the table and the enum differ in length, for example when a Text is added
  // before ExitDuringOperation without a row. It cannot see two rows swapped, and it holds only
  // while ExitDuringOperation stays the enum's last value.
  static_assert(std::size(rows) == static_cast<std::size_t>(Text::ExitDuringOperation) + 1);
  // Each Text from the first value up to ExitDuringOperation falls inside the table, by the
  // assertion above.
  return rows[static_cast<int>(which)];
}

}  // namespace

// Gives an interface label in a language. The result may still hold %1 for the caller to fill.
QString ui_text(int language, Text which) {
  // Any number outside the five known languages falls back to English, so a bad setting still
  // shows a readable label rather than indexing past the Row.
  if (language < LANG_ENGLISH || language > LANG_SPANISH) language = LANG_ENGLISH;
  // The language number is used directly as the Row index, so LANG_ENGLISH to LANG_SPANISH must
  // follow the column order given above Row. The literals are narrow strings that hold accented
  // letters, so they are decoded as UTF-8.
  return QString::fromUtf8(row(which)[static_cast<std::size_t>(language)]);
}

// ---- the program's own message texts ---------------------------------------------------------

namespace {

// Gives the column of any Row for a language, with the same fallback to English as ui_text. The
// message texts below use it for their own rows.
QString in(int language, const Row& words) {
  if (language < LANG_ENGLISH || language > LANG_SPANISH) language = LANG_ENGLISH;
  return QString::fromUtf8(words[static_cast<std::size_t>(language)]);
}

// Short English phrases that stand inside a longer text: a reason, what a file is.
struct Phrase {
  // Compared whole and case-sensitively with the text to translate, through QLatin1String, so a
  // key must stay in plain ASCII.
  const char* english;
  // Column 0 repeats the key, so an English request returns the phrase unchanged.
  Row words;
};

// Built once on first use. These are the short reasons and kinds of thing that fill a flagged
// capture of a pattern, such as the reason in "Cannot open the port ...: it is in use by another
// program." or the file kind in "it is a folder, not a regular file".
const std::vector<Phrase>& phrases() {
  static const std::vector<Phrase> table = {
      {"the device was unplugged or the port was closed",
       {"the device was unplugged or the port was closed",
        "l'appareil a été débranché ou le port a été fermé",
        "das Gerät wurde abgezogen oder der Anschluss geschlossen",
        "il dispositivo è stato scollegato o la porta è stata chiusa",
        "el dispositivo se desconectó o se cerró el puerto"}},
      {"writing to the port failed",
       {"writing to the port failed", "l'écriture sur le port a échoué",
        "das Schreiben auf den Anschluss ist fehlgeschlagen",
        "la scrittura sulla porta non è riuscita", "falló la escritura en el puerto"}},
      {"it does not exist",
       {"it does not exist", "il n'existe pas", "er existiert nicht", "non esiste", "no existe"}},
      {"it is in use by another program",
       {"it is in use by another program", "il est utilisé par un autre programme",
        "er wird von einem anderen Programm verwendet", "è in uso da un altro programma",
        "lo está usando otro programa"}},
      {"it is not a serial port",
       {"it is not a serial port", "ce n'est pas un port série", "er ist kein serieller Anschluss",
        "non è una porta seriale", "no es un puerto serie"}},
      {"it cannot be opened",
       {"it cannot be opened", "il ne peut pas être ouvert", "er kann nicht geöffnet werden",
        "non può essere aperta", "no se puede abrir"}},
      {"a named pipe (FIFO)",
       {"a named pipe (FIFO)", "un tube nommé (FIFO)", "eine benannte Pipe (FIFO)",
        "una pipe con nome (FIFO)", "una tubería con nombre (FIFO)"}},
      {"a device", {"a device", "un périphérique", "ein Gerät", "un dispositivo", "un dispositivo"}},
      {"a socket", {"a socket", "un socket", "ein Socket", "un socket", "un socket"}},
      {"a folder", {"a folder", "un dossier", "ein Ordner", "una cartella", "una carpeta"}},
      {"a space", {"a space", "une espace", "ein Leerzeichen", "uno spazio", "un espacio"}},
  };
  return table;
}

// Translates one capture that a pattern flagged in its phrased mask. It tries three ways in turn:
// an exact phrase, a "byte 0x.." description, then the whole pattern list. The first that matches
// wins.
QString phrase(int language, const QString& english) {
  // A linear scan over the eleven phrases. Only a whole, exact match counts, so "a folder" is
  // found but "a folder." is not.
  for (const Phrase& p : phrases())
    if (english == QLatin1String(p.english)) return in(language, p.words);
  // Matches exactly "byte 0x" followed by two uppercase hexadecimal digits. Lowercase digits or
  // any extra text fall through to the pattern list.
  static const QRegularExpression byte(QStringLiteral("^byte (0x[0-9A-F]{2})$"));
  if (const auto m = byte.match(english); m.hasMatch()) {
    // Only the word is translated and the captured number is kept: "byte 0x0A" becomes "das Byte
    // 0x0A" in German.
    static const Row words = {"byte %1", "l'octet %1", "das Byte %1", "il byte %1", "el byte %1"};
    return in(language, words).arg(m.captured(1));
  }
  // A capture that is itself a whole detail is translated through the pattern list again. For
  // example, "page 5: the reply does not begin with $OK*" sends its flagged %2 here, and the reply
  // pattern then translates it. Each capture is shorter than the text it came from, because every
  // pattern has literal words around its groups, so this recursion ends.
  return translate_detail(language, english);  // a finding inside a longer text
}

// An English text of the program's and its words in every language: %1, %2 ... are the
// pattern's captures, each given in the language when its bit is set in phrased (bit 0 for
// %1) and the phrase table knows it.
struct Pattern {
  // Anchored with ^ and $, so it must cover the whole detail, not a part of it. Decoded as UTF-8
  // before it is compiled.
  const char* english;  // a regular expression over the whole text
  // Holds %1, %2 ... in place of the captures. A language may put the markers in a different order
  // than English, because QString::arg always fills the lowest-numbered marker still left.
  Row words;
  unsigned phrased = 0;
};

// Scanned in order, and the first match wins, so a specific pattern must come before a broader one
// that would also match its text. The "cannot write the file '...': it is ..., not a regular file"
// entry stands before the general "cannot write the file '...': ..." one; with the order reversed,
// the file kind would land in an unflagged %2 and stay in English.
const std::vector<Pattern>& patterns() {
  // Built once on first use. The comments inside the table group the entries by the kind of
  // message their detail belongs to.
  static const std::vector<Pattern> table = {
      // A record file's first faulty line (the second line of "file format error!").
      {R"(^line (\d+): empty; a record has 16 characters$)",
       {"line %1: empty; a record has 16 characters",
        "ligne %1 : vide ; un enregistrement a 16 caractères",
        "Zeile %1: leer; ein Datensatz hat 16 Zeichen", "riga %1: vuota; un record ha 16 caratteri",
        "línea %1: vacía; un registro tiene 16 caracteres"}},
      {R"(^line (\d+): more than 16 characters; a record has 16$)",
       {"line %1: more than 16 characters; a record has 16",
        "ligne %1 : plus de 16 caractères ; un enregistrement en a 16",
        "Zeile %1: mehr als 16 Zeichen; ein Datensatz hat 16",
        "riga %1: più di 16 caratteri; un record ne ha 16",
        "línea %1: más de 16 caracteres; un registro tiene 16"}},
      {R"(^line (\d+): (\d+) characters; a record has 16$)",
       {"line %1: %2 characters; a record has 16",
        "ligne %1 : %2 caractères ; un enregistrement en a 16",
        "Zeile %1: %2 Zeichen; ein Datensatz hat 16", "riga %1: %2 caratteri; un record ne ha 16",
        "línea %1: %2 caracteres; un registro tiene 16"}},
      {R"(^line (\d+): character (\d+) is (.+), not an uppercase hexadecimal digit \(0-9, A-F\)$)",
       {"line %1: character %2 is %3, not an uppercase hexadecimal digit (0-9, A-F)",
        "ligne %1 : le caractère %2 est %3, pas un chiffre hexadécimal majuscule (0-9, A-F)",
        "Zeile %1: Zeichen %2 ist %3, keine hexadezimale Ziffer in Großschreibung (0-9, A-F)",
        "riga %1: il carattere %2 è %3, non una cifra esadecimale maiuscola (0-9, A-F)",
        "línea %1: el carácter %2 es %3, no un dígito hexadecimal en mayúscula (0-9, A-F)"},
       0b100},
      {R"(^line (\d+) ends with (LF|CR) alone; every record ends with CR LF$)",
       {"line %1 ends with %2 alone; every record ends with CR LF",
        "la ligne %1 se termine par %2 seul ; chaque enregistrement se termine par CR LF",
        "Zeile %1 endet nur mit %2; jeder Datensatz endet mit CR LF",
        "la riga %1 termina con il solo %2; ogni record termina con CR LF",
        "la línea %1 termina solo con %2; cada registro termina con CR LF"}},
      {R"(^there is no such file$)",
       {"there is no such file", "ce fichier n'existe pas", "diese Datei gibt es nicht",
        "questo file non esiste", "ese archivo no existe"}},
      {R"(^it is a folder$)",
       {"it is a folder", "c'est un dossier", "es ist ein Ordner", "è una cartella",
        "es una carpeta"}},
      {R"(^the file holds (\d+) records, the user area holds at most (\d+)$)",
       {"the file holds %1 records, the user area holds at most %2",
        "le fichier contient %1 enregistrements, la zone utilisateur en contient au plus %2",
        "die Datei enthält %1 Datensätze, der Benutzerbereich fasst höchstens %2",
        "il file contiene %1 record, l'area utente ne contiene al massimo %2",
        "el archivo contiene %1 registros, el área de usuario admite como máximo %2"}},
      // A voice file's fault.
      {R"(^the file cannot be opened as a regular file$)",
       {"the file cannot be opened as a regular file",
        "le fichier ne peut pas être ouvert comme un fichier ordinaire",
        "die Datei kann nicht als gewöhnliche Datei geöffnet werden",
        "il file non può essere aperto come file normale",
        "el archivo no se puede abrir como archivo normal"}},
      {R"(^the file is empty$)",
       {"the file is empty", "le fichier est vide", "die Datei ist leer", "il file è vuoto",
        "el archivo está vacío"}},
      {R"(^the file starts with '(.*)', not 'WAVEDATA': it is no voice file$)",
       {"the file starts with '%1', not 'WAVEDATA': it is no voice file",
        "le fichier commence par '%1', pas par 'WAVEDATA' : ce n'est pas un fichier vocal",
        "die Datei beginnt mit '%1', nicht mit 'WAVEDATA': sie ist keine Sprachdatei",
        "il file inizia con '%1', non con 'WAVEDATA': non è un file vocale",
        "el archivo empieza por '%1', no por 'WAVEDATA': no es un archivo de voz"}},
      {R"(^the file ends before its count of clips$)",
       {"the file ends before its count of clips",
        "le fichier s'arrête avant le nombre de ses extraits",
        "die Datei endet vor der Anzahl ihrer Ansagen",
        "il file finisce prima del numero delle sue clip",
        "el archivo termina antes del número de sus clips"}},
      {R"(^the file counts (\d+) clips; a voice file holds at most (\d+)$)",
       {"the file counts %1 clips; a voice file holds at most %2",
        "le fichier compte %1 extraits ; un fichier vocal en contient au plus %2",
        "die Datei zählt %1 Ansagen; eine Sprachdatei enthält höchstens %2",
        "il file conta %1 clip; un file vocale ne contiene al massimo %2",
        "el archivo cuenta %1 clips; un archivo de voz contiene como máximo %2"}},
      {R"(^the file ends inside the index of its clips \(clip (\d+)\)$)",
       {"the file ends inside the index of its clips (clip %1)",
        "le fichier s'arrête dans l'index de ses extraits (extrait %1)",
        "die Datei endet im Verzeichnis ihrer Ansagen (Ansage %1)",
        "il file finisce dentro l'indice delle sue clip (clip %1)",
        "el archivo termina dentro del índice de sus clips (clip %1)"}},
      {R"(^clip (\d+) has the voice number (\d+); numbers go from 0 to (\d+)$)",
       {"clip %1 has the voice number %2; numbers go from 0 to %3",
        "l'extrait %1 a le numéro de voix %2 ; les numéros vont de 0 à %3",
        "Ansage %1 hat die Nummer %2; die Nummern reichen von 0 bis %3",
        "la clip %1 ha il numero di voce %2; i numeri vanno da 0 a %3",
        "el clip %1 tiene el número de voz %2; los números van de 0 a %3"}},
      {R"(^clip (\d+) has a negative size$)",
       {"clip %1 has a negative size", "l'extrait %1 a une taille négative",
        "Ansage %1 hat eine negative Größe", "la clip %1 ha una dimensione negativa",
        "el clip %1 tiene un tamaño negativo"}},
      {R"(^the clips fill (\d+) pages; the wave area holds (\d+)$)",
       {"the clips fill %1 pages; the wave area holds %2",
        "les extraits remplissent %1 pages ; la zone vocale en contient %2",
        "die Ansagen füllen %1 Seiten; der Sprachbereich fasst %2",
        "le clip riempiono %1 pagine; l'area vocale ne contiene %2",
        "los clips ocupan %1 páginas; el área de voz admite %2"}},
      {R"(^the file ends inside page (\d+) of (\d+) of its clips$)",
       {"the file ends inside page %1 of %2 of its clips",
        "le fichier s'arrête dans la page %1 sur %2 de ses extraits",
        "die Datei endet in Seite %1 von %2 ihrer Ansagen",
        "il file finisce dentro la pagina %1 di %2 delle sue clip",
        "el archivo termina dentro de la página %1 de %2 de sus clips"}},
      {R"(^page (\d+) of the clips holds '\$' or '\*', which the device takes as the frame's edges$)",
       {"page %1 of the clips holds '$' or '*', which the device takes as the frame's edges",
        "la page %1 des extraits contient '$' ou '*', que l'appareil prend pour les bords d'une trame",
        "Seite %1 der Ansagen enthält '$' oder '*', die das Gerät als Rahmengrenzen liest",
        "la pagina %1 delle clip contiene '$' o '*', che il dispositivo prende per i bordi del frame",
        "la página %1 de los clips contiene '$' o '*', que el dispositivo toma por los bordes de la trama"}},
      // A read reply that is no page (the second line of "read data error,not $OK!").
      {R"(^page (\d+): (.+)$)",
       {"page %1: %2", "page %1 : %2", "Seite %1: %2", "pagina %1: %2", "página %1: %2"},
       0b10},
      {R"(^the reply is (\d+) characters long, not (\d+)$)",
       {"the reply is %1 characters long, not %2", "la réponse a %1 caractères, pas %2",
        "die Antwort ist %1 Zeichen lang, nicht %2", "la risposta è lunga %1 caratteri, non %2",
        "la respuesta tiene %1 caracteres, no %2"}},
      {R"(^the reply does not begin with \$OK\*$)",
       {"the reply does not begin with $OK*", "la réponse ne commence pas par $OK*",
        "die Antwort beginnt nicht mit $OK*", "la risposta non inizia con $OK*",
        "la respuesta no empieza por $OK*"}},
      {R"(^character (\d+) of the page is (.+), not an uppercase hexadecimal digit$)",
       {"character %1 of the page is %2, not an uppercase hexadecimal digit",
        "le caractère %1 de la page est %2, pas un chiffre hexadécimal majuscule",
        "Zeichen %1 der Seite ist %2, keine hexadezimale Ziffer in Großschreibung",
        "il carattere %1 della pagina è %2, non una cifra esadecimale maiuscola",
        "el carácter %1 de la página es %2, no un dígito hexadecimal en mayúscula"},
       0b10},
      {R"(^the device answered \$ER\* to the read of page (\d+)$)",
       {"the device answered $ER* to the read of page %1",
        "l'appareil a répondu $ER* à la lecture de la page %1",
        "das Gerät hat auf das Lesen von Seite %1 mit $ER* geantwortet",
        "il dispositivo ha risposto $ER* alla lettura della pagina %1",
        "el dispositivo respondió $ER* a la lectura de la página %1"}},
      // Page 0 as read back after it was written.
      {R"(^page 0 read back is not the page 0 written; the device's page 0 (.+)$)",
       {"page 0 read back is not the page 0 written; the device's page 0 %1",
        "la page 0 relue n'est pas la page 0 écrite ; la page 0 de l'appareil %1",
        "die zurückgelesene Seite 0 ist nicht die geschriebene Seite 0; die Seite 0 des Geräts %1",
        "la pagina 0 riletta non è la pagina 0 scritta; la pagina 0 del dispositivo %1",
        "la página 0 releída no es la página 0 escrita; la página 0 del dispositivo %1"},
       0b1},
      {R"(^does not describe the areas$)",
       {"does not describe the areas", "ne décrit pas les zones", "beschreibt die Bereiche nicht",
        "non descrive le aree", "no describe las áreas"}},
      {R"(^counts (\d+) base records, (\d+) user records and (\d+) voices$)",
       {"counts %1 base records, %2 user records and %3 voices",
        "compte %1 enregistrements de base, %2 enregistrements utilisateur et %3 voix",
        "zählt %1 Basisdatensätze, %2 Benutzerdatensätze und %3 Sprachansagen",
        "conta %1 record di base, %2 record utente e %3 voci",
        "cuenta %1 registros base, %2 registros de usuario y %3 voces"}},
      {R"(^the file holds no record$)",
       {"the file holds no record", "le fichier ne contient aucun enregistrement",
        "die Datei enthält keinen Datensatz", "il file non contiene alcun record",
        "el archivo no contiene ningún registro"}},
      {R"(^cannot read the file: (.+)$)",
       {"cannot read the file: %1", "impossible de lire le fichier : %1",
        "die Datei kann nicht gelesen werden: %1", "impossibile leggere il file: %1",
        "no se puede leer el archivo: %1"}},
      // A chosen file that is no regular file; one too large for the device.
      {R"(^cannot open '(.+)': it is (.+), not a regular file$)",
       {"cannot open '%1': it is %2, not a regular file",
        "impossible d'ouvrir '%1' : c'est %2, pas un fichier ordinaire",
        "'%1' kann nicht geöffnet werden: es ist %2, keine gewöhnliche Datei",
        "impossibile aprire '%1': è %2, non un file normale",
        "no se puede abrir '%1': es %2, no un archivo normal"},
       0b10},
      {R"(^the file is too large for the device: (\d+) records, the base area holds at most (\d+) records!$)",
       {"the file is too large for the device: %1 records, the base area holds at most %2 records!",
        "le fichier est trop grand pour l'appareil : %1 enregistrements, la zone de base en "
        "contient au plus %2 !",
        "die Datei ist zu groß für das Gerät: %1 Datensätze, der Basisbereich fasst höchstens "
        "%2 Datensätze!",
        "il file è troppo grande per il dispositivo: %1 record, l'area di base ne contiene al "
        "massimo %2!",
        "¡el archivo es demasiado grande para el dispositivo: %1 registros, el área base admite "
        "como máximo %2 registros!"}},
      // A read-back that could not be saved.
      {R"(^cannot write the file '(.+)': it is (.+), not a regular file$)",
       {"cannot write the file '%1': it is %2, not a regular file",
        "impossible d'écrire le fichier '%1' : c'est %2, pas un fichier ordinaire",
        "die Datei '%1' kann nicht geschrieben werden: es ist %2, keine gewöhnliche Datei",
        "impossibile scrivere il file '%1': è %2, non un file normale",
        "no se puede escribir el archivo '%1': es %2, no un archivo normal"},
       0b10},
      {R"(^cannot write the file '(.+)': (.+)$)",
       {"cannot write the file '%1': %2", "impossible d'écrire le fichier '%1' : %2",
        "die Datei '%1' kann nicht geschrieben werden: %2", "impossibile scrivere il file '%1': %2",
        "no se puede escribir el archivo '%1': %2"}},
      // The port and the link.
      {R"(^Cannot open the port (.+?): (.+)\.$)",
       {"Cannot open the port %1: %2.", "Impossible d'ouvrir le port %1 : %2.",
        "Der Anschluss %1 kann nicht geöffnet werden: %2.", "Impossibile aprire la porta %1: %2.",
        "No se puede abrir el puerto %1: %2."},
       0b10},
      {R"(^The connection to the device on (.+) was lost: (.+)\.$)",
       {"The connection to the device on %1 was lost: %2.",
        "La connexion à l'appareil sur %1 est perdue : %2.",
        "Die Verbindung zum Gerät an %1 ist unterbrochen: %2.",
        "Il collegamento al dispositivo su %1 si è interrotto: %2.",
        "Se perdió la conexión con el dispositivo en %1: %2."},
       0b10},
      {R"(^Could not open (.+): permission denied\.\n\nSerial ports belong to the group "dialout"\. )"
       R"(Add your user to it with\n\n    sudo usermod -aG dialout \$USER\n\n)"
       R"(then log out and log in again, and connect once more\.$)",
       {"Could not open %1: permission denied.\n\nSerial ports belong to the group \"dialout\". "
        "Add your user to it with\n\n    sudo usermod -aG dialout $USER\n\n"
        "then log out and log in again, and connect once more.",
        "Impossible d'ouvrir %1 : permission refusée.\n\nLes ports série appartiennent au "
        "groupe « dialout ». Ajoutez-y votre utilisateur avec\n\n    sudo usermod -aG dialout "
        "$USER\n\npuis fermez la session, rouvrez-la et relancez la connexion.",
        "%1 kann nicht geöffnet werden: Zugriff verweigert.\n\nSerielle Anschlüsse gehören zur "
        "Gruppe „dialout“. Fügen Sie Ihren Benutzer hinzu mit\n\n    sudo usermod -aG dialout "
        "$USER\n\nmelden Sie sich dann ab und wieder an und verbinden Sie erneut.",
        "Impossibile aprire %1: permesso negato.\n\nLe porte seriali appartengono al gruppo "
        "\"dialout\". Aggiungere il proprio utente con\n\n    sudo usermod -aG dialout "
        "$USER\n\nquindi uscire dalla sessione, rientrare e collegarsi di nuovo.",
        "No se puede abrir %1: permiso denegado.\n\nLos puertos serie pertenecen al grupo "
        "«dialout». Añada su usuario con\n\n    sudo usermod -aG dialout $USER\n\n"
        "luego cierre la sesión, vuelva a entrar y conecte de nuevo."}},
  };
  return table;
}

// The fixed texts the program adds, by message.
const Row& busy_words() {
  // The whole text for MessageId::Busy. message_text ignores the engine's English and detail for
  // this message.
  static const Row words = {"another operation is still running, please wait!",
                            "une autre opération est encore en cours, veuillez patienter !",
                            "ein anderer Vorgang läuft noch, bitte warten!",
                            "un'altra operazione è ancora in corso, attendere!",
                            "¡todavía hay otra operación en curso, espere por favor!"};
  return words;
}

// Chooses the closing sentence for a message about an interrupted write or erase. PartialUserData,
// PartialVoiceData, PartialErase and PartialPage0 each have their own row.
const Row& partial_words(engine::MessageId id) {
  static const Row database = {
      "the device now holds a partial database: run the update again",
      "l'appareil contient maintenant une base de données partielle : relancez la mise à jour",
      "das Gerät enthält jetzt eine unvollständige Datenbank: führen Sie die Aktualisierung "
      "erneut aus",
      "il dispositivo contiene ora una banca dati parziale: ripetere l'aggiornamento",
      "el dispositivo contiene ahora una base de datos parcial: vuelva a ejecutar la "
      "actualización"};
  static const Row user = {
      "the device now holds partial user data: run the upload again",
      "l'appareil contient maintenant des données utilisateur partielles : relancez l'envoi",
      "das Gerät enthält jetzt unvollständige Benutzerdaten: übertragen Sie sie erneut",
      "il dispositivo contiene ora dati utente parziali: ripetere l'invio",
      "el dispositivo contiene ahora datos de usuario parciales: vuelva a enviarlos"};
  static const Row voice = {
      "the device now holds partial voice data: run the upload again",
      "l'appareil contient maintenant des données vocales partielles : relancez l'envoi",
      "das Gerät enthält jetzt unvollständige Sprachdaten: übertragen Sie sie erneut",
      "il dispositivo contiene ora dati vocali parziali: ripetere l'invio",
      "el dispositivo contiene ahora datos de voz parciales: vuelva a enviarlos"};
  static const Row erase = {
      "the device now holds a partly erased area: run the erase again",
      "l'appareil contient maintenant une zone en partie effacée : relancez l'effacement",
      "das Gerät enthält jetzt einen teilweise gelöschten Bereich: löschen Sie ihn erneut",
      "il dispositivo contiene ora un'area cancellata solo in parte: ripetere la cancellazione",
      "el dispositivo contiene ahora un área borrada en parte: vuelva a borrarla"};
  static const Row page0 = {
      "page 0 on the device may not be the page written back: connect again",
      "la page 0 de l'appareil n'est peut-être pas celle qui a été réécrite : relancez la connexion",
      "Seite 0 des Geräts ist möglicherweise nicht die zurückgeschriebene Seite: verbinden Sie erneut",
      "la pagina 0 del dispositivo potrebbe non essere quella riscritta: ricollegarsi",
      "la página 0 del dispositivo puede no ser la que se reescribió: vuelva a conectar"};
  switch (id) {
    case engine::MessageId::PartialUserData: return user;
    case engine::MessageId::PartialVoiceData: return voice;
    case engine::MessageId::PartialErase: return erase;
    case engine::MessageId::PartialPage0: return page0;
    // Any other id gets the database sentence. message_text reaches this branch only with
    // PartialDatabase.
    default: return database;
  }
}

}  // namespace

// Translates an English detail by the first pattern that matches it whole. Each capture is filled
// in order, either as it stands or, when its bit in phrased is set, through phrase.
QString translate_detail(int language, const QString& english) {
  // English needs no work, and an empty detail is returned at once, so neither the pattern list
  // nor phrase is run for it.
  if (language == LANG_ENGLISH || english.isEmpty()) return english;
  // Each call compiles the regular expressions anew, one after another, until one matches.
  for (const Pattern& p : patterns()) {
    // Built with default options. ^ and $ anchor at the ends of the whole detail, and "." does not
    // cross a line break.
    const QRegularExpression re(QString::fromUtf8(p.english));
    const QRegularExpressionMatch m = re.match(english);
    if (!m.hasMatch()) continue;
    QString text = in(language, p.words);
    // captureCount is the number of groups in the pattern, so every group of the entry is used and
    // each becomes the marker of the same number.
    for (int i = 1; i <= re.captureCount(); ++i) {
      const QString captured = m.captured(i);
      // Bit i-1 of phrased belongs to capture i. Take the lost-link pattern with 0b10: in "The
      // connection to the device on COM3 was lost: writing to the port failed.", %1 "COM3" is kept
      // as it is. %2 goes through phrase and becomes "la scrittura sulla porta non è riuscita" in
      // Italian.
      text = text.arg((p.phrased >> (i - 1)) & 1U ? phrase(language, captured) : captured);
    }
    // Later patterns are not tried once one has matched, even when the filled text looks odd.
    return text;
  }
  // A detail that no pattern knows reaches the user in English rather than not at all.
  return english;
}

// Gives the text of an engine message in a language. It uses a fixed row where the program owns
// the whole wording, translates only the detail where the engine adds a fixed English prefix or
// first line, and otherwise keeps the engine's English text.
QString message_text(int language, const engine::Message& m) {
  using engine::MessageId;
  // The engine's full English wording of the message. It is returned unchanged for English, and
  // for any message whose detail no pattern knows.
  const QString english = QString::fromStdString(engine::message_text(m));
  // The engine's free-form detail alone. It is compared with english below to tell whether the
  // message is nothing but its detail.
  const QString detail = QString::fromStdString(m.detail);
  switch (m.id) {
    // The fixed rows ignore the message's detail and page, so any detail the engine adds to these
    // messages is not shown outside English either.
    case MessageId::Busy: return in(language, busy_words());
    case MessageId::NoReply: {
      static const Row words = {"device not responding!", "l'appareil ne répond pas !",
                                "das Gerät antwortet nicht!", "il dispositivo non risponde!",
                                "¡el dispositivo no responde!"};
      return in(language, words);
    }
    // All five interrupted-operation messages share one sentence shape; partial_words picks the
    // row by id.
    case MessageId::PartialDatabase:
    case MessageId::PartialUserData:
    case MessageId::PartialVoiceData:
    case MessageId::PartialErase:
    case MessageId::PartialPage0: return in(language, partial_words(m.id));
    case MessageId::VerifyOk: {
      static const Row words = {"verify data ok!", "vérification des données réussie !",
                                "Daten erfolgreich geprüft!", "verifica dei dati riuscita!",
                                "¡verificación de datos correcta!"};
      return in(language, words);
    }
    // The failing page number is the only variable part; it comes from m.page, not from the
    // detail.
    case MessageId::VerifyFailed: {
      static const Row words = {
          "verify error: device page %1 differs from what was written!",
          "erreur de vérification : la page %1 de l'appareil diffère de ce qui a été écrit !",
          "Prüffehler: Seite %1 des Geräts weicht vom Geschriebenen ab!",
          "errore di verifica: la pagina %1 del dispositivo differisce da quanto scritto!",
          "¡error de verificación: la página %1 del dispositivo difiere de lo escrito!"};
      // The page fills %1 as a decimal number. For m.page 12 the Spanish text reads "la página 12
      // del dispositivo difiere de lo escrito".
      return in(language, words).arg(m.page);
    }
    // The detail is expected to start with "before" or with something else, which is read as
    // "after"; the page of the reply comes from m.page.
    case MessageId::OutOfStep: {
      // "device error:" is the program's fixed prefix of a device's error.
      static const Row before = {"before page %1", "avant la page %1", "vor Seite %1",
                                 "prima della pagina %1", "antes de la página %1"};
      static const Row after = {"after page %1", "après la page %1", "nach Seite %1",
                                "dopo la pagina %1", "después de la página %1"};
      static const Row words = {
          "unexpected reply %1, the exchange is out of step",
          "réponse inattendue %1, l'échange est désynchronisé",
          "unerwartete Antwort %1, der Austausch ist aus dem Takt",
          "risposta inattesa %1, lo scambio non è più allineato",
          "respuesta inesperada %1, el intercambio está desfasado"};
      // A negative page means there is no page to name, so the engine's English is shown as it is,
      // even in another language.
      if (language == LANG_ENGLISH || m.page < 0) return english;
      // A starts-with test: rfind from position 0 can only match at the very beginning of the
      // string.
      const bool is_before = m.detail.rfind("before", 0) == 0;
      // The prefix stays in English and is joined with no space. For page 12 and a detail starting
      // with "before", French gives "device error:réponse inattendue avant la page 12, l'échange
      // est désynchronisé".
      return QStringLiteral("device error:") +
             in(language, words).arg(in(language, is_before ? before : after).arg(m.page));
    }
    // For these four messages the engine puts its fixed first line, a newline and then the
    // program's own detail lines into one text.
    case MessageId::FileFormatError:
    case MessageId::UserDataTooLong:
    case MessageId::ReadMalformed:
    case MessageId::ReadError: {
      // The first line is the program's fixed text; the lines after it are the program's
      // own (the faulty line, the count, the page).
      const qsizetype end = english.indexOf(QLatin1Char('\n'));
      // Without a newline there is no detail part, so the whole text stays in English.
      if (end < 0) return english;
      // The first line is kept with its newline, and only what follows is matched as one detail.
      // "file format error!\nline 4: empty; a record has 16 characters" becomes "file format
      // error!\nZeile 4: leer; ein Datensatz hat 16 Zeichen" in German.
      return english.left(end + 1) + translate_detail(language, english.mid(end + 1));
    }
    case MessageId::DeviceError:  // "device error:" is the program's fixed prefix
      // The prefix is rebuilt here instead of taken from english, and only the detail is
      // translated. A detail that no pattern knows follows the prefix in English.
      return QStringLiteral("device error:") + translate_detail(language, detail);
    // When the engine's English equals the detail, the message is the detail alone and is
    // translated whole, as with a lost link or a port that cannot be opened. Otherwise the
    // engine's wording holds text of its own that no pattern covers, and it is kept in English.
    default:
      // A message that is its detail alone (a lost link, a file that cannot be used, ...)
      // is the program's own sentence: translated as a detail. The engine decides which.
      return english == detail ? translate_detail(language, english) : english;
  }
}

}  // namespace sentrel::ui
