#include "sentrel/ui/texts.h"

#include <array>
#include <iterator>

#include "sentrel/engine/operations.h"
#include "sentrel/ui/language.h"

namespace sentrel::ui {
namespace {

// English, French, German, Italian, Spanish: the order of the language numbers.
using Row = std::array<const char*, 5>;

const Row& row(Text which) {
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
      /* InformationHeading */
      {"Page 0 of the device, as read at connect:", "Page 0 de l'appareil, lue à la connexion :",
       "Seite 0 des Geräts, gelesen beim Verbinden:",
       "Pagina 0 del dispositivo, letta al collegamento:",
       "Página 0 del dispositivo, leída al conectar:"},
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
  };
  static_assert(std::size(rows) == static_cast<std::size_t>(Text::NotReadYet) + 1);
  return rows[static_cast<int>(which)];
}

}  // namespace

QString ui_text(int language, Text which) {
  if (language < LANG_ENGLISH || language > LANG_SPANISH) language = LANG_ENGLISH;
  return QString::fromUtf8(row(which)[static_cast<std::size_t>(language)]);
}

}  // namespace sentrel::ui
