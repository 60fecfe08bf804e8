<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>AgentStatus</name>
    <message>
        <source>Start</source>
        <translation>Starten</translation>
    </message>
    <message>
        <source>Start the recording agent</source>
        <translation>Den Aufzeichnungsagenten starten</translation>
    </message>
    <message>
        <source>Recording</source>
        <translation>Aufzeichnung läuft</translation>
    </message>
    <message>
        <source>The agent (%1) is running and records your PPP connections.</source>
        <translation>Der Agent (%1) läuft und zeichnet Ihre PPP-Verbindungen auf.</translation>
    </message>
    <message>
        <source>Not recording</source>
        <translation>Aufzeichnung aus</translation>
    </message>
    <message>
        <source>No agent is running: connections that end now are not recorded.</source>
        <translation>Es läuft kein Agent: Verbindungen, die jetzt enden, werden nicht aufgezeichnet.</translation>
    </message>
    <message>
        <source>Not recording: the PPP controller is not running</source>
        <translation>Aufzeichnung aus: Der PPP-Controller läuft nicht</translation>
    </message>
    <message>
        <source>Start it with “sudo systemctl start pppconfd” (or run pppconfd); recording resumes by itself once it answers.</source>
        <translation>Starten Sie ihn mit „sudo systemctl start pppconfd“ (oder führen Sie pppconfd aus); die Aufzeichnung setzt von selbst wieder ein, sobald er antwortet.</translation>
    </message>
</context>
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
    <message>
        <source>The connections were not exported.</source>
        <translation>Die Verbindungen wurden nicht exportiert.</translation>
    </message>
    <message>
        <source>“%1” could not be written: %2.</source>
        <translation>„%1“ konnte nicht geschrieben werden: %2.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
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
    <message>
        <source>Connections</source>
        <translation>Verbindungen</translation>
    </message>
    <message>
        <source>Usage</source>
        <translation>Nutzung</translation>
    </message>
    <message>
        <source>Data Plan...</source>
        <translation>Datentarif...</translation>
    </message>
    <message>
        <source>Set or remove the data plan of this port</source>
        <translation>Den Datentarif dieses Anschlusses festlegen oder entfernen</translation>
    </message>
    <message>
        <source>The agent keeps an icon in the desktop panel with the running connection and each plan&apos;s cycle</source>
        <translation>Der Agent zeigt in der Leiste ein Symbol mit der laufenden Verbindung und dem Zeitraum jedes Datentarifs</translation>
    </message>
    <message>
        <source>Show in the panel</source>
        <translation>In der Leiste anzeigen</translation>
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
    <name>EmptyState</name>
    <message>
        <source>Start the PPP controller, &lt;b&gt;pppconfd&lt;/b&gt;: it imports the PPP links of NetworkManager. For pppd peers (&lt;span style=&quot;white-space:nowrap&quot;&gt;/etc/ppp/peers&lt;/span&gt;) run &lt;code style=&quot;white-space:nowrap&quot;&gt;sudo pppconfd --import-peers&lt;/code&gt; once. Tethering through a phone or a hotspot: mark its profile metered with &lt;code style=&quot;white-space:nowrap&quot;&gt;nmcli connection modify NAME connection.metered yes&lt;/code&gt; and it is recorded too.</source>
        <translation>Starten Sie den PPP-Controller, &lt;b&gt;pppconfd&lt;/b&gt;: Er übernimmt die PPP-Zugänge von NetworkManager. Für pppd-Peers (&lt;span style=&quot;white-space:nowrap&quot;&gt;/etc/ppp/peers&lt;/span&gt;) führen Sie einmal &lt;code style=&quot;white-space:nowrap&quot;&gt;sudo pppconfd --import-peers&lt;/code&gt; aus. Tethering über ein Telefon oder einen Hotspot: Markieren Sie dessen Profil als getaktet mit &lt;code style=&quot;white-space:nowrap&quot;&gt;nmcli connection modify NAME connection.metered yes&lt;/code&gt;, dann wird es ebenfalls aufgezeichnet.</translation>
    </message>
    <message>
        <source>No network preferences yet</source>
        <translation>Noch keine Netzwerkeinstellungen</translation>
    </message>
    <message>
        <source>Dial Ledger shows the PPP links listed in the network preferences, and there are none on this computer yet.</source>
        <translation>Dial Ledger zeigt die PPP-Zugänge aus den Netzwerkeinstellungen, doch auf diesem Computer gibt es noch keine.</translation>
    </message>
    <message>
        <source>No PPP services</source>
        <translation>Keine PPP-Dienste</translation>
    </message>
    <message>
        <source>None of the network locations has a PPP service (a dial-up, PPPoE or mobile broadband link).</source>
        <translation>Keine der Netzwerkumgebungen hat einen PPP-Dienst (einen Einwahl-, PPPoE- oder Mobilfunkzugang).</translation>
    </message>
    <message>
        <source>No location chosen</source>
        <translation>Keine Umgebung gewählt</translation>
    </message>
    <message>
        <source>Choose a location in the Location menu.</source>
        <translation>Wählen Sie eine Umgebung im Menü „Umgebung“.</translation>
    </message>
    <message>
        <source>No PPP services in “%1”</source>
        <translation>Keine PPP-Dienste in „%1“</translation>
    </message>
    <message>
        <source>This location has no PPP link to show. Choose another location in the Location menu.</source>
        <translation>Diese Umgebung hat keinen PPP-Zugang, der sich anzeigen ließe. Wählen Sie eine andere Umgebung im Menü „Umgebung“.</translation>
    </message>
    <message>
        <source>No connections recorded yet</source>
        <translation>Noch keine Verbindungen aufgezeichnet</translation>
    </message>
    <message>
        <source>Each connection on this port is listed here when it ends.</source>
        <translation>Jede Verbindung über diesen Anschluss erscheint hier, sobald sie endet.</translation>
    </message>
</context>
<context>
    <name>LiveRowModel</name>
    <message>
        <source>Running now: the agent records it when it ends</source>
        <translation>Läuft gerade: Der Agent zeichnet sie auf, wenn sie endet</translation>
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
    <name>PlanDialog</name>
    <message>
        <source>Data Plan</source>
        <translation>Datentarif</translation>
    </message>
    <message>
        <source>&lt;b&gt;Data plan of “%1”&lt;/b&gt;</source>
        <translation>&lt;b&gt;Datentarif für „%1“&lt;/b&gt;</translation>
    </message>
    <message>
        <source>of each month; past a month&apos;s end, its last day</source>
        <translation>des Monats; in kürzeren Monaten der letzte Tag</translation>
    </message>
    <message>
        <source>Allowance a cycle:</source>
        <translation>Datenvolumen je Zeitraum:</translation>
    </message>
    <message>
        <source>Cycle starts on day:</source>
        <translation>Zeitraum beginnt am Tag:</translation>
    </message>
    <message>
        <source>Warn at:</source>
        <translation>Warnen bei:</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Remove Plan</source>
        <translation>Tarif entfernen</translation>
    </message>
    <message>
        <source>Monthly</source>
        <translation>Monatlich</translation>
    </message>
    <message>
        <source>Every few days</source>
        <translation>Alle paar Tage</translation>
    </message>
    <message>
        <source>Prepaid, not repeated</source>
        <translation>Prepaid, ohne Wiederholung</translation>
    </message>
    <message>
        <source> days</source>
        <translation> Tage</translation>
    </message>
    <message>
        <source>such as 50, 80, 90</source>
        <translation>z. B. 50, 80, 90</translation>
    </message>
    <message>
        <source>Counted from now on; leave it empty to keep counting as before.</source>
        <translation>Ab jetzt gezählt; leer lassen, um wie bisher weiterzuzählen.</translation>
    </message>
    <message>
        <source>Disconnect when the allowance is used up</source>
        <translation>Trennen, wenn das Datenvolumen aufgebraucht ist</translation>
    </message>
    <message>
        <source>Allow until the cycle ends</source>
        <translation>Bis zum Ende des Zeitraums erlauben</translation>
    </message>
    <message>
        <source>Cycles:</source>
        <translation>Zeiträume:</translation>
    </message>
    <message>
        <source>Starting:</source>
        <translation>Beginn:</translation>
    </message>
    <message>
        <source>Lasting:</source>
        <translation>Dauer:</translation>
    </message>
    <message>
        <source>Used so far:</source>
        <translation>Bisher verbraucht:</translation>
    </message>
    <message>
        <source>such as 10 GB</source>
        <translation>z. B. 10 GB</translation>
    </message>
    <message>
        <source>Decimal units, as carriers count: 1 GB is %1 MB. Binary ones too: 1 GiB is %2 MiB.</source>
        <translation>Dezimale Einheiten, wie Anbieter zählen: 1 GB sind %1 MB. Auch binäre: 1 GiB sind %2 MiB.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>percent of the allowance, up to four; and always at %1</source>
        <translation>Prozent des Datenvolumens, höchstens vier; und immer bei %1</translation>
    </message>
    <message>
        <source>what the carrier says, such as %1</source>
        <translation>laut Anbieter, z. B. %1</translation>
    </message>
</context>
<context>
    <name>PlanPanel</name>
    <message>
        <source>An allowance of 0 bytes is no plan. To have none, use Remove Plan.</source>
        <translation>Ein Datenvolumen von 0 Byte ist kein Tarif. Für keinen Tarif wählen Sie „Tarif entfernen“.</translation>
    </message>
    <message>
        <source>The cycle starts on a day of the month from 1 to 31.</source>
        <translation>Der Zeitraum beginnt an einem Tag des Monats von 1 bis 31.</translation>
    </message>
    <message>
        <source>Enter the first day as a date, such as 2026-12-01.</source>
        <translation>Geben Sie den ersten Tag als Datum ein, z. B. 2026-12-01.</translation>
    </message>
    <message>
        <source>A cycle lasts from 1 to %1 days.</source>
        <translation>Ein Zeitraum dauert 1 bis %1 Tage.</translation>
    </message>
    <message>
        <source>Warn at up to four shares of the allowance from 1 to 100 percent, such as 50, 80, 90.</source>
        <translation>Warnen Sie bei höchstens vier Anteilen des Datenvolumens von 1 bis 100 Prozent, z. B. 50, 80, 90.</translation>
    </message>
    <message>
        <source>500 MB, 10 GB, %1 or 1 GiB</source>
        <translation>500 MB, 10 GB, %1 oder 1 GiB</translation>
    </message>
    <message>
        <source>Enter a size, such as %1.</source>
        <translation>Geben Sie eine Größe ein, z. B. %1.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a size: write it without thousands separators and with &quot;%2&quot; before the decimals, such as %3.</source>
        <translation>„%1“ ist keine Größe: Schreiben Sie sie ohne Tausendertrennzeichen und mit „%2“ vor den Nachkommastellen, z. B. %3.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a size: a size cannot be negative.</source>
        <translation>„%1“ ist keine Größe: Eine Größe kann nicht negativ sein.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a size: the unit is not one of B, kB, MB, GB, TB or the binary KiB, MiB, GiB, TiB.</source>
        <translation>„%1“ ist keine Größe: Die Einheit ist keine von B, kB, MB, GB, TB oder den binären KiB, MiB, GiB, TiB.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a size: it is not a whole number of bytes.</source>
        <translation>„%1“ ist keine Größe: Sie ist keine ganze Zahl von Bytes.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is too large for a size.</source>
        <translation>„%1“ ist zu groß für eine Größe.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a size. Write it like %2.</source>
        <translation>„%1“ ist keine Größe. Schreiben Sie sie etwa als %2.</translation>
    </message>
    <message>
        <source>Enter the allowance of a billing cycle, such as 500 MB, 10 GB or %1.</source>
        <translation>Geben Sie das Datenvolumen eines Abrechnungszeitraums ein, z. B. 500 MB, 10 GB oder %1.</translation>
    </message>
    <message>
        <source>Used so far: %1 Leave it empty when the carrier&apos;s figure is not known.</source>
        <translation>Bisher verbraucht: %1 Lassen Sie das Feld leer, wenn der Stand des Anbieters nicht bekannt ist.</translation>
    </message>
</context>
<context>
    <name>TableCopy</name>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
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
    <message>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <source>Location</source>
        <translation>Umgebung</translation>
    </message>
    <message>
        <source>The location whose ports are listed</source>
        <translation>Die Umgebung, deren Anschlüsse aufgeführt sind</translation>
    </message>
    <message>
        <source>Location:</source>
        <translation>Umgebung:</translation>
    </message>
    <message>
        <source>Choose the location</source>
        <translation>Die Umgebung wählen</translation>
    </message>
    <message>
        <source>&amp;Port:</source>
        <translation>&amp;Anschluss:</translation>
    </message>
</context>
<context>
    <name>UsageBar</name>
    <message>
        <source>Warnings at %1 of the allowance</source>
        <translation>Warnungen bei %1 des Datenvolumens</translation>
    </message>
</context>
<context>
    <name>UsageChart</name>
    <message>
        <source>Sent</source>
        <translation>Gesendet</translation>
    </message>
    <message>
        <source>Received</source>
        <translation>Empfangen</translation>
    </message>
</context>
<context>
    <name>UsageController</name>
    <message>
        <source>● Running for %1</source>
        <translation>● Läuft, Dauer %1</translation>
    </message>
    <message>
        <source>The data plan could not be saved</source>
        <translation>Der Datentarif konnte nicht gespeichert werden</translation>
    </message>
    <message>
        <source>Dial Ledger cannot write %1.</source>
        <translation>Dial Ledger kann %1 nicht schreiben.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Dial Ledger cannot read %1 (%2) and leaves it as it is. Repair or remove the file, then set the plan again.</source>
        <translation>Dial Ledger kann %1 nicht lesen (%2) und lässt die Datei unverändert. Reparieren oder entfernen Sie sie und legen Sie den Tarif dann erneut fest.</translation>
    </message>
</context>
<context>
    <name>UsagePane</name>
    <message>
        <source>%1: %2 received, %3 sent</source>
        <translation>%1: %2 empfangen, %3 gesendet</translation>
    </message>
    <message>
        <source>Data Plan...</source>
        <translation>Datentarif...</translation>
    </message>
    <message>
        <source>Set or remove the data plan of this port</source>
        <translation>Den Datentarif dieses Anschlusses festlegen oder entfernen</translation>
    </message>
    <message>
        <source>Counting the connection that is running now.</source>
        <translation>Einschließlich der gerade laufenden Verbindung.</translation>
    </message>
    <message>
        <source>No data plan: set one to see how much is left</source>
        <translation>Kein Datentarif: Legen Sie einen fest, um zu sehen, wie viel übrig ist</translation>
    </message>
    <message>
        <source>Set Data Plan...</source>
        <translation>Datentarif festlegen...</translation>
    </message>
    <message>
        <source>Daily</source>
        <translation>Täglich</translation>
    </message>
    <message>
        <source>No connections in these two cycles</source>
        <translation>Keine Verbindungen in diesen beiden Zeiträumen</translation>
    </message>
    <message>
        <source>Monthly, last 12 months</source>
        <translation>Monatlich, letzte 12 Monate</translation>
    </message>
    <message>
        <source>No connections in the last 12 months</source>
        <translation>Keine Verbindungen in den letzten 12 Monaten</translation>
    </message>
    <message>
        <source>No connections on this port yet. Its daily and monthly usage shows here once one has been recorded.</source>
        <translation>Noch keine Verbindungen über diesen Anschluss. Seine tägliche und monatliche Nutzung erscheint hier, sobald eine aufgezeichnet wurde.</translation>
    </message>
    <message>
        <source>Choose a location with a PPP port to see its usage.</source>
        <translation>Wählen Sie eine Umgebung mit einem PPP-Anschluss, um dessen Nutzung zu sehen.</translation>
    </message>
    <message>
        <source>&lt;b&gt;%1&lt;/b&gt; · %2 %3</source>
        <translation>&lt;b&gt;%1&lt;/b&gt; · %2 %3</translation>
    </message>
    <message>
        <source>billing cycle</source>
        <translation>Abrechnungszeitraum</translation>
    </message>
    <message>
        <source>this month</source>
        <translation>aktueller Monat</translation>
    </message>
    <message>
        <source>%1 of %2 used</source>
        <translation>%1 von %2 verbraucht</translation>
    </message>
    <message>
        <source>%1, %2 over</source>
        <translation>%1, %2 überschritten</translation>
    </message>
    <message>
        <source>%1, %2 left</source>
        <translation>%1, %2 übrig</translation>
    </message>
    <message>
        <source>Last day of the cycle</source>
        <translation>Letzter Tag des Zeitraums</translation>
    </message>
    <message>
        <source>%1 days left</source>
        <translation>Noch %1 Tage</translation>
    </message>
    <message>
        <source>Previous cycle, %1</source>
        <translation>Voriger Zeitraum, %1</translation>
    </message>
    <message>
        <source>This cycle, %1</source>
        <translation>Aktueller Zeitraum, %1</translation>
    </message>
    <message>
        <source>The allowance is used up.</source>
        <translation>Das Datenvolumen ist aufgebraucht.</translation>
    </message>
    <message>
        <source>At this pace: %1 by the cycle&apos;s end, used up on %2. Daily budget: %3.</source>
        <translation>In diesem Tempo: %1 bis zum Ende des Zeitraums, aufgebraucht am %2. Tagesbudget: %3.</translation>
    </message>
    <message>
        <source>At this pace: %1 by the cycle&apos;s end, within the allowance. Daily budget: %2.</source>
        <translation>In diesem Tempo: %1 bis zum Ende des Zeitraums, innerhalb des Datenvolumens. Tagesbudget: %2.</translation>
    </message>
    <message>
        <source>The link is stopped until the cycle ends.</source>
        <translation>Die Verbindung bleibt bis zum Ende des Zeitraums getrennt.</translation>
    </message>
</context>
<context>
    <name>UsageText</name>
    <message>
        <source>%1%</source>
        <translation>%1&#xa0;%</translation>
    </message>
</context>
</TS>
