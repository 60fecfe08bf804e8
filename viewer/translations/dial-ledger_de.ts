<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>DLConnectionsTableModel</name>
    <message>
        <source>#</source>
        <translation>Nr.</translation>
    </message>
    <message>
        <source>Date</source>
        <translation>Datum</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Dauer</translation>
    </message>
    <message>
        <source>Down</source>
        <translation>Empfangen</translation>
    </message>
    <message>
        <source>Up</source>
        <translation>Gesendet</translation>
    </message>
</context>
<context>
    <name>DLMainController</name>
    <message>
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>Connections.html</source>
        <translation>Verbindungen.html</translation>
    </message>
    <message>
        <source>Do you really want to clear the connections ?</source>
        <translation>Möchten Sie die Verbindungen wirklich löschen?</translation>
    </message>
    <message>
        <source>This can&apos;t be undone.</source>
        <translation>Dies kann nicht rückgängig gemacht werden.</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message numerus="yes">
        <source>%1 connections, %2, %3 down, %4 up</source>
        <translation>
            <numerusform>%1 Verbindung, %2, %3 empfangen, %4 gesendet</numerusform>
            <numerusform>%1 Verbindungen, %2, %3 empfangen, %4 gesendet</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>DLMainWindow</name>
    <message>
        <source>Dial Ledger</source>
        <translation>Dial Ledger</translation>
    </message>
    <message>
        <source>Clear the connections of this port</source>
        <translation>Die Verbindungen dieses Anschlusses löschen</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Export as an HTML document</source>
        <translation>Als HTML-Dokument exportieren</translation>
    </message>
    <message>
        <source>Export...</source>
        <translation>Exportieren...</translation>
    </message>
    <message>
        <source>Select the port</source>
        <translation>Den Anschluss wählen</translation>
    </message>
    <message>
        <source>Dial Ledger Preferences</source>
        <translation>Dial Ledger – Einstellungen</translation>
    </message>
    <message>
        <source>Start the recording agent each time you log in</source>
        <translation>Den Aufzeichnungsagenten bei jeder Anmeldung starten</translation>
    </message>
    <message>
        <source>Auto start the recording agent at login</source>
        <translation>Aufzeichnungsagenten bei der Anmeldung automatisch starten</translation>
    </message>
    <message>
        <source>The agent records your PPP connections while this window is closed.</source>
        <translation>Der Agent zeichnet Ihre PPP-Verbindungen auf, während dieses Fenster geschlossen ist.</translation>
    </message>
    <message>
        <source>About Dial Ledger</source>
        <translation>Über Dial Ledger</translation>
    </message>
    <message>
        <source>&lt;b&gt;&lt;big&gt;Dial Ledger&lt;/big&gt;&lt;/b&gt;</source>
        <translation>&lt;b&gt;&lt;big&gt;Dial Ledger&lt;/big&gt;&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>A ledger of your computer&apos;s PPP connections: when each one started, how long it lasted and what it carried.</source>
        <translation>Ein Verzeichnis der PPP-Verbindungen Ihres Computers: wann jede begann, wie lange sie dauerte und was sie übertrug.</translation>
    </message>
    <message>
        <source>&lt;a href=&quot;https://example.com/dial-ledger/&quot;&gt;https://example.com/dial-ledger/&lt;/a&gt;</source>
        <translation>&lt;a href=&quot;https://example.com/dial-ledger/&quot;&gt;https://example.com/dial-ledger/&lt;/a&gt;</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;Location</source>
        <translation>&amp;Umgebung</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>Ctrl+E</source>
        <translation>Ctrl+E</translation>
    </message>
    <message>
        <source>Preferences...</source>
        <translation>Einstellungen...</translation>
    </message>
    <message>
        <source>Ctrl+,</source>
        <translation>Ctrl+,</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Ctrl+Q</source>
        <translation>Ctrl+Q</translation>
    </message>
    <message>
        <source>Dial Ledger Web Page</source>
        <translation>Webseite von Dial Ledger</translation>
    </message>
    <message>
        <source>Email Support...</source>
        <translation>E-Mail an den Support...</translation>
    </message>
</context>
<context>
    <name>Daemon</name>
    <message>
        <source>Unable to start the daemon.</source>
        <translation>Der Hintergrunddienst konnte nicht gestartet werden.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>ModalPanels</name>
    <message>
        <source>Export</source>
        <translation>Exportieren</translation>
    </message>
</context>
<context>
    <name>Toolbar</name>
    <message>
        <source>Export</source>
        <translation>Exportieren</translation>
    </message>
    <message>
        <source>Export as an HTML document</source>
        <translation>Als HTML-Dokument exportieren</translation>
    </message>
    <message>
        <source>Clean</source>
        <translation>Leeren</translation>
    </message>
    <message>
        <source>Select port</source>
        <translation>Anschluss wählen</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Anschluss</translation>
    </message>
    <message>
        <source>Select the port</source>
        <translation>Den Anschluss wählen</translation>
    </message>
    <message>
        <source>Toolbar</source>
        <translation>Werkzeugleiste</translation>
    </message>
</context>
</TS>
