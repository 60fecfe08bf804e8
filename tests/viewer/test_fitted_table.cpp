// SPDX-License-Identifier: GPL-2.0-or-later
// The connection table as the window builds it (the recorded rows, the
// running row below them, fitted columns) on the offscreen platform: columns
// wide enough for every text they show, and a running row whose updates
// touch that row alone.
#include "viewer/app/DLConnectionsTableModel.h"
#include "viewer/app/FittedTable.h"
#include "viewer/app/LiveRowModel.h"

#include "QtTestApp.h"

#include "ledger/ConnectionRecord.h"
#include "tests/support/PrivateRoot.h"
#include "viewer/core/DLConnections.h"

#include <QHeaderView>
#include <QPainter>
#include <QSet>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Adds the Qt environment for the whole test binary at static initialisation, before any test
// builds a widget. The pointer is kept only so the call runs.
const auto* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new apptest::QtEnvironment("test_fitted_table"));

using ledger::ConnectionRecord;

// Builds one log entry the way it is stored: a ConnectionRecord turned into a dictionary. Without
// a date, the field stays unset, which later shows as an empty date cell.
platform::Value record(std::optional<int64_t> date, uint64_t seconds, uint64_t in, uint64_t out) {
    ConnectionRecord r;
    if (date)
        r.date = platform::Date{*date};
    r.timeElapsed = seconds;
    r.inBytes = in;
    r.outBytes = out;
    return platform::Value(r.toDictionary());
}

// The running row is handed to setRunning as a record, not as a dictionary.
ConnectionRecord running(int64_t date, uint64_t seconds, uint64_t in, uint64_t out) {
    return ConnectionRecord{platform::Date{date}, seconds, in, out};
}

// Counts the rows the table draws.
class CountingDelegate : public FittedItemDelegate {
public:
    using FittedItemDelegate::FittedItemDelegate;
    // Notes each row asked to paint, then paints it as usual. painted is mutable because paint is
    // a const override.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painted.insert(index.row());
        FittedItemDelegate::paint(painter, option, index);
    }
    // Cleared by the test before each update, so afterwards it holds exactly the rows repainted
    // for that update.
    mutable QSet<int> painted;
};

class FittedTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Dates are formatted in local time. UTC keeps the date texts, and so the fitted widths,
        // the same on every machine.
        setenv("TZ", "UTC", 1);
        tzset();
    }

    // Each call replaces the model, the live-row model that wraps it and the view; the old objects
    // go with their unique_ptrs. The checks measure the view, so it must be shown and exposed
    // first.
    void show(const platform::Array& log) {
        root.writeLog("S-TABLE", log);
        connections.setCurrentWithKey("S-TABLE");
        recorded = std::make_unique<DLConnectionsTableModel>(connections);
        // LiveRowModel wraps the recorded model and is what the view shows, with room for a
        // running row below the recorded ones.
        rows = std::make_unique<LiveRowModel>(recorded.get(), connections);
        view = std::make_unique<QTableView>();
        view->setModel(rows.get());
        FittedTable::install(view.get());
        view->resize(900, 400);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // Every cell's text fits its column: the widths the view would need to
    // show each row in sight unshortened (every row is in sight here).
    void expectEveryTextFits(const std::string& what) {
        SCOPED_TRACE(what);
        // A short wait lets the event loop lay out the view before any size is read.
        QTest::qWait(20);
        const QHeaderView* header = view->horizontalHeader();
        const int last = header->count() - 1;
        const QAbstractItemView* base = view.get();
        // Each column but the last must be at least as wide as the view's size hint for it, which
        // covers its widest cell.
        for (int column = 0; column < last; ++column)
            EXPECT_GE(header->sectionSize(column), base->sizeHintForColumn(column)) << column;
        // The last section stretches to the edge and is always wide enough. What must fit is the
        // content box FittedTable::contentRect gives inside it, taken at the height of the first
        // row.
        const QRect lastSection(header->sectionViewportPosition(last), 0, header->sectionSize(last),
                                view->rowHeight(0));
        EXPECT_GE(FittedTable::contentRect(view.get(), last, lastSection).width(),
                  base->sizeHintForColumn(last));
    }

    testsupport::PrivateRoot root{"dl-fitted"};
    DLConnections connections;
    std::unique_ptr<DLConnectionsTableModel> recorded;
    std::unique_ptr<LiveRowModel> rows;
    std::unique_ptr<QTableView> view;
};

TEST_F(FittedTableTest, ColumnsHoldTheLongestTextsTheyShow) {
    // UINT64_MAX as duration and as both byte counts gives the longest texts a record can produce.
    constexpr uint64_t kHuge = UINT64_MAX;
    // In the unit case each figure sits just below the next unit; for example, 1023 * 1024 + 1000
    // bytes is 1000 bytes short of 1 MiB, and 1048575 is one byte short. -62135596800 and
    // 253402300799 are the first and last seconds of the years 1 and 9999 in UTC. The running
    // row's 3600000000 seconds is a million hours, and 99 << 40 bytes is 99 TiB.
    struct Case {
        const char* what;
        platform::Array log;
        std::optional<ConnectionRecord> live;
    } cases[] = {
        {"short figures", {record(1700000000, 5, 10, 20)}, std::nullopt},
        {"every unit, just under the next",
         {record(1700000000, 59, 1023 * 1024 + 1000, 1048575),
          record(1700000100, 3599, 1073741823, 1024ull * 1048576 - 1000),
          record(1700000200, 359999, 5368709120ull, 1)},
         std::nullopt},
        {"the largest counts and a long duration",
         {record(1700000000, kHuge, kHuge, kHuge), record(std::nullopt, 1, 1, 1)},
         std::nullopt},
        {"dates far from now",
         {record(-62135596800, 1, 1, 1), record(253402300799, 1, 1, 1)},
         std::nullopt},
        {"a running row longer than any record",
         {record(1700000000, 60, 512, 512)},
         running(1800000000, 3600000000ull, 99ull << 40, 7ull << 30)},
    };
    for (auto& c : cases) {
        show(c.log);
        if (c.live)
            rows->setRunning(c.live);
        // showsRunning is true exactly in the cases that gave a running record.
        ASSERT_EQ(rows->showsRunning(), c.live.has_value()) << c.what;
        expectEveryTextFits(c.what);
    }
}

TEST_F(FittedTableTest, TheRunningRowUpdatesOnlyItself) {
    platform::Array log;
    for (int i = 0; i < 12; ++i)
        log.push_back(record(1700000000 + i * 7200, 60 + i, 1000 * i, 100 * i));
    show(log);
    // The view is the delegate's parent and deletes it. It takes the place of the installed
    // delegate only so that paints can be counted.
    auto* delegate = new CountingDelegate(view.get());
    view->setItemDelegate(delegate);
    // The running row is added before the signals are connected, so its insertion is not counted
    // among the updates below.
    rows->setRunning(running(1800000000, 10, 20000, 3000));
    QTest::qWait(50);
    const int runningRow = rows->rowCount() - 1;
    ASSERT_TRUE(rows->showsRunning());

    struct Change {
        int first, last, firstColumn, lastColumn;
    };
    std::vector<Change> changes;
    int resets = 0;
    int headerChanges = 0;
    QObject::connect(rows.get(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         changes.push_back({from.row(), to.row(), from.column(), to.column()});
                     });
    QObject::connect(rows.get(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(rows.get(), &QAbstractItemModel::headerDataChanged, [&] { ++headerChanges; });
    QList<int> widths;
    for (int column = 0; column < rows->columnCount(); ++column)
        widths << view->horizontalHeader()->sectionSize(column);

    // Five seconds of a running link, as the window sees them.
    for (uint64_t second = 11; second <= 15; ++second) {
        // Each of the five updates must repaint the running row alone, not the recorded rows above
        // it.
        delegate->painted.clear();
        rows->setRunning(running(1800000000, second, 2000 * second, 300 * second));
        QTest::qWait(30);
        EXPECT_EQ(delegate->painted, QSet<int>{runningRow}) << second;
    }
    // Every update sends exactly one dataChanged, covering only the running row across every
    // column, and never a reset.
    ASSERT_EQ(changes.size(), 5u);
    for (const Change& c : changes) {
        EXPECT_EQ(c.first, runningRow);
        EXPECT_EQ(c.last, runningRow);
        EXPECT_EQ(c.firstColumn, 0);
        EXPECT_EQ(c.lastColumn, rows->columnCount() - 1);
    }
    EXPECT_EQ(resets, 0);
    // From 11 to 15 seconds, with sizes in proportion, the texts keep their widths, so no header
    // change asks for a refit and every section keeps its size.
    EXPECT_EQ(headerChanges, 0) << "no text of the running row grew wider";
    for (int column = 0; column < rows->columnCount(); ++column)
        EXPECT_EQ(view->horizontalHeader()->sectionSize(column), widths[column]) << column;

    // A text that grows wider (the hours take a third digit) widens its
    // column, once.
    rows->setRunning(running(1800000000, 360000, 30000, 4500));
    // 360000 seconds is 100:00:00, one digit more in the hours, so exactly one header change
    // follows and the columns are fitted again.
    EXPECT_EQ(headerChanges, 1);
    expectEveryTextFits("a third digit of hours");
}

} // namespace
