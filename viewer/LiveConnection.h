// The running connection of the selected port, asked of the controller once a
// second, and the table model that shows it as a distinct last row below the
// recorded connections until the agent's record takes its place.
//
// The controller is asked on a thread of its own: each exchange may take up
// to the transport's deadline when the controller hangs, and the window must
// go on answering meanwhile. Answers come back to the window's thread as
// queued signals.
#pragma once

#include "ledger/ConnectionRecord.h"
#include "ledger/ConnectionTotals.h"
#include "viewer/DLConnections.h"

#include <QAbstractTableModel>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <span>
#include <string>

class PPPManager;
class QThread;
class QTimer;

// Lives on the polling thread: owns its own controller connection.
class LiveConnectionPoller : public QObject {
    Q_OBJECT
public:
    explicit LiveConnectionPoller(int intervalMs);
    ~LiveConnectionPoller() override;

public slots:
    void start();
    // Asks at once for the new service, then at each interval.
    void setService(const QString& serviceID);
    void poll();

signals:
    // What the controller said of `serviceID`; `running` false when the link
    // is not up or the controller could not be asked.
    // `connectionID` is the controller's identity of the connection (0 when
    // it names none; the counts are then its 32-bit counters) and `start`
    // when it began (seconds since the epoch; 0 when unknown).
    void polled(const QString& serviceID, bool running, quint64 seconds, quint64 bytesIn,
                quint64 bytesOut, quint64 connectionID, qint64 start);

private:
    int intervalMs_;
    QTimer* timer_ = nullptr;
    QString service_;
    std::unique_ptr<PPPManager> manager_;
    // Why the last poll of service_ failed, as logged; nothing after an answer.
    std::optional<std::string> failure_;
};

class LiveConnection : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 1000;

    explicit LiveConnection(QObject* parent = nullptr, int intervalMs = kIntervalMs);
    // Waits for the polling thread, at most as long as one exchange may take.
    ~LiveConnection() override;

    // The service whose link to follow; nothing follows none. The previous
    // service's running connection is forgotten at once.
    void setService(const std::optional<std::string>& serviceID);
    const std::optional<std::string>& service() const { return service_; }

    // The running connection as a record dated by its start, or nothing.
    const std::optional<ledger::ConnectionRecord>& running() const { return running_; }

    // True when the recorded connections already hold the running one: the
    // agent wrote its record before the controller's next answer said the
    // link is down. The newest record is that connection when it started at
    // about the same second and lasted at least as long as last seen.
    static bool isRecorded(std::span<const ledger::ConnectionRecord> recorded,
                           const ledger::ConnectionRecord& running);

signals:
    void changed();

private slots:
    void receive(const QString& serviceID, bool running, quint64 seconds, quint64 bytesIn,
                 quint64 bytesOut, quint64 connectionID, qint64 start);

private:
    QThread* thread_ = nullptr;
    LiveConnectionPoller* poller_ = nullptr;
    std::optional<std::string> service_;
    std::optional<ledger::ConnectionRecord> running_;
    // The running connection's whole counts: the controller's own 64-bit
    // ones, or carried across an older controller's 32-bit wraps.
    std::optional<ledger::ConnectionTotals> totals_;
};

// The connection table with the running connection as its last row. Every
// other row, and every signal of the table's own model, passes through as is.
class LiveRowModel : public QAbstractTableModel {
    Q_OBJECT
public:
    LiveRowModel(QAbstractItemModel* recorded, DLConnections& connections,
                 QObject* parent = nullptr);

    // Shows, updates or takes away the running row.
    void setRunning(const std::optional<ledger::ConnectionRecord>& running);
    // Whether the last row is the running connection.
    bool showsRunning() const { return shown_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    bool wouldShow() const;
    int recordedRows() const { return recorded_->rowCount(); }

    QAbstractItemModel* recorded_;
    DLConnections& connections_;
    std::optional<ledger::ConnectionRecord> running_;
    bool shown_ = false;
};
