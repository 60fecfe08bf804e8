/*
 * Shows the PPP connection that is running now as an extra row below the recorded ones.
 * LiveConnectionPoller lives on a thread of its own and, once per interval, asks the PPP
 * controller for the link status of the chosen service, sending the figures out as a signal.
 * LiveConnection owns that thread, passes service changes to it, drops answers about a service no
 * longer shown, and turns samples into a running ConnectionRecord through the ledger's totals.
 * LiveRowModel wraps the recorded table model and adds that record as a final row unless the
 * newest record already covers it, following the recorded model's resets and changes.
 */
#include "viewer/LiveConnection.h"

#include "ledger/Usage.h"
#include "platform/Log.h"
#include "platform/SystemPaths.h"
#include "pppctl/PPPManager.h"
#include "viewer/DLConnectionsTableSrc.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <unistd.h>

// ---- polling thread

LiveConnectionPoller::LiveConnectionPoller(int intervalMs) : intervalMs_(intervalMs) {}

LiveConnectionPoller::~LiveConnectionPoller() = default;

// Connected to QThread::started, so this runs on the poller's thread; the timer is created and
// fires there, and belongs to the poller.
void LiveConnectionPoller::start() {
    timer_ = new QTimer(this);
    timer_->setInterval(intervalMs_);
    connect(timer_, &QTimer::timeout, this, &LiveConnectionPoller::poll);
    timer_->start();
}

// The remembered failure is cleared only when the service changes, so a new service logs its first
// failure. It polls at once instead of waiting for the next tick.
void LiveConnectionPoller::setService(const QString& serviceID) {
    if (serviceID != service_)
        failure_.reset();
    service_ = serviceID;
    poll();
}

// With no service nothing is asked and no signal is sent.
void LiveConnectionPoller::poll() {
    if (service_.isEmpty())
        return;
    const QString service = service_;
    ppp_connection_status status{};
    bool answered = false;
    // No socket, no controller: nothing to connect to, and nothing to log
    // about a failed connection once a second.
    const std::string socket = platform::systemPath(platform::kControllerSocketPath);
    if (::access(socket.c_str(), F_OK) == 0) {
        // A missing or dropped manager is replaced before each request.
        if (!manager_ || !manager_->isConnected())
            manager_ = PPPManager::create();
        // This reason stands when no manager could be created.
        std::string why = PPPManager::kUnreachable;
        if (manager_) {
            answered = manager_->getLinkConnection(&status, service.toStdString(), &why);
            // A failed exchange dropped the connection; the next poll opens
            // a new one, so a restarted controller is found again.
            if (!manager_->isConnected())
                manager_.reset();
        }
        // Asked once a second: a failure is logged once for the service, with
        // the reason the controller gave, until the answer changes.
        const std::string id = service.toStdString();
        // For example, three failures with the same reason log one line, a different reason logs
        // another, and the first success after failures logs the recovery once.
        if (!answered && failure_ != why)
            platform::logf("Unable to get the status for %s: %s", platform::printable(id).c_str(),
                           why.c_str());
        else if (answered && failure_)
            platform::logf("The status of %s is known again", platform::printable(id).c_str());
        failure_ = answered ? std::nullopt : std::optional<std::string>(why);
    }
    // No socket, no answer or a phase other than running all send zeros with running false.
    const bool running = answered && status.phase == PPP_RUNNING;
    // connectionID and startTime are passed only from version 1 on and with a nonzero id;
    // otherwise both are 0, and receive works out the start itself.
    const bool named = running && status.version >= 1 && status.connectionID != 0;
    emit polled(service, running, running ? status.timeElapsed : 0, running ? status.inBytes : 0,
                running ? status.outBytes : 0, named ? status.connectionID : 0,
                named ? status.startTime : 0);
}

// ---- window side

LiveConnection::LiveConnection(QObject* parent, int intervalMs) : QObject(parent) {
    // The thread is the connection's child. The poller has no parent, as moveToThread requires; it
    // is deleted by deleteLater once the thread finishes.
    thread_ = new QThread(this);
    thread_->setObjectName(QStringLiteral("live connection"));
    poller_ = new LiveConnectionPoller(intervalMs);
    poller_->moveToThread(thread_);
    connect(thread_, &QThread::started, poller_, &LiveConnectionPoller::start);
    connect(thread_, &QThread::finished, poller_, &QObject::deleteLater);
    // Queued, so receive runs on the window's thread whatever thread sent the signal.
    connect(poller_, &LiveConnectionPoller::polled, this, &LiveConnection::receive,
            Qt::QueuedConnection);
    thread_->start();
}

// Waits until the thread has ended, so the poller no longer runs when this object goes.
LiveConnection::~LiveConnection() {
    thread_->quit();
    thread_->wait();
}

// The same service asks for nothing. The new id reaches the poller through its own thread's queue.
// The totals start over, and changed is sent only if a running row had been shown.
void LiveConnection::setService(const std::optional<std::string>& serviceID) {
    if (serviceID == service_)
        return;
    service_ = serviceID;
    const QString id = serviceID ? QString::fromStdString(*serviceID) : QString();
    QMetaObject::invokeMethod(
        poller_, [poller = poller_, id] { poller->setService(id); }, Qt::QueuedConnection);
    totals_.reset();
    if (running_) {
        running_.reset();
        emit changed();
    }
}

void LiveConnection::receive(const QString& serviceID, bool running, quint64 seconds,
                             quint64 bytesIn, quint64 bytesOut, quint64 connectionID,
                             qint64 start) {
    // An answer about the port shown before is of no use any more.
    if (!service_ || serviceID != QString::fromStdString(*service_))
        return;
    std::optional<ledger::ConnectionRecord> now;
    if (running) {
        const platform::Date wall = platform::Date::now();
        ledger::LinkSample sample;
        // Elapsed seconds above UINT32_MAX are clamped to UINT32_MAX.
        sample.timeElapsed = static_cast<uint32_t>(std::min<quint64>(seconds, UINT32_MAX));
        sample.inBytes = bytesIn;
        sample.outBytes = bytesOut;
        sample.connectionID = connectionID;
        // Without an id the start is derived: a wall time of 1000 and 60 seconds elapsed give 940.
        sample.start = connectionID != 0 ? start : wall.seconds - int64_t(sample.timeElapsed);
        // Samples fold into totals kept across polls; they restart when the link stops or the
        // service changes.
        totals_ = ledger::extendTotals(totals_, sample);
        now = ledger::runningRecord(wall, seconds, totals_->inBytes, totals_->outBytes);
    } else {
        totals_.reset();
    }
    // While idle with nothing shown, polls send no signal.
    if (!now && !running_)
        return;
    running_ = now;
    emit changed();
}

// Example: running start 1000 with 300 seconds gives an end of 1300. A newest record dated 998
// with 299 seconds ends at 1297. Since 998 >= 995 and 1297 >= 1295, the connection counts as
// recorded.
bool LiveConnection::isRecorded(std::span<const ledger::ConnectionRecord> recorded,
                                const ledger::ConnectionRecord& running) {
    // The agent and the window each work out the start as "now minus time
    // elapsed", a second or two apart.
    constexpr int64_t kSlack = 5;
    if (recorded.empty() || !running.date)
        return false;
    const ledger::ConnectionRecord& newest = recorded.back();
    if (!newest.date)
        return false;
    const int64_t start = running.date->seconds;
    const int64_t end = start + static_cast<int64_t>(running.timeElapsed);
    const int64_t recordedEnd = newest.date->seconds + static_cast<int64_t>(newest.timeElapsed);
    return newest.date->seconds >= start - kSlack && recordedEnd >= end - kSlack;
}

// ---- the table with the running row

LiveRowModel::LiveRowModel(QAbstractItemModel* recorded, DLConnections& connections,
                           QObject* parent)
    : QAbstractTableModel(parent), recorded_(recorded), connections_(connections) {
    // The table's own model only ever resets; the running row is judged
    // again against the records it then holds.
    connect(recorded_, &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { beginResetModel(); });
    // shown_ is recomputed between begin and end, so the view sees a row count that fits the new
    // records.
    connect(recorded_, &QAbstractItemModel::modelReset, this, [this] {
        shown_ = wouldShow();
        endResetModel();
    });
    connect(recorded_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) {
                // Recorded rows come first and keep their numbers, so ranges pass through
                // unchanged.
                emit dataChanged(index(from.row(), from.column()), index(to.row(), to.column()));
            });
    connect(recorded_, &QAbstractItemModel::headerDataChanged, this,
            &QAbstractItemModel::headerDataChanged);
    connect(recorded_, &QAbstractItemModel::layoutAboutToBeChanged, this,
            [this] { emit layoutAboutToBeChanged(); });
    connect(recorded_, &QAbstractItemModel::layoutChanged, this, [this] { emit layoutChanged(); });
}

bool LiveRowModel::wouldShow() const {
    return running_ && !LiveConnection::isRecorded(connections_.connections(), *running_);
}

// The running row sits at index recordedRows(), just after the last record. It is inserted,
// removed or only refreshed, depending on whether it was shown before and should be now.
void LiveRowModel::setRunning(const std::optional<ledger::ConnectionRecord>& running) {
    running_ = running;
    const bool show = wouldShow();
    const int row = recordedRows();
    if (show && !shown_) {
        beginInsertRows({}, row, row);
        shown_ = true;
        endInsertRows();
    } else if (!show && shown_) {
        beginRemoveRows({}, row, row);
        shown_ = false;
        endRemoveRows();
    } else if (show) {
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    }
}

int LiveRowModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return recordedRows() + (shown_ ? 1 : 0);
}

int LiveRowModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : recorded_->columnCount();
}

QVariant LiveRowModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    // Rows before the running row are answered by the recorded model.
    if (index.row() < recordedRows())
        return recorded_->data(recorded_->index(index.row(), index.column()), role);
    if (!shown_ || !running_)
        return {};

    using Column = DLConnectionsTableSrc::Column;
    const Column column = Column(index.column());
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case Column::Index:
            // Not a record, so no number: a mark instead.
            return QStringLiteral("\u25CF");
        case Column::Date:
            return QString::fromStdString(DLConnections::formatDate(*running_->date));
        case Column::Duration:
            return QString::fromStdString(
                DLConnections::timeToHMS(static_cast<double>(running_->timeElapsed)));
        case Column::Received:
            return QString::fromStdString(
                DLConnections::bytesInHumanReadableForm(running_->inBytes));
        case Column::Sent:
            return QString::fromStdString(
                DLConnections::bytesInHumanReadableForm(running_->outBytes));
        }
        return {};
    case Qt::FontRole: {
        QFont font = QGuiApplication::font();
        font.setItalic(true);
        return font;
    }
    case Qt::ForegroundRole:
        if (column == Column::Index)
            return QColor(0x2e, 0x9e, 0x4f);
        return {};
    case Qt::BackgroundRole: {
        // The palette's highlight colour at alpha 40 of 255 tints the row without hiding the text.
        QColor tint = QGuiApplication::palette().color(QPalette::Highlight);
        tint.setAlpha(40);
        return tint;
    }
    case Qt::ToolTipRole:
        return tr("Running now: the agent records it when it ends");
    case Qt::TextAlignmentRole:
        // Uses the alignment the recorded model gives the column header, so the figures line up
        // with the rows above.
        return recorded_->headerData(index.column(), Qt::Horizontal, role);
    default:
        return {};
    }
}

QVariant LiveRowModel::headerData(int section, Qt::Orientation orientation, int role) const {
    return recorded_->headerData(section, orientation, role);
}

// The running row is enabled only; recorded rows keep the recorded model's flags.
Qt::ItemFlags LiveRowModel::flags(const QModelIndex& index) const {
    if (index.isValid() && index.row() >= recordedRows())
        // Not a record: nothing to select, copy or clear.
        return Qt::ItemIsEnabled;
    return recorded_->flags(recorded_->index(index.row(), index.column()));
}
