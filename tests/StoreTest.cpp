// The history store on real SQLite files and on a PostgreSQL server of the test's own, the same
// cases on each: a run read back as written, the schema steps, two programs writing at once, a
// writer killed in the middle of a run, failures that must leave the store as it was, and what
// the history window and the command line read. Then what only a server does: its address, and
// a connection that goes away.

#include "HistorySamples.h"
#include "PostgresServer.h"
#include "QtPrinters.h"

#include <HistoryDatabase.h>
#include <HistoryReader.h>
#include <HistoryReport.h>
#include <RunChanges.h>
#include <SiteReplay.h>
#include <HistoryWriter.h>
#include <ServerAddress.h>
#include <WatchList.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <latch>
#include <map>
#include <thread>

using namespace vantorel;

namespace {

const QString kDomain = QStringLiteral("example.com");

// Runs statements on the store through a connection of its own: the first column of the last
// statement's first row.
QVariant Sql(const QString &location, const QStringList &statements)
{
    const QString name = QStringLiteral("store-test-raw");
    QVariant result;
    {
        EXPECT_EQ(ConnectHistory(name, location), QString());
        QSqlDatabase db = QSqlDatabase::database(name, false);
        QSqlQuery query(db);
        for (const QString &statement : statements)
            EXPECT_TRUE(query.exec(statement)) << statement.toStdString() << ": " << query.lastError().text().toStdString();
        if (query.next())
            result = query.value(0);
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

// The store's schema version, and whether it holds the table.
std::pair<int, bool> VersionAndTable(const QString &location, const QString &table)
{
    const QString name = QStringLiteral("store-test-version");
    std::pair<int, bool> found;
    {
        EXPECT_EQ(ConnectHistory(name, location), QString());
        QSqlDatabase db = QSqlDatabase::database(name, false);
        QSqlError error;
        found = {SchemaVersion(db, error).value_or(-1), db.tables().contains(table)};
    }
    QSqlDatabase::removeDatabase(name);
    return found;
}

struct FileState {
    bool exists = false;
    QByteArray bytes;
    QDateTime modified;
    bool operator==(const FileState &) const = default;
};

FileState StateOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return {true, file.readAll(), QFileInfo(path).lastModified()};
}

// Every field of a row, to compare rows whole and show where they differ.
QString Dump(const StoredRow &row)
{
    QStringList fields{QString::number(row.number), row.address, row.finalUrl, row.verdict, OutcomeName(row.outcome),
                       QString::number(row.pageHad), QString::number(row.httpStatus), row.failureCause,
                       QString::number(row.attempts), row.failedAttempts.join(u'|'), row.charset,
                       RobotsText(row.robots), QString::number(row.rendered), row.renderFailure,
                       row.checkedAt.toString(Qt::ISODateWithMs), row.canonical,
                       row.robotsTxt.value_or(QStringLiteral("(not known)")),
                       row.outboundLinks ? QString::number(*row.outboundLinks) : QStringLiteral("(not counted)")};
    for (const LinkEvidence &link : row.links)
        fields << link.url + u'|' + link.anchor + u'|' + RelText(link) + u'|' + link.targetFailure.value_or(QStringLiteral("(not known)"));
    return fields.join(u'\n');
}

enum class Engine { Sqlite, Postgres };

// Each test has a folder of its own for its files, or databases of its own on the server.
class StoreFixture : public ::testing::Test {
protected:
    explicit StoreFixture(Engine engine) : engine_(engine) {}

    void SetUp() override
    {
        if (engine_ != Engine::Postgres)
            return;
        QString skipReason;
        server_ = PostgresServer::Shared(skipReason);
        if (!server_)
            GTEST_SKIP() << skipReason.toStdString();
        ASSERT_EQ(server_->Error(), QString());
    }

    bool OnServer() const { return engine_ == Engine::Postgres; }

    // The test's store, or another one by name: a file in the test's folder or a database.
    QString Path(const QString &name = QStringLiteral("history.sqlite3"))
    {
        if (!OnServer())
            return dir_.filePath(name);
        QString &location = databases_[name];
        if (location.isEmpty())
            location = server_->NewDatabase();
        return location;
    }

    // Writes a run of rows (address, outcome) to the store and waits until it is written; without
    // an outcome the run never ends. The store's id of the run.
    qint64 WriteRun(RunSource source, const std::vector<std::pair<QString, StoredOutcome>> &rows,
                    std::optional<RunOutcome> outcome = RunOutcome::Completed, const QString &domain = kDomain)
    {
        return WriteRunTo(Path(), source, rows, outcome, domain);
    }

    qint64 WriteRunTo(const QString &location, RunSource source,
                      const std::vector<std::pair<QString, StoredOutcome>> &rows,
                      std::optional<RunOutcome> outcome = RunOutcome::Completed, const QString &domain = kDomain)
    {
        HistoryWriter writer(location);
        qint64 id = 0;
        QObject::connect(&writer, &HistoryWriter::RunStored, [&id](HistoryWriter::Ticket, qint64 runId) { id = runId; });
        const HistoryWriter::Ticket run = writer.BeginRun(domain, source, QDateTime::currentDateTime());
        for (std::size_t i = 0; i < rows.size(); ++i)
            writer.SaveRow(run, SampleRow(static_cast<int>(i + 1), rows[i].first, rows[i].second));
        if (outcome)
            writer.EndRun(run, *outcome, std::nullopt);
        writer.WaitUntilWritten();
        QCoreApplication::processEvents();
        EXPECT_EQ(writer.FirstFailure(), QString());
        return id;
    }

    const Engine engine_;
    PostgresServer *server_ = nullptr;
    QTemporaryDir dir_;
    std::map<QString, QString> databases_;
};

class StoreTest : public StoreFixture, public ::testing::WithParamInterface<Engine> {
protected:
    StoreTest() : StoreFixture(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(Engines, StoreTest, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         [](const ::testing::TestParamInfo<Engine> &info) {
                             return info.param == Engine::Sqlite ? "SQLite" : "PostgreSQL";
                         });

TEST_P(StoreTest, ARunReadsBackRowForRowAndARunWithoutAnEndReadsAsInterrupted)
{
    std::vector<StoredRow> rows;
    rows.push_back(SampleRow(1, QStringLiteral("https://a.example.org/页面?q=1&r=\"2\"")));
    rows.back().checkedAt = QDateTime(QDate(2026, 12, 1), QTime(9, 30, 15, 123));
    rows.back().robots.noindex = true;
    rows.back().rendered = true;
    // What the page was worth: a robots.txt and a target that could not be had are not known.
    rows.back().canonical = QStringLiteral("https://a.example.org/main");
    rows.back().outboundLinks = 12;
    rows.back().links[0].targetFailure = QStringLiteral("目标页返回 404");
    rows.back().links[1].targetFailure = QString();
    rows.push_back(SampleRow(2, QStringLiteral("http://b.example.org/"), StoredOutcome::Removed));
    rows.back().links.clear();
    rows.back().charset = QStringLiteral("GB18030");
    rows.back().robots = {true, true};
    rows.back().renderFailure = QStringLiteral("渲染失败：浏览器意外退出");
    rows.push_back(SampleRow(3, QStringLiteral("http://c.example.org/"), StoredOutcome::Unreachable));
    rows.back().links.clear();
    rows.back().finalUrl.clear();
    rows.back().charset.clear();
    rows.back().attempts = 3;
    rows.back().failedAttempts = {QStringLiteral("HTTP 503"), QStringLiteral("连接超时")};
    rows.push_back(SampleRow(4, QStringLiteral("http://d.example.org/"), StoredOutcome::NoWeight));
    rows.back().links[0].sponsored = true;
    rows.back().outboundLinks = 0;
    rows.back().robotsTxt = QStringLiteral("*, Googlebot, Baiduspider");
    for (LinkEvidence &link : rows.back().links)
        link.targetFailure = QString();
    rows.push_back(SampleRow(5, QStringLiteral("http://e.example.org/"), StoredOutcome::Unreachable));
    rows.back().pageHad = true; // it answered 503
    rows.back().httpStatus = 503;
    rows.back().failureCause.clear();

    const QDateTime started(QDate(2026, 12, 1), QTime(9, 30, 0, 5));
    const QDateTime ended(QDate(2026, 12, 1), QTime(9, 31, 2, 999));
    std::vector<qint64> ids;
    {
        HistoryWriter writer(Path());
        QObject::connect(&writer, &HistoryWriter::RunStored,
                         [&ids](HistoryWriter::Ticket, qint64 runId) { ids.push_back(runId); });
        const HistoryWriter::Ticket complete = writer.BeginRun(kDomain, RunSource::Search, started);
        for (const StoredRow &row : rows)
            writer.SaveRow(complete, row);
        writer.EndRun(complete, RunOutcome::Completed, QStringLiteral("百度为您找到相关结果约1,234个"), ended);
        const HistoryWriter::Ticket unended = writer.BeginRun(kDomain, RunSource::Recheck, ended);
        writer.SaveRow(unended, rows[0]);
        writer.WaitUntilWritten();
        QCoreApplication::processEvents();
        EXPECT_EQ(writer.FirstFailure(), QString());
    }
    ASSERT_EQ(ids.size(), 2u);

    HistoryReader reader(Path());
    const std::optional<StoredRun> run = reader.Run(ids[0]);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->domain, kDomain);
    EXPECT_EQ(run->source, RunSource::Search);
    EXPECT_EQ(run->startedAt, started);
    EXPECT_EQ(run->endedAt, ended);
    EXPECT_EQ(run->outcome, RunOutcome::Completed);
    EXPECT_EQ(run->countText, QStringLiteral("百度为您找到相关结果约1,234个"));
    const std::vector<StoredRow> read = reader.Rows(ids[0]);
    ASSERT_EQ(read.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(Dump(read[i]), Dump(rows[i]));

    const std::optional<StoredRun> interrupted = reader.Run(ids[1]);
    ASSERT_TRUE(interrupted);
    EXPECT_TRUE(interrupted->Interrupted());
    EXPECT_EQ(RunOutcomeWord(*interrupted), QStringLiteral("中断"));
    EXPECT_EQ(interrupted->source, RunSource::Recheck);
    EXPECT_FALSE(interrupted->endedAt.isValid());
    EXPECT_EQ(reader.Rows(ids[1]).size(), 1u);
    EXPECT_EQ(reader.Error(), QString());
}

// Rows written many to a statement: two runs' rows queued in turn, more of them than one
// statement takes, from none to five links each, and one row number twice (a statement returns
// the rows' ids by their numbers), each read back whole under its own run.
TEST_P(StoreTest, ManyRowsOfTwoRunsQueuedTogetherReadBackEachWithItsLinks)
{
    std::map<HistoryWriter::Ticket, QStringList> written;
    std::map<HistoryWriter::Ticket, qint64> ids;
    {
        HistoryWriter writer(Path());
        QObject::connect(&writer, &HistoryWriter::RunStored,
                         [&ids](HistoryWriter::Ticket ticket, qint64 runId) { ids[ticket] = runId; });
        const HistoryWriter::Ticket runs[] = {writer.BeginRun(kDomain, RunSource::Search, QDateTime::currentDateTime()),
                                              writer.BeginRun(kDomain, RunSource::Recheck, QDateTime::currentDateTime())};
        for (int i = 0; i < 300; ++i) {
            const HistoryWriter::Ticket run = runs[(i / 7) % 2];
            StoredRow row = SampleRow(i == 155 ? 154 : i, QStringLiteral("http://r%1.example.org/").arg(i));
            row.links.resize(static_cast<std::size_t>(i % 6), {QStringLiteral("https://example.com/%1").arg(i), QStringLiteral("锚 %1").arg(i)});
            written[run] << Dump(row);
            writer.SaveRow(run, std::move(row));
        }
        for (const HistoryWriter::Ticket run : runs)
            writer.EndRun(run, RunOutcome::Completed, std::nullopt);
        writer.WaitUntilWritten();
        QCoreApplication::processEvents();
        ASSERT_EQ(writer.FirstFailure(), QString());
    }
    ASSERT_EQ(ids.size(), 2u);
    HistoryReader reader(Path());
    for (auto &[ticket, rows] : written) {
        QStringList read;
        for (const StoredRow &row : reader.Rows(ids[ticket]))
            read << Dump(row);
        rows.sort();
        read.sort();
        EXPECT_EQ(read, rows);
    }
    EXPECT_EQ(reader.Error(), QString());
}

TEST_P(StoreTest, SchemaStepsRunFromTheStoresVersionOnAndANewerStoreIsLeftAlone)
{
    // The current schema, then two steps of a later program.
    std::vector<SchemaStep> steps(HistorySchema().begin(), HistorySchema().end());
    const int current = static_cast<int>(steps.size());
    steps.push_back({{QStringLiteral("ALTER TABLE run ADD COLUMN note VARCHAR(40)")}});
    steps.push_back({{QStringLiteral("CREATE TABLE later (x INTEGER)")}});
    const auto open = [&](const QString &location, std::span<const SchemaStep> known, bool reader = false) {
        OpenOptions options;
        options.schema = known;
        options.readOnly = reader;
        const QString reason = OpenHistory(QStringLiteral("store-test-open"), location, options);
        if (reason.isEmpty() && reader) {
            QSqlQuery write(QSqlDatabase::database(QStringLiteral("store-test-open"), false));
            EXPECT_FALSE(write.exec(QStringLiteral("INSERT INTO run (domain_name, source, started_at) VALUES ('x', 'search', 1)")))
                << "a reader's connection never writes";
        }
        QSqlDatabase::removeDatabase(QStringLiteral("store-test-open"));
        return reason;
    };
    // As a program that knows that many steps leaves it, with a run in it.
    const auto makeStore = [&](const QString &location, int version) {
        EXPECT_EQ(open(location, std::span(steps).first(static_cast<std::size_t>(version))), QString());
        Sql(location, {QStringLiteral("INSERT INTO run (domain_name, source, started_at) VALUES ('kept.com', 'search', 1)")});
    };
    struct Case {
        const char *name;
        int made;              // the version of the store beforehand; -1: none
        int known;             // steps the opening program knows
        QString reason;        // why it is refused; empty: it opens
        int version;           // of the store afterwards
        bool reader = false;   // opened to read
    };
    std::vector<SchemaStep> broken = steps;
    broken.back() = {{QStringLiteral("CREATE TABLE later (x INTEGER)"), QStringLiteral("CREATE TABLE run (x INTEGER)")}};
    const std::vector<Case> cases = {
        {"a new store takes every step", -1, current + 2, {}, current + 2},
        {"the current version takes the later steps", current, current + 2, {}, current + 2},
        {"one step behind takes only the last", current + 1, current + 2, {}, current + 2},
        {"a newer store is refused", current + 2, current + 1, QStringLiteral("由较新版本的程序写入"), current + 2},
        {"a reader refuses a newer store", current + 2, current + 1, QStringLiteral("由较新版本的程序写入"), current + 2, true},
        {"a reader has an older store brought up to date", current, current + 2, {}, current + 2, true},
        {"a reader of the current version changes nothing", current + 2, current + 2, {}, current + 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Path(QString::fromLatin1(c.name).replace(u' ', u'-'));
        if (c.made >= 0)
            makeStore(path, c.made);
        const FileState before = StateOf(path);
        const QString reason = open(path, std::span(steps).first(static_cast<std::size_t>(c.known)), c.reader);
        if (c.reader && c.made == c.known) {
            EXPECT_EQ(StateOf(path), before);
        }
        if (c.reason.isEmpty()) {
            EXPECT_EQ(reason, QString());
            // A step already taken would fail if it ran again, so each ran exactly once.
            EXPECT_EQ(Sql(path, {QStringLiteral("SELECT COUNT(*) FROM later")}), 0);
            EXPECT_EQ(Sql(path, {QStringLiteral("SELECT COUNT(note) FROM run")}), 0);
        } else {
            EXPECT_TRUE(reason.contains(c.reason)) << reason.toStdString();
            EXPECT_EQ(StateOf(path), before);
        }
        if (c.made >= 0) {
            EXPECT_EQ(Sql(path, {QStringLiteral("SELECT domain_name FROM run")}), QStringLiteral("kept.com"));
        }
        EXPECT_EQ(VersionAndTable(path, QStringLiteral("later")), std::pair(c.version, true));
    }

    // A step that fails leaves the store at the version before it, with nothing of the step.
    const QString path = Path(QStringLiteral("broken"));
    makeStore(path, current + 1);
    EXPECT_NE(open(path, broken), QString());
    EXPECT_EQ(VersionAndTable(path, QStringLiteral("later")), std::pair(current + 1, false));
}

TEST_P(StoreTest, AStoreOfTheFirstVersionKeepsEachSiteUnderOneKey)
{
    OpenOptions first;
    first.schema = HistorySchema().first(1);
    ASSERT_EQ(OpenHistory(QStringLiteral("store-test-first"), Path(), first), QString());
    QSqlDatabase::removeDatabase(QStringLiteral("store-test-first"));
    QStringList made;
    const struct {
        const char *domain;
        const char *address;
        const char *outcome;
        int status;
        const char *cause;
    } runs[] = {
        {"www.watch.cn", "http://a.example.org/", "passes-weight", 200, ""},
        {"watch.cn", "http://a.example.org/", "removed", 200, ""},
        {"中文.com", "http://b.example.org/", "unreachable", 0, "连接超时"},
        {"xn--fiq228c.com", "http://b.example.org/", "unreachable", 503, ""},
        {"other.org", "http://a.example.org/", "no-weight", 200, ""},
    };
    for (const auto &run : runs) {
        made << QStringLiteral("INSERT INTO run (domain_name, source, started_at, ended_at, outcome) "
                               "VALUES ('%1', 'recheck', 1, 2, 'completed')").arg(QString::fromUtf8(run.domain))
             << QStringLiteral("INSERT INTO run_row (run_id, domain_name, row_no, address, final_address, verdict, outcome, "
                               "http_status, failure_cause, attempts, charset, robots, checked_at) "
                               "SELECT MAX(id), '%1', 1, '%2', '', '', '%3', %4, '%5', 1, '', '', 1 FROM run")
                    .arg(QString::fromUtf8(run.domain), QString::fromLatin1(run.address), QString::fromLatin1(run.outcome))
                    .arg(run.status)
                    .arg(QString::fromUtf8(run.cause));
    }
    Sql(Path(), made);
    ASSERT_EQ(OpenHistory(QStringLiteral("store-test-merge"), Path()), QString());
    QSqlDatabase::removeDatabase(QStringLiteral("store-test-merge"));

    QStringList sites;
    for (const DomainSummary &site : HistoryReader(Path()).Domains())
        sites << site.domain;
    sites.sort();
    EXPECT_EQ(sites, QStringList({QStringLiteral("other.org"), QStringLiteral("watch.cn"), QStringLiteral("xn--fiq228c.com")}));
    EXPECT_EQ(Sql(Path(), {QStringLiteral("SELECT COUNT(*) FROM run_check c JOIN run u ON u.id = c.run_id "
                                          "JOIN address a ON a.id = c.address_id WHERE a.domain_name <> u.domain_name")}),
              0);
    HistoryReader reader(Path());
    const std::vector<RunSummary> watch = reader.Runs(QStringLiteral("WWW.Watch.CN."));
    ASSERT_EQ(watch.size(), 2u);
    EXPECT_EQ(watch[0].lost, 1) << "one address, one history: 有效 under www., removed under the bare name";
    const std::vector<RunSummary> chinese = reader.Runs(QStringLiteral("中文.com"));
    ASSERT_EQ(chinese.size(), 2u);
    // A row of the first version had a page when it had no failure cause: a 503 did.
    EXPECT_TRUE(reader.Rows(chinese[0].run.id).at(0).pageHad);
    EXPECT_FALSE(reader.Rows(chinese[1].run.id).at(0).pageHad);
    EXPECT_EQ(Sql(Path(), {QStringLiteral("SELECT COUNT(*) FROM run_check r JOIN row_state s ON s.id = r.state_id WHERE s.page_had = 1")}), 4);
}

TEST_P(StoreTest, TwoProgramsWritingAtOnceLoseNothing)
{
    constexpr int kRuns = 100, kRows = 20;
    std::vector<std::unique_ptr<QProcess>> writers;
    for (const char *tag : {"a", "b"}) {
        writers.push_back(std::make_unique<QProcess>());
        writers.back()->start(QStringLiteral(STORE_HELPER),
                              {QStringLiteral("runs"), Path(), QString::number(kRuns), QString::number(kRows),
                               QString::fromLatin1(tag)});
    }
    for (const auto &writer : writers) {
        ASSERT_TRUE(writer->waitForFinished(50000));
        EXPECT_EQ(writer->exitCode(), 0);
        EXPECT_EQ(writer->readAllStandardOutput(), QByteArray()) << "a failure was reported";
    }
    HistoryReader reader(Path());
    const std::vector<RunSummary> runs = reader.Runs(kDomain);
    EXPECT_EQ(runs.size(), 2u * kRuns);
    for (const RunSummary &run : runs) {
        EXPECT_EQ(run.run.outcome, RunOutcome::Completed);
        EXPECT_EQ(run.rows, kRows);
    }
    EXPECT_EQ(reader.KnownValidAddresses(kDomain).size(), 2 * kRuns * kRows);
    // Each completed run has a place of its own in the order the runs completed.
    EXPECT_EQ(Sql(Path(), {QStringLiteral("SELECT COUNT(DISTINCT end_order) FROM run")}).toInt(), 2 * kRuns);
}

// Two runs of a site at once, through connections of their own: the one started first completes
// last. A loss both found is told by the one that completed first; what only the other found is
// told by it.
TEST_P(StoreTest, TwoRunsOfASiteAtOnceTellEachChangeOnce)
{
    using enum StoredOutcome;
    const QString x = QStringLiteral("http://x.example.org/"), y = QStringLiteral("http://y.example.org/");
    WriteRun(RunSource::Recheck, {{x, PassesWeight}, {y, PassesWeight}});
    HistoryWriter first(Path()), second(Path());
    const HistoryWriter::Ticket early = first.BeginRun(kDomain, RunSource::Recheck, QDateTime::currentDateTime());
    first.WaitUntilWritten();
    const HistoryWriter::Ticket late = second.BeginRun(kDomain, RunSource::Recheck, QDateTime::currentDateTime());
    first.SaveRow(early, SampleRow(1, x, Removed));
    first.WaitUntilWritten();
    second.SaveRow(late, SampleRow(1, x, Removed));
    second.SaveRow(late, SampleRow(2, y, Removed));
    second.EndRun(late, RunOutcome::Completed, std::nullopt);
    second.WaitUntilWritten();
    first.SaveRow(early, SampleRow(2, y, Removed));
    first.EndRun(early, RunOutcome::Completed, std::nullopt);
    first.WaitUntilWritten();
    ASSERT_EQ(first.FirstFailure() + second.FirstFailure(), QString());

    HistoryReader reader(Path());
    const std::vector<RunSummary> runs = reader.Runs(kDomain); // the late run first
    ASSERT_EQ(runs.size(), 3u);
    const qint64 earlyId = runs[1].run.id;
    const auto lost = [&reader](qint64 run) {
        QStringList found;
        if (const std::optional<RunChanges> changes = reader.Changes(run))
            for (const RowChange &change : changes->changes)
                found << ChangeWord(change.kind) + u' ' + change.address;
        return found;
    };
    EXPECT_EQ(lost(runs[0].run.id), (QStringList{QStringLiteral("丢失 ") + x, QStringLiteral("丢失 ") + y}));
    EXPECT_EQ(lost(earlyId), QStringList()) << "both losses were told by the run that completed first";
    EXPECT_EQ(runs[0].lost, 2);
    EXPECT_EQ(runs[1].lost, 0);
}

TEST_P(StoreTest, AWriterKilledInTheMiddleOfARunLeavesItInterruptedAndTheRestWhole)
{
    constexpr int kDone = 3, kRows = 20;
    QProcess writer;
    writer.start(QStringLiteral(STORE_HELPER), {QStringLiteral("hang"), Path(), QString::number(kDone), QString::number(kRows)});
    ASSERT_TRUE(writer.waitForReadyRead(30000));
    ASSERT_EQ(writer.readLine(), "ready\n");
    QThread::msleep(100); // the writer is in the middle of its rows
    ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
    ASSERT_TRUE(writer.waitForFinished(10000));

    if (!OnServer()) {
        EXPECT_EQ(Sql(Path(), {QStringLiteral("PRAGMA integrity_check")}), QStringLiteral("ok"));
    }
    HistoryReader reader(Path());
    std::vector<RunSummary> runs = reader.Runs(kDomain);
    ASSERT_EQ(runs.size(), kDone + 1u);
    std::reverse(runs.begin(), runs.end());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[i].run.Interrupted(), i == kDone);
        const std::vector<StoredRow> rows = reader.Rows(runs[i].run.id);
        if (i < kDone)
            EXPECT_EQ(rows.size(), std::size_t{kRows});
        else
            EXPECT_GE(rows.size(), std::size_t{kRows});
        for (std::size_t n = 0; n < rows.size(); ++n) {
            EXPECT_EQ(rows[n].number, static_cast<int>(n + 1));
            EXPECT_EQ(rows[n].links.size(), 3u);
        }
    }
}

TEST(StoreFailureReason, EveryClassOfSQLiteAndServerFailureInChinese)
{
    const QString path = QStringLiteral("/data/history.sqlite3");
    const QString server = QStringLiteral("postgresql://ann:Hunter2@db.example/team"); // never shown
    const struct {
        const char *code; // as Qt passes it on: SQLite's extended code, or a server's SQLSTATE
        QString reason;
        bool onServer = false;
        QSqlError::ErrorType type = QSqlError::TransactionError;
    } cases[] = {
        {"5", QStringLiteral("文件 /data/history.sqlite3 正被其他程序使用，等待超时")},
        {"517", QStringLiteral("文件 /data/history.sqlite3 正被其他程序使用，等待超时")}, // BUSY_SNAPSHOT
        {"6", QStringLiteral("文件 /data/history.sqlite3 被其他程序锁定")},
        {"1032", QStringLiteral("文件 /data/history.sqlite3 只读")}, // READONLY_DBMOVED
        {"13", QStringLiteral("磁盘已满")},
        {"11", QStringLiteral("文件 /data/history.sqlite3 已损坏或不是历史记录")},
        {"26", QStringLiteral("文件 /data/history.sqlite3 已损坏或不是历史记录")},
        {"1555", QStringLiteral("文件 /data/history.sqlite3 中的记录互相矛盾，写入被拒绝")}, // CONSTRAINT_PRIMARYKEY
        {"266", QStringLiteral("读写文件 /data/history.sqlite3 出错")}, // IOERR_READ
        {"14", QStringLiteral("无法打开或创建文件 /data/history.sqlite3")},
        {"3", QStringLiteral("没有访问文件 /data/history.sqlite3 的权限")},
        {"7", QStringLiteral("内存不足，无法读写文件 /data/history.sqlite3")},
        {"1", QStringLiteral("读写文件 /data/history.sqlite3 出错（SQLite 错误 1）")},
        {"", QStringLiteral("读写文件 /data/history.sqlite3 出错")}, // a failure of the driver's own
        {"", QStringLiteral("无法连接 PostgreSQL 服务器 db.example:5432（the server's words）"), true, QSqlError::ConnectionError},
        {"", QStringLiteral("与 PostgreSQL 服务器 db.example:5432 的连接中断（the server's words）"), true},
        {"57P01", QStringLiteral("与 PostgreSQL 服务器 db.example:5432 的连接中断（the server's words）"), true},
        {"08006", QStringLiteral("与 PostgreSQL 服务器 db.example:5432 的连接中断（the server's words）"), true},
        {"53100", QStringLiteral("PostgreSQL 服务器 db.example:5432 的磁盘已满"), true},
        {"57014", QStringLiteral("数据库服务器 db.example:5432 30 秒没有回应"), true},
        {"42501", QStringLiteral("没有访问 PostgreSQL 服务器 db.example:5432 上的数据库 team 的权限（the server's words）"), true},
        {"55P03", QStringLiteral("PostgreSQL 服务器 db.example:5432 上的数据库 team 被其他程序锁定"), true},
        {"25006", QStringLiteral("PostgreSQL 服务器 db.example:5432 上的数据库 team 只读"), true},
        {"23505", QStringLiteral("PostgreSQL 服务器 db.example:5432 上的数据库 team 中的记录互相矛盾，写入被拒绝（the server's words）"), true},
        {"22P02", QStringLiteral("PostgreSQL 服务器 db.example:5432 报错（the server's words）"), true},
    };
    for (const auto &c : cases) {
        const QSqlError error(QStringLiteral("Unable to commit transaction"),
                              c.onServer ? QStringLiteral("the server's  words\n") : QStringLiteral("database or disk is full"),
                              c.type, QString::fromLatin1(c.code));
        EXPECT_EQ(StoreFailureReason(error, c.onServer ? server : path), c.reason) << c.code;
    }
}

// A server that drops the writer's connection in the middle of a transaction (as a restart does)
// loses that transaction, not the run: it is written again whole, counted once.
TEST_P(StoreTest, AConnectionLostInTheMiddleOfATransactionIsWrittenAgainWhole)
{
    if (!OnServer())
        GTEST_SKIP() << "a file has no connection to lose";
    WriteRun(RunSource::Search, {{QStringLiteral("https://kept.example.org/"), StoredOutcome::PassesWeight}});
    QString invalid;
    // The backend ends itself the first time checks are written; a sequence is not rolled back.
    ASSERT_EQ(server_->Exec(ParseServerAddress(Path(), invalid)->database,
                            {QStringLiteral("CREATE SEQUENCE drop_once"),
                             QStringLiteral("CREATE FUNCTION drop_once() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                                            "IF nextval('drop_once') = 1 THEN PERFORM pg_terminate_backend(pg_backend_pid()); "
                                            "PERFORM pg_sleep(5); END IF; RETURN NULL; END $$"),
                             QStringLiteral("CREATE TRIGGER drop_once AFTER INSERT ON run_check FOR EACH STATEMENT "
                                            "EXECUTE FUNCTION drop_once()")}),
              QString());
    const qint64 id = WriteRun(RunSource::Recheck, {{QStringLiteral("https://kept.example.org/"), StoredOutcome::Removed},
                                                    {QStringLiteral("https://new.example.org/"), StoredOutcome::PassesWeight},
                                                    {QStringLiteral("https://down.example.org/"), StoredOutcome::Unreachable}});
    HistoryReader reader(Path());
    EXPECT_EQ(reader.Rows(id).size(), 3u);
    const std::vector<RunSummary> runs = reader.Runs(kDomain);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(std::tuple(runs[0].rows, runs[0].valid, runs[0].removed, runs[0].unreachable), std::tuple(3, 1, 1, 1));
}

TEST_P(StoreTest, AFailingStoreIsSaidOncePerRunAndLeftAsItWas)
{
    // The store has a completed run before each case writes two runs of its own.
    const auto earlierRun = [this](const QString &path) {
        WriteRunTo(path, RunSource::Search, {{QStringLiteral("https://kept.example.org/"), StoredOutcome::PassesWeight}});
    };
    struct Case {
        const char *name;
        std::function<QString()> make; // the store's location
        QStringList options;
        QString reason; // what each line said starts with
        bool untouched; // a file byte for byte, and its time; a database keeps its one run
    };
    // A database as its owner sees it, and the same database as a writer that fails sees it.
    QString owned;
    const auto withEarlierRun = [&](const QString &user, const QString &password) {
        owned = Path(QString::fromLatin1(user.toLatin1() + password.toLatin1()));
        earlierRun(owned);
        QString invalid;
        return server_->Address(ParseServerAddress(owned, invalid)->database, user, password);
    };
    const QString shownServer = OnServer() ? server_->SocketFolder() + QStringLiteral(":5432") : QString();
    const std::vector<Case> serverCases = {
        {"a server that cannot be reached",
         [&] {
             QDir(dir_.path()).mkdir(QStringLiteral("nowhere"));
             return QStringLiteral("postgresql://vantorel@/history?host=") + dir_.filePath(QStringLiteral("nowhere"));
         },
         {}, QStringLiteral("无法连接 PostgreSQL 服务器 %1:5432（").arg(dir_.filePath(QStringLiteral("nowhere"))), true},
        {"a login refused",
         [&] { return withEarlierRun(QLatin1String(PostgresServer::kGuest), QStringLiteral("wrong")); },
         {}, QStringLiteral("无法连接 PostgreSQL 服务器 %1（").arg(shownServer), true},
        {"a login without the right to the tables",
         [&] {
             return withEarlierRun(QLatin1String(PostgresServer::kGuest), QLatin1String(PostgresServer::kGuestPassword));
         },
         {}, QStringLiteral("没有访问 PostgreSQL 服务器 %1 上的数据库 ").arg(shownServer), true},
    };
    const std::vector<Case> fileCases = {
        {"unwritable folder",
         [&] {
             QDir(dir_.path()).mkdir(QStringLiteral("locked"));
             QFile::setPermissions(Path(QStringLiteral("locked")), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
             return Path(QStringLiteral("locked/history.sqlite3"));
         },
         {QStringLiteral("--as-nobody")}, QStringLiteral("无法打开或创建文件 %1"), true},
        {"read-only file",
         [&] {
             const QString path = Path(QStringLiteral("read-only.sqlite3"));
             earlierRun(path);
             QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadOther);
             return path;
         },
         {QStringLiteral("--as-nobody")}, QStringLiteral("文件 %1 只读"), true},
        {"random bytes",
         [&] {
             const QString path = Path(QStringLiteral("random.sqlite3"));
             QByteArray bytes(8192, '\0');
             QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
             QFile file(path);
             EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
             return path;
         },
         {}, QStringLiteral("文件 %1 已损坏或不是历史记录"), true},
        // A full disk, as SQLite sees one when a file may grow by no page.
        {"full disk",
         [&] {
             const QString path = Path(QStringLiteral("full.sqlite3"));
             earlierRun(path);
             return path;
         },
         {QStringLiteral("--max-pages"), QStringLiteral("1")}, QStringLiteral("磁盘已满"), false},
    };
    QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                           QFile::WriteOther | QFile::ExeOther);
    for (const Case &c : OnServer() ? serverCases : fileCases) {
        SCOPED_TRACE(c.name);
        owned.clear();
        const QString path = c.make();
        const FileState before = StateOf(path);
        QProcess writer;
        writer.start(QStringLiteral(STORE_HELPER), QStringList{QStringLiteral("save"), path} + c.options);
        ASSERT_TRUE(writer.waitForFinished(30000));
        EXPECT_EQ(writer.exitCode(), 0);
        const QStringList said = QString::fromUtf8(writer.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        const QString reason = c.reason.contains(u'%') ? c.reason.arg(path) : c.reason;
        ASSERT_EQ(said.size(), 2) << said.join(u'\n').toStdString();
        for (const QString &line : said)
            EXPECT_TRUE(OnServer() ? line.startsWith(reason) : line == reason) << line.toStdString();
        if (!owned.isEmpty()) {
            HistoryReader reader(owned);
            EXPECT_EQ(reader.Runs(kDomain).size(), 1u);
            continue;
        }
        if (c.untouched) {
            EXPECT_EQ(StateOf(path), before);
            continue;
        }
        EXPECT_GE(QFileInfo(path).size(), before.bytes.size());
        EXPECT_EQ(Sql(path, {QStringLiteral("PRAGMA integrity_check")}), QStringLiteral("ok"));
        HistoryReader reader(path);
        const std::vector<RunSummary> runs = reader.Runs(kDomain);
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs.back().run.outcome, RunOutcome::Completed);
        EXPECT_EQ(reader.Rows(runs.back().run.id).size(), 1u);
        for (std::size_t i = 0; i + 1 < runs.size(); ++i)
            EXPECT_TRUE(runs[i].run.Interrupted());
    }
    QFile::setPermissions(dir_.filePath(QStringLiteral("locked")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_P(StoreTest, ADomainsRunsChangesLastChecksAndKnownAddressesReadAsTheHistoryWindowNeedsThem)
{
    using enum StoredOutcome;
    const QString a = QStringLiteral("http://a.example.org/"), b = QStringLiteral("http://b.example.org/"),
                  c = QStringLiteral("http://c.example.org/"), d = QStringLiteral("http://d.example.org/"),
                  e = QStringLiteral("http://e.example.org/");
    const qint64 first = WriteRun(RunSource::Search, {{a, PassesWeight}, {b, NoWeight}, {c, Removed}, {d, Unreachable}});
    const qint64 second = WriteRun(RunSource::Search, {{a, Removed}, {b, Unreachable}, {c, PassesWeight}, {e, PassesWeight}});
    // b was unreachable in the run it is compared with, and 有效 the last time it could be had.
    const qint64 recheck = WriteRun(RunSource::Recheck, {{a, PassesWeight}, {b, Removed}});
    const qint64 unended = WriteRun(RunSource::Search, {{a, NoWeight}}, std::nullopt);
    WriteRun(RunSource::Search, {{a, PassesWeight}}, RunOutcome::Completed, QStringLiteral("other.com"));

    HistoryReader reader(Path());
    const std::vector<RunSummary> runs = reader.Runs(kDomain);
    ASSERT_EQ(runs.size(), 4u);
    const std::vector<std::pair<qint64, int>> expectedLost = {{unended, 0}, {recheck, 1}, {second, 1}, {first, 0}};
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].run.id, expectedLost[i].first);
        EXPECT_EQ(runs[i].lost, expectedLost[i].second) << i;
    }
    EXPECT_EQ((std::vector<int>{runs[2].rows, runs[2].valid, runs[2].removed, runs[2].unreachable}),
              (std::vector<int>{4, 2, 1, 1}));

    const auto kinds = [&reader](qint64 run) {
        std::vector<std::pair<ChangeKind, QString>> found;
        if (const std::optional<RunChanges> changes = reader.Changes(run))
            for (const RowChange &change : changes->changes)
                found.emplace_back(change.kind, change.address);
        return found;
    };
    using enum ChangeKind;
    EXPECT_EQ(kinds(second), (std::vector<std::pair<ChangeKind, QString>>{
                                 {Lost, a}, {BecameUnreachable, b}, {Restored, c}, {Added, e}, {NoLongerListed, d}}));
    EXPECT_EQ(kinds(recheck), (std::vector<std::pair<ChangeKind, QString>>{{Restored, a}, {Lost, b}}));
    EXPECT_EQ(kinds(unended), (std::vector<std::pair<ChangeKind, QString>>{{BecameNofollow, a}}));
    // As --history and --changes print them: an unended run, a loss after a check that could not be had.
    EXPECT_EQ(RunsTable(runs).rows[0][3], QStringLiteral("中断"));
    const QJsonArray listed = RunsJson(kDomain, runs)[QStringLiteral("runs")].toArray();
    EXPECT_EQ(listed[0][QStringLiteral("outcome")], QStringLiteral("interrupted"));
    EXPECT_EQ(ChangesTable(*reader.Changes(recheck)).rows[1],
              (QStringList{QStringLiteral("丢失"), QStringLiteral("2"), b,
                           QStringLiteral("有效，不传递权重；锚文本“首页 2”、“商店”、“a page of the shop”"), QStringLiteral("已失效"),
                           QStringLiteral("HTTP 200，链接 https://example.com/（锚文本“首页 2”）")}));
    EXPECT_EQ(reader.Changes(recheck)->previous->id, second);
    EXPECT_EQ(reader.Changes(unended)->previous->id, recheck);
    EXPECT_FALSE(reader.Changes(first)->previous);

    const QHash<QString, AddressPast> last = reader.LastChecks(kDomain, {a, b, QStringLiteral("http://never.example.org/")}, recheck);
    ASSERT_EQ(last.size(), 2);
    EXPECT_EQ(last[a].last->outcome, Removed);
    EXPECT_EQ(last[b].last->outcome, Unreachable);
    EXPECT_EQ(last[b].lastReachable->outcome, NoWeight);
    EXPECT_EQ(last[b].lastReachable->anchors, (QStringList{QStringLiteral("首页 2"), QStringLiteral("商店"), QStringLiteral("a page of the shop")}));
    // The unended run's check is no past: what it found is told by the next run that completes.
    EXPECT_EQ(reader.LastChecks(kDomain, {a})[a].last->outcome, PassesWeight);
    // Any form of the site's name reads its history.
    EXPECT_EQ(reader.LastChecks(QStringLiteral("http://WWW.Example.COM./x"), {a})[a].last->outcome, PassesWeight);
    EXPECT_EQ(reader.KnownValidAddresses(kDomain), (QStringList{a, b, c, e}));

    std::vector<DomainSummary> domains = reader.Domains();
    ASSERT_EQ(domains.size(), 2u);
    EXPECT_EQ(domains[0].domain, QStringLiteral("other.com"));
    EXPECT_EQ(domains[1].runs, 4);
    EXPECT_EQ(domains[1].last.run.id, unended);

    {
        HistoryWriter writer(Path());
        writer.DeleteRun(second);
        writer.WaitUntilWritten();
        // The recheck is now compared with the first run, where b was 有效.
        EXPECT_EQ(kinds(recheck), (std::vector<std::pair<ChangeKind, QString>>{{Lost, b}}));
        writer.DeleteDomain(kDomain);
        writer.WaitUntilWritten();
        EXPECT_EQ(writer.FirstFailure(), QString());
    }
    domains = reader.Domains();
    ASSERT_EQ(domains.size(), 1u);
    EXPECT_EQ(domains[0].domain, QStringLiteral("other.com"));
    EXPECT_EQ(Sql(Path(), {QStringLiteral("SELECT COUNT(*) FROM run_check r JOIN state_link l ON l.state_id = r.state_id")}), 3);
    EXPECT_EQ(reader.Error(), QString());
}


TEST(ServerAddressTest, AddressesReadAsLibpqReadsThem)
{
    struct Case {
        const char *address;
        QString host;
        int port;
        QString user, password, database;
        QStringList options; // besides the time-out and the name, unless given
        QString error;       // what the refusal starts with; empty: read
    };
    // A server gone silent is noticed within about 30 s, not after TCP's minutes of retries.
    const QStringList usual{QStringLiteral("connect_timeout=10"), QStringLiteral("keepalives=1"),
                            QStringLiteral("keepalives_idle=10"), QStringLiteral("keepalives_interval=5"),
                            QStringLiteral("keepalives_count=4"), QStringLiteral("tcp_user_timeout=30000"),
                            QStringLiteral("application_name=vantorel")};
    const std::vector<Case> cases = {
        {"postgresql://", {}, -1, {}, {}, {}, {}, {}},
        {"postgresql://db.example:6543/team", QStringLiteral("db.example"), 6543, {}, {}, QStringLiteral("team"), {}, {}},
        {"postgres://ann:p%40ss%3Aw@[::1]/团队", QStringLiteral("::1"), -1, QStringLiteral("ann"), QStringLiteral("p@ss:w"),
         QStringLiteral("团队"), {}, {}},
        {"postgresql://%2Fvar%2Frun%2Fpg:5433/h", QStringLiteral("/var/run/pg"), 5433, {}, {}, QStringLiteral("h"), {}, {}},
        {"postgresql:///h?host=/tmp/x&user=bob&sslmode=require&application_name=me", QStringLiteral("/tmp/x"), -1,
         QStringLiteral("bob"), {}, QStringLiteral("h"),
         QStringList{QStringLiteral("sslmode='require'"), QStringLiteral("application_name='me'")} + usual.mid(0, 6), {}},
        {"postgresql://h/d?options=-c%20x%3D'1'", QStringLiteral("h"), -1, {}, {}, QStringLiteral("d"),
         QStringList{QStringLiteral("options='-c x=\\'1\\''")} + usual, {}},
        {"postgresql://h:99999/d", {}, -1, {}, {}, {}, {}, QStringLiteral("数据库地址中的端口应为 1 到 65535 的整数")},
        {"postgresql://h/d?sslmode=require;x=1", {}, -1, {}, {}, {}, {}, QStringLiteral("数据库地址中的参数应为")},
        {"postgresql://h/d?sslmode", {}, -1, {}, {}, {}, {}, QStringLiteral("数据库地址中的参数应为")},
        {"postgresql://[::1/d", {}, -1, {}, {}, {}, {}, QStringLiteral("数据库地址中的 IPv6 地址缺少 ]")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        const QString location = QString::fromUtf8(c.address);
        EXPECT_TRUE(IsServerLocation(location));
        QString error;
        const std::optional<ServerAddress> address = ParseServerAddress(location, error);
        if (!c.error.isEmpty()) {
            EXPECT_FALSE(address);
            EXPECT_TRUE(error.startsWith(c.error)) << error.toStdString();
            EXPECT_EQ(LocationError(location), error);
            continue;
        }
        ASSERT_TRUE(address) << error.toStdString();
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->user, c.user);
        EXPECT_EQ(address->password, c.password);
        EXPECT_EQ(address->database, c.database);
        EXPECT_EQ(address->options, c.options.isEmpty() ? usual : c.options);
    }
    EXPECT_FALSE(IsServerLocation(QStringLiteral("/home/ann/postgresql://history.sqlite3")));
    EXPECT_EQ(LocationError(QStringLiteral("history.sqlite3")), QString());
    EXPECT_EQ(LocationError(QStringLiteral("/nonexistent-folder/history.sqlite3")), QStringLiteral("文件夹 /nonexistent-folder 不存在"));

    // What messages show of a location never holds its password.
    const struct {
        const char *location, *shown;
    } shown[] = {
        {"postgresql://seo:Hunter2Secret@db/vantorel", "postgresql://seo:***@db/vantorel"},
        {"postgres://db/v?sslmode=require&password=Hunter2Secret&user=x", "postgres://db/v?sslmode=require&password=***&user=x"},
        {"postgresql://seo@db:5432/vantorel", "postgresql://seo@db:5432/vantorel"},
        {"/home/a:b@c/history.sqlite3", "/home/a:b@c/history.sqlite3"},
    };
    for (const auto &c : shown)
        EXPECT_EQ(ShownLocation(QString::fromUtf8(c.location)), QString::fromUtf8(c.shown));
    EXPECT_FALSE(LocationError(QStringLiteral("postgresql://db/v?password=Hunter2;Secret")).contains(u"Hunter2"));
}

class ServerStoreTest : public StoreFixture {
protected:
    ServerStoreTest() : StoreFixture(Engine::Postgres) {}
};

// A server whose connection goes away (a restart, a network cut) between runs costs nothing;
// during a run that cannot connect again, the rest of the run is dropped and said once, and the
// writer connects again for the next run.
TEST_F(ServerStoreTest, AConnectionThatGoesAwayIsMadeAgainAndARunThatCannotBeWrittenIsSaidOnce)
{
    const QString location = Path();
    QString invalid;
    const QString database = ParseServerAddress(location, invalid)->database;
    const auto cut = [&](bool reconnect) {
        ASSERT_EQ(server_->Exec(QStringLiteral("postgres"),
                                {QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS %2").arg(database, reconnect ? "true" : "false"),
                                 QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                                "WHERE datname = '%1'").arg(database)}),
                  QString());
    };
    HistoryWriter writer(location);
    QStringList failures;
    QObject::connect(&writer, &HistoryWriter::Failed, [&failures](const QString &reason) { failures << reason; });
    const auto run = [&](int rows, bool cutMidway) {
        const HistoryWriter::Ticket ticket = writer.BeginRun(kDomain, RunSource::Search, QDateTime::currentDateTime());
        for (int i = 1; i <= rows; ++i) {
            writer.SaveRow(ticket, SampleRow(i, QStringLiteral("https://a.example.org/%1").arg(i)));
            if (i == rows / 2 && cutMidway) {
                writer.WaitUntilWritten();
                cut(false);
            }
        }
        writer.EndRun(ticket, RunOutcome::Completed, std::nullopt);
        writer.WaitUntilWritten();
        QCoreApplication::processEvents();
    };
    run(10, false);
    cut(true);
    run(10, false);
    EXPECT_EQ(failures, QStringList());
    run(10, true);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith(QStringLiteral("无法连接 PostgreSQL 服务器 %1:5432（").arg(server_->SocketFolder())))
        << failures[0].toStdString();
    cut(true);
    run(10, false);
    EXPECT_EQ(failures.size(), 1);

    HistoryReader reader(location);
    std::vector<RunSummary> runs = reader.Runs(kDomain);
    ASSERT_EQ(runs.size(), 4u);
    std::reverse(runs.begin(), runs.end());
    EXPECT_EQ((std::vector<int>{runs[0].rows, runs[1].rows, runs[2].rows, runs[3].rows}), (std::vector<int>{10, 10, 5, 10}));
    EXPECT_TRUE(runs[2].run.Interrupted());
    EXPECT_FALSE(runs[3].run.Interrupted());
}

// Claims by workers at given times: the earliest due site first, never one a live claim holds,
// a renewed claim held on, a released site due again an interval after its re-check began.
// What the store reads from its spans and counts (each run's counts, losses and changes) is what
// replaying every run's rows tells: runs of every source, stopped and interrupted ones, runs
// completing in another order than they started, a row checked twice in a run, and a run deleted
// from the middle.
TEST_P(StoreTest, SpansTellWhatReplayingEveryRowTells)
{
    // Each loss told at once; then removals waiting for one to five checks in a row, as a site's
    // runs asked, a removal among them told by the run whose count reached it.
    for (const bool confirming : {false, true}) {
        SCOPED_TRACE(confirming ? "losses confirmed" : "losses told at once");
        const QString domain = confirming ? QStringLiteral("confirmed.example.com") : kDomain;
        constexpr int kAddresses = 7;
        const RunSource sources[] = {RunSource::Search, RunSource::Recheck, RunSource::AddressList, RunSource::Monitor,
                                     RunSource::Recheck, RunSource::Import};
        const QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000);
        const auto rowOf = [&](int run, int k) {
            static const StoredOutcome kOutcomes[] = {StoredOutcome::PassesWeight, StoredOutcome::NoWeight, StoredOutcome::Removed,
                                                      StoredOutcome::Unreachable, StoredOutcome::PassesWeight};
            const int phase = (run / (k + 1) + k) % 6;
            StoredRow row = SampleRow(k + 1, QStringLiteral("http://p%1.example.net/").arg(k), kOutcomes[phase % 5]);
            if (phase == 5)
                row.links.clear(); // the page names the domain without a link
            row.checkedAt = start.addSecs(run * 60 + k);
            return row;
        };
        qint64 deleted = 0;
        {
            HistoryWriter writer(Path());
            QObject::connect(&writer, &HistoryWriter::RunStored, [&deleted](quint64 ticket, qint64 id) {
                if (ticket == 9)
                    deleted = id;
            });
            for (int run = 0; run < 24; run += 2) {
                // Two runs at once; the later one ends first, now and then.
                const auto confirm = [confirming](int run) { return confirming ? 1 + run * 7 % kMostConfirmChecks : 1; };
                const HistoryWriter::Ticket first = writer.BeginRun(domain, sources[run % 6], start.addSecs(run * 60), confirm(run));
                const HistoryWriter::Ticket second =
                    writer.BeginRun(domain, sources[(run + 1) % 6], start.addSecs(run * 60 + 1), confirm(run + 1));
                for (int k = 0; k < kAddresses; ++k) {
                    writer.SaveRow(first, rowOf(run, k));
                    if (k != run % kAddresses) // a search lists some addresses, not all
                        writer.SaveRow(second, rowOf(run + 1, k));
                }
                writer.SaveRow(second, rowOf(run + 3, (run + 1) % kAddresses)); // checked again: the later check counts
                const RunOutcome firstEnd = run % 8 == 6 ? RunOutcome::Stopped : RunOutcome::Completed;
                if (run % 4 == 0)
                    writer.EndRun(second, RunOutcome::Completed, std::nullopt);
                if (run != 10)
                    writer.EndRun(first, firstEnd, std::nullopt); // never ended once
                if (run % 4 != 0)
                    writer.EndRun(second, RunOutcome::Completed, std::nullopt);
            }
            writer.WaitUntilWritten();
            QCoreApplication::processEvents();
            ASSERT_NE(deleted, 0);
            writer.DeleteRun(deleted);
            writer.WaitUntilWritten();
            ASSERT_EQ(writer.FirstFailure(), QString());
        }
        HistoryReader reader(Path());
        std::vector<RunSummary> summaries = reader.Runs(domain);
        std::reverse(summaries.begin(), summaries.end());
        ASSERT_EQ(summaries.size(), 23u);
        std::vector<StoredRun> runs;
        std::vector<std::vector<AddressCheck>> checks;
        for (const RunSummary &summary : summaries) {
            runs.push_back(summary.run);
            checks.emplace_back();
            RowCounts counted;
            for (const StoredRow &row : reader.Rows(summary.run.id)) {
                checks.back().push_back(CheckOf(row));
                counted.Add(row.outcome);
            }
            EXPECT_EQ(std::tie(summary.rows, summary.valid, summary.removed, summary.unreachable),
                      std::tie(counted.rows, counted.valid, counted.removed, counted.unreachable))
                << summary.run.id;
        }
        EXPECT_EQ(checks[1].size(), static_cast<std::size_t>(kAddresses - 1)) << "a row checked twice is kept once";
        SiteHistory replay;
        replay.expectations = reader.Expectations(domain);
        int losses = 0, unconfirmed = 0;
        for (const std::size_t i : ReplayOrder(runs)) {
            const std::vector<RowChange> told = replay.Add(runs[i], checks[i]);
            const auto lost = std::count_if(told.begin(), told.end(), [](const RowChange &change) { return IsLoss(change.kind); });
            losses += static_cast<int>(lost);
            unconfirmed += static_cast<int>(std::count_if(told.begin(), told.end(), [](const RowChange &change) {
                return change.kind == ChangeKind::UnconfirmedLoss;
            }));
            EXPECT_EQ(summaries[i].lost, lost) << runs[i].id;
            const std::optional<RunChanges> read = reader.Changes(runs[i].id);
            ASSERT_TRUE(read);
            ASSERT_EQ(read->changes.size(), told.size()) << runs[i].id;
            // A side as the reports tell it: its row, outcome, time and links.
            const auto side = [](const std::optional<AddressCheck> &check) {
                return check ? QStringLiteral("%1 %2 %3 %4 %5")
                                   .arg(check->number)
                                   .arg(OutcomeName(check->outcome))
                                   .arg(check->checkedAt.toMSecsSinceEpoch())
                                   .arg(check->anchors.join(u'|'), check->targets.join(u'|'))
                             : QString();
            };
            for (std::size_t c = 0; c < told.size(); ++c)
                EXPECT_EQ(std::tuple(read->changes[c].kind, read->changes[c].address, read->changes[c].number,
                                     side(read->changes[c].before), side(read->changes[c].after)),
                          std::tuple(told[c].kind, told[c].address, told[c].number, side(told[c].before), side(told[c].after)))
                    << runs[i].id << " " << c;
        }
        EXPECT_GT(losses, 3);
        EXPECT_EQ(unconfirmed > 0, confirming) << unconfirmed;
        EXPECT_EQ(reader.Error(), QString());
    }
}

// A run of more addresses than the reader takes at once tells its changes in row order, wherever
// they are, each with its evidence: a loss and a link become nofollow in every slice, among
// thousands unchanged.
TEST_P(StoreTest, ARunOfThousandsOfAddressesTellsEachChangeInRowOrder)
{
    if (OnServer())
        GTEST_SKIP() << "the reader's slices are the same on a server, where writing them takes a minute";
    using enum StoredOutcome;
    constexpr int kAddresses = 5'010;
    std::vector<std::pair<QString, StoredOutcome>> before, after;
    QStringList expected;
    for (int i = 0; i < kAddresses; ++i) {
        const QString address = QStringLiteral("http://p%1.example.net/").arg(i);
        before.push_back({address, PassesWeight});
        after.push_back({address, i % 5000 == 7 ? Removed : i % 5000 == 8 ? NoWeight : PassesWeight});
        if (after.back().second != PassesWeight)
            expected << QStringLiteral("%1 %2 %3")
                            .arg(ChangeWord(after.back().second == Removed ? ChangeKind::Lost : ChangeKind::BecameNofollow))
                            .arg(i + 1)
                            .arg(CheckOf(SampleRow(i + 1, address, after.back().second)).evidence);
    }
    WriteRun(RunSource::Recheck, before);
    const qint64 recheck = WriteRun(RunSource::Recheck, after);
    const std::optional<RunChanges> changes = HistoryReader(Path()).Changes(recheck);
    ASSERT_TRUE(changes);
    QStringList told;
    for (const RowChange &change : changes->changes)
        told << QStringLiteral("%1 %2 %3").arg(ChangeWord(change.kind)).arg(change.number).arg(change.after->evidence);
    EXPECT_EQ(told, expected);
}

// What the window asks of the writer after a run and from a change's menu: old runs that hold
// nothing new go, the first and the last check of an unchanged address stay; a forgotten address
// is known no more.
TEST_P(StoreTest, TheWriterPrunesOldRunsAndForgetsAnAddress)
{
    const QStringList addresses{QStringLiteral("http://a.example.org/"), QStringLiteral("http://b.example.org/")};
    HistoryWriter writer(Path());
    for (int day = 0; day < 10; ++day) {
        const QDateTime at = QDateTime::currentDateTime().addDays(day - 40);
        const HistoryWriter::Ticket run = writer.BeginRun(kDomain, RunSource::Recheck, at);
        for (int k = 0; k < addresses.size(); ++k)
            writer.SaveRow(run, SampleRow(k + 1, addresses[k]));
        writer.EndRun(run, RunOutcome::Completed, std::nullopt, at);
    }
    writer.Prune(QStringLiteral("www.example.com"), 30);
    writer.Forget(kDomain, addresses[0]);
    writer.WaitUntilWritten();
    EXPECT_EQ(writer.FirstFailure(), QString());
    HistoryReader reader(Path());
    const std::vector<RunSummary> runs = reader.Runs(kDomain);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].run.startedAt.daysTo(runs[0].run.startedAt), 9) << "the first and the last";
    EXPECT_EQ(reader.LastChecks(kDomain, addresses).size(), 2);
    EXPECT_EQ(reader.KnownValidAddresses(kDomain), QStringList{addresses[1]});
}

TEST_P(StoreTest, WatchListHandsEachDueSiteToOneWorkerAtATime)
{
    using namespace std::chrono_literals;
    WatchList list(Path());
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    const auto at = [&t0](qint64 seconds) { return t0.addSecs(seconds); };
    ASSERT_TRUE(list.Watch(QStringLiteral("b.cn"), 2, at(1)));
    ASSERT_TRUE(list.Watch(QStringLiteral("a.cn"), 24, at(0)));
    const struct {
        const char *worker;
        qint64 second;
        std::optional<QString> claimed;
    } claims[] = {{"w1", 5, "a.cn"}, {"w2", 5, "b.cn"}, {"w3", 5, std::nullopt}};
    const auto claim = [&list](const char *worker, const QDateTime &now) {
        const std::optional<DueSite> due = list.ClaimDue(QString::fromLatin1(worker), now, 60s);
        return due ? std::optional(due->domain) : std::nullopt;
    };
    for (const auto &c : claims)
        EXPECT_EQ(claim(c.worker, at(c.second)), c.claimed) << c.worker;
    EXPECT_FALSE(list.Renew(QStringLiteral("a.cn"), QStringLiteral("w2"), at(200))) << "w2 does not hold a.cn";
    EXPECT_TRUE(list.Renew(QStringLiteral("a.cn"), QStringLiteral("w1"), at(200)));
    EXPECT_EQ(claim("w3", at(100)), QStringLiteral("b.cn")) << "w2's claim lapsed";
    EXPECT_TRUE(list.Release(QStringLiteral("b.cn"), QStringLiteral("w3"), at(100)));
    EXPECT_TRUE(list.Release(QStringLiteral("a.cn"), QStringLiteral("w1"), at(5)));
    EXPECT_EQ(claim("w4", at(100 + 7199)), std::nullopt);
    EXPECT_EQ(claim("w4", at(100 + 7200)), QStringLiteral("b.cn"));

    // Watching again sets the interval; the last re-check stays.
    ASSERT_TRUE(list.Watch(QStringLiteral("a.cn"), 1, at(300)));
    EXPECT_EQ(claim("w5", at(5 + 3600)), QStringLiteral("a.cn"));
    const std::optional<std::vector<WatchedDomain>> watched = list.Watched();
    ASSERT_TRUE(watched && watched->size() == 2);
    EXPECT_EQ((*watched)[0].intervalHours, 1);
    EXPECT_EQ((*watched)[0].claimedBy, QStringLiteral("w5"));
    EXPECT_EQ((*watched)[1].NextRecheck(), at(100 + 7200)) << "claimed, not yet re-checked";
    EXPECT_EQ(list.Unwatch(QStringLiteral("a.cn")), true);
    EXPECT_EQ(list.Unwatch(QStringLiteral("a.cn")), false);

    // A re-check that left losses to confirm makes its site due an hour later, not a day; one
    // that left none, or that did not go to the end, changes nothing of that.
    ASSERT_EQ(list.Unwatch(QStringLiteral("b.cn")), true);
    ASSERT_TRUE(list.Watch(QStringLiteral("c.cn"), 24, at(0), 3));
    const qint64 t = 20000;
    EXPECT_EQ(list.ClaimDue(QStringLiteral("w6"), at(t), 60s), (DueSite{QStringLiteral("c.cn"), 3}));
    EXPECT_TRUE(list.Release(QStringLiteral("c.cn"), QStringLiteral("w6"), at(t), 2));
    EXPECT_EQ(claim("w6", at(t + 3599)), std::nullopt);
    EXPECT_EQ(list.Watched()->front().NextRecheck(), at(t + 3600));
    EXPECT_EQ(claim("w6", at(t + 3600)), QStringLiteral("c.cn"));
    EXPECT_TRUE(list.Release(QStringLiteral("c.cn"), QStringLiteral("w6"), std::nullopt));
    EXPECT_EQ(claim("w6", at(t + 3600)), QStringLiteral("c.cn")) << "a stopped re-check leaves the site due";
    EXPECT_TRUE(list.Release(QStringLiteral("c.cn"), QStringLiteral("w6"), at(t + 3600), 0));
    EXPECT_EQ(claim("w6", at(t + 2 * 3600)), std::nullopt);
    EXPECT_EQ(claim("w6", at(t + 3600 + 24 * 3600)), QStringLiteral("c.cn"));
    EXPECT_TRUE(list.Error().isEmpty());
}

// Workers watching the same sites and then claiming at the same moment, each through a
// connection of its own: every watch holds, every site goes to one worker, and a worker told
// that nothing is due finds nothing due when it asks again (on a server, workers that locked
// the same row would be told so wrongly).
TEST_P(StoreTest, WatchListWorkersWatchingAndClaimingAtOnceTakeEachSiteOnce)
{
    using namespace std::chrono_literals;
    constexpr int kSites = 40;
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    const QString location = Path();
    std::vector<QStringList> claimed(4);
    std::vector<QString> errors(claimed.size());
    std::vector<bool> dueAfterNone(claimed.size());
    std::vector<std::thread> workers;
    std::latch watched(static_cast<std::ptrdiff_t>(claimed.size()));
    for (std::size_t w = 0; w < claimed.size(); ++w)
        workers.emplace_back([&, w] {
            WatchList list(location);
            const QString worker = QStringLiteral("w%1").arg(w);
            for (int i = 0; i < kSites; ++i)
                if (!list.Watch(QStringLiteral("site%1.cn").arg(i), 24, t0.addSecs(i)))
                    errors[w] = list.Error();
            watched.arrive_and_wait();
            while (const std::optional<DueSite> site = list.ClaimDue(worker, t0.addSecs(kSites), 600s))
                claimed[w] << site->domain;
            errors[w] += list.Error();
            dueAfterNone[w] = list.ClaimDue(worker, t0.addSecs(kSites), 600s).has_value();
        });
    for (std::thread &worker : workers)
        worker.join();
    QStringList all;
    for (std::size_t w = 0; w < claimed.size(); ++w) {
        EXPECT_EQ(errors[w], QString()) << w;
        EXPECT_FALSE(dueAfterNone[w]) << "worker " << w << " was told nothing was due too early";
        all << claimed[w];
    }
    EXPECT_EQ(all.size(), kSites);
    all.removeDuplicates();
    EXPECT_EQ(all.size(), kSites);
}

} // namespace
