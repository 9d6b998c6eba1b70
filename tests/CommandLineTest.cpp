// The real program run as a script would run it: vantorel --check, without any display, against
// pages on 127.0.0.1 and an engine reached through a proxy on 127.0.0.1.

#include "DisavowRules.h"
#include "HistorySamples.h"
#include "LoopbackServer.h"
#include "NotificationBus.h"
#include "PostgresServer.h"
#include "ResultPages.h"
#include "TestWeb.h"

#include <ConsoleOutput.h>
#include <HistoryDatabase.h>
#include <HistoryReader.h>
#include <HistoryReport.h>
#include <HistoryWriter.h>
#include <WatchList.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QDeadlineTimer>

#include <array>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

// Variables the programs started get besides the usual ones, while a test sets them.
QHash<QString, QString> extraEnvironment;

struct ScopedEnvironment {
    ScopedEnvironment(const QString &name, const QString &value) : name(name) { extraEnvironment.insert(name, value); }
    ~ScopedEnvironment() { extraEnvironment.remove(name); }
    QString name;
};

// The program with no display and no platform plugin to fall back on, so that any attempt to
// open a window would fail; the engine, asked over plain http, goes through the given proxy, and
// without one any address off the loopback (a link's target) is refused on the loopback at once.
// No session bus unless a test gives its own: no notification reaches the desktop running the
// tests.
QProcessEnvironment Environment(const QString &proxy)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    static const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(LoopbackServer::ClosedPort());
    environment.insert(QStringLiteral("http_proxy"), proxy.isEmpty() ? closed : proxy);
    environment.insert(QStringLiteral("https_proxy"), closed);
    environment.insert(QStringLiteral("no_proxy"), QStringLiteral("127.0.0.0/8"));
    // Runs without --db keep their history here, never in the user's own.
    static const QTemporaryDir dataHome;
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    // Due runs search one site after another: no waits between them.
    environment.insert(QStringLiteral("VANTOREL_SEARCH_GAP_MS"), QStringLiteral("0"));
    for (auto it = extraEnvironment.cbegin(); it != extraEnvironment.cend(); ++it)
        environment.insert(it.key(), it.value());
    return environment;
}

// Where standard output goes: a pipe read to the end, a file, or a pipe nobody reads.
struct Output {
    QString file;
    bool closedPipe = false;
};

void Start(QProcess &process, const QStringList &arguments, const QString &proxy, const QByteArray &input = {},
           const Output &output = {})
{
    process.setProcessEnvironment(Environment(proxy));
    if (!output.file.isEmpty())
        process.setStandardOutputFile(output.file);
    int pipe[2] = {-1, -1};
    if (output.closedPipe) {
        ASSERT_EQ(::pipe(pipe), 0);
        ::close(pipe[0]);
        process.setChildProcessModifier([writeEnd = pipe[1]] { ::dup2(writeEnd, STDOUT_FILENO); });
    }
    process.start(QStringLiteral(VANTOREL_BINARY), arguments);
    if (output.closedPipe)
        ::close(pipe[1]);
    ASSERT_TRUE(process.waitForStarted());
    process.write(input);
    process.closeWriteChannel();
}

Outcome Finish(QProcess &process, int waitMs = 20'000)
{
    EXPECT_TRUE(process.waitForFinished(waitMs));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

Outcome Vantorel(const QStringList &arguments, const QString &proxy = {}, const QByteArray &input = {},
                 const Output &output = {})
{
    QProcess process;
    Start(process, arguments, proxy, input, output);
    return Finish(process);
}

TEST(CommandLine, ExitStatusesTellHowTheCheckEnded)
{
    TestWeb engine;
    engine.SetPage("/a", "<a href=\"http://example.com/\">友链</a>");
    engine.SetResultPage(SearchResultPage(QStringLiteral("约1"), {{engine.Address("/a")}}));
    LoopbackServer refusing([](LoopbackServer::Connection &connection) {
        connection.respond(200, "<html><head><meta charset=utf-8><title>\xE7\x99\xBE\xE5\xBA\xA6\xE5\xAE\x89"
                                "\xE5\x85\xA8\xE9\xAA\x8C\xE8\xAF\x81</title></head></html>");
    });
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(LoopbackServer::ClosedPort());
    const QTemporaryDir noHistory;
    TestWeb nothingFound;
    nothingFound.SetResultPage(SearchResultPage(QStringLiteral("0"), {}, true));
    const struct {
        const char *what;
        QStringList arguments;
        QString proxy;
        int exitCode;
        Output output = {};
        QString message = {};
        QByteArray input = {};
    } cases[] = {
        {"results lost on a full device", {"--check", "example.com", "--format", "json"}, "http://" + engine.server().hostAndPort(), 1,
         {"/dev/full"}, QStringLiteral("无法写出结果：磁盘空间不足\n")},
        // Never ended by SIGPIPE, however it was started.
        {"results lost in a closed pipe", {"--check", "example.com", "--format", "json"}, "http://" + engine.server().hostAndPort(), 1,
         {{}, true}, QStringLiteral("无法写出结果：输出管道已关闭\n")},
        {"completed", {"--check", "EXAMPLE.com", "--format", "tsv"}, "http://" + engine.server().hostAndPort(), 0},
        {"engine unreachable", {"--check", "example.com"}, closed, 3, {}, QStringLiteral("当前网站无法访问...（搜索引擎：连接被拒绝）\n")},
        {"no results", {"--check", "example.com", "--no-history"}, "http://" + nothingFound.server().hostAndPort(), 0, {},
         QStringLiteral("搜索引擎没有找到外链\n")},
        {"engine refused", {"--check", "example.com"}, "http://" + refusing.hostAndPort(), 4},
        {"no domain left", {"--check", " http:// "}, closed, 2},
        {"unknown format", {"--check", "example.com", "--format", "xml"}, closed, 2},
        {"jobs out of range", {"--check", "example.com", "--jobs", "257"}, closed, 2},
        {"jobs not a number", {"--check", "example.com", "--jobs", "8x"}, closed, 2},
        {"workers out of range", {"--recheck-due", "--workers", "17"}, closed, 2},
        {"nothing due", {"--recheck-due", "--db", noHistory.filePath(QStringLiteral("h.sqlite3"))}, closed, 0, {},
         QStringLiteral("没有到期的网站\n")},
        {"workers without due re-checks", {"--watched", "--workers", "2"}, closed, 2},
        {"format without check", {"--format", "csv"}, closed, 2},
        {"two commands", {"--check", "example.com", "--history", "example.com"}, closed, 2},
        {"lost links without a history", {"--recheck", "example.com", "--fail-on-lost", "--no-history"}, closed, 2},
        {"run without changes", {"--history", "example.com", "--run", "1"}, closed, 2},
        {"fail-on-lost without a check", {"--changes", "example.com", "--fail-on-lost"}, closed, 2},
        {"unknown option", {"--chekc", "example.com"}, closed, 2, {}, QStringLiteral("vantorel: 未知选项“chekc”。\n用法见 vantorel --help\n")},
        {"an option for a domain", {"--check", "--db", "F"}, closed, 2, {}, QStringLiteral("vantorel: --check 需要一个网站地址\n用法见 vantorel --help\n")},
        {"no domain at the end", {"--format", "csv", "--recheck"}, closed, 2, {}, QStringLiteral("vantorel: --recheck 需要一个网站地址\n用法见 vantorel --help\n")},
        {"a webhook without its scheme", {"--check", "example.com", "--notify-url", "hooks.slack.com/services/T/B/SECRET"}, closed, 2, {},
         QStringLiteral("vantorel: 通知网址应以 https:// 或 http:// 开头：hooks.slack.com/…\n用法见 vantorel --help\n")},
        {"a chat webhook over http", {"--recheck-due", "--notify-url", "http://hooks.slack.com/services/T/B/SECRET"}, closed, 2},
        {"a window without a display", {}, closed, 1, {}, QStringLiteral("xvfb-run -a vantorel；或用 vantorel --check 域名 在命令行中检测。\n")},
        {"a list of sites, no pages", {"--check", "example.com", "--urls", "-"}, closed, 2, {},
         QStringLiteral("这份表格只列出网站，没有网页地址；请导出「最新链接」\n"), "Site,Linking pages,Target pages\na1.test,3,1\n"},
        {"a binary file", {"--check", "example.com", "--urls", "-"}, closed, 2, {}, QStringLiteral("不是文本文件：标准输入\n"),
         QByteArray("\x7F" "ELF\x02\x01\x01\0\0\0 http://a.cn/\n", 22)},
        {"a list without an address", {"--check", "example.com", "--urls", "-"}, closed, 2, {},
         QStringLiteral("读取 0 个地址（跳过 1 行）\n以下行不是网址，已跳过：第 1 行。\n没有可以检测的网址。\n"), "abc\n"},
    };
    for (const auto &c : cases) {
        const Outcome run = Vantorel(c.arguments, c.proxy, c.input, c.output);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what << ": " << run.err.toStdString();
        if (!c.message.isEmpty()) {
            EXPECT_TRUE(run.err.endsWith(c.message)) << c.what << ": " << run.err.toStdString();
        }
        if (c.exitCode != 0) {
            EXPECT_TRUE(run.out.isEmpty()) << c.what;
        }
    }
    EXPECT_EQ(engine.RequestsFor("http://www.baidu.com/s?q1=domain:example.com&"), 3);
}

TEST(CommandLine, FormatsCarryTheSameRows)
{
    TestWeb web;
    web.SetPage("/a", "<a href=\"http://example.com/\" rel=\"nofollow\">友链, \"首页\"</a>");
    web.SetPage("/b", "nothing");
    const QByteArray list = ("# two pages\nhttp://" + web.Address("/a") + "\n" + web.Address("/b") + "\n").toUtf8();

    const Outcome tsv = Vantorel({"--check", "example.com", "--urls", "-", "--format", "tsv"}, {}, list);
    ASSERT_EQ(tsv.exitCode, 0) << tsv.err.toStdString();
    const QStringList lines = tsv.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(u"序号\t外链地址\t有效性\t结果\tHTTP状态"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("1\t") + web.Address("/a") + QStringLiteral("\t有效\t不传递权重\t200\t")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("2\t") + web.Address("/b") + QStringLiteral("\t无效\t已失效\t200\t")));
    EXPECT_TRUE(tsv.err.startsWith(QStringLiteral("读取 2 个地址\n"))) << tsv.err.toStdString();
    EXPECT_EQ(tsv.err.count(u'\n'), 4) << "what the list gave, one progress line per judged row, then the counts";
    EXPECT_TRUE(tsv.err.endsWith(QStringLiteral("有效 1 条，已失效 1 条，未能检测 0 条\n"))) << tsv.err.toStdString();

    const QTemporaryDir csvFolder;
    const QString csvFile = csvFolder.filePath(QStringLiteral("out.csv"));
    EXPECT_EQ(Vantorel({"--check", "example.com", "--urls", "-", "--format", "csv"}, {}, list, {csvFile}).exitCode, 0);
    QFile written(csvFile);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray csv = written.readAll();
    EXPECT_TRUE(csv.startsWith("\xEF\xBB\xBF" + QStringLiteral("序号,外链地址,有效性,结果,HTTP状态,").toUtf8()))
        << "the window export's byte order mark";
    EXPECT_EQ(csv.count("\r\n"), 3);

    const Outcome json = Vantorel({"--check", "example.com", "--urls", "-", "--format", "json"}, {}, list);
    const QJsonObject object = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_EQ(object[u"domain"].toString(), QStringLiteral("example.com"));
    const QJsonArray rows = object[u"rows"].toArray();
    ASSERT_EQ(rows.size(), 2);
    const QJsonObject first = rows[0].toObject();
    EXPECT_EQ(first[u"verdict"].toString(), QStringLiteral("有效"));
    EXPECT_EQ(first[u"strength"].toString(), QStringLiteral("no-weight"));
    EXPECT_EQ(first[u"links"].toArray()[0].toObject()[u"anchor"].toString(), QStringLiteral("友链, \"首页\""));
    EXPECT_TRUE(first[u"links"].toArray()[0].toObject()[u"nofollow"].toBool());
    EXPECT_EQ(rows[1].toObject()[u"httpStatus"].toInt(), 200);
    EXPECT_EQ(rows[1].toObject()[u"strength"].toString(), QStringLiteral("removed"));
    EXPECT_EQ(rows[1].toObject()[u"attempts"].toInt(), 1);

    const Outcome table = Vantorel({"--check", "example.com", "--urls", "-", "--format", "table"}, {}, list);
    const QStringList tableLines = table.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(tableLines.size(), 3);
    // Columns line up on the screen: the address column starts at the same place on every line,
    // counting Chinese characters two columns wide.
    const auto screenColumn = [](const QString &line, const QString &text) {
        qsizetype column = 0;
        for (const QChar c : QStringView(line).first(line.indexOf(text)))
            column += c.unicode() >= 0x2E80 ? 2 : 1;
        return column;
    };
    EXPECT_EQ(screenColumn(tableLines[2], web.Address("/b")), screenColumn(tableLines[1], web.Address("/a")));
}

// Results are written a slice of rows at a time; whole, each format reads as if written at
// once: the text and CSV the window exports, a JSON document as Qt writes it, one alignment for
// the table (the reasons, which widen a column, come in the last slice only).
TEST(ConsoleOutput, ResultsWrittenInPiecesReadAsAWhole)
{
    using enum vantorel::StoredOutcome;
    std::vector<vantorel::ResultRow> rows;
    for (int i = 0; i < 2500; ++i) {
        const QString address = QStringLiteral("http://p%1.example.net/").arg(i);
        rows.push_back(i % 5 == 4 ? vantorel::ListedRow(i + 1, address)
                                  : vantorel::FromStoredRow(vantorel::SampleRow(i + 1, address, i > 2400 ? Unreachable : PassesWeight)));
    }
    const auto written = [&rows](vantorel::OutputFormat format) {
        QByteArray whole;
        int pieces = 0;
        EXPECT_TRUE(vantorel::WriteResults(format, QStringLiteral("example.com"), QStringLiteral("约2500"), rows,
                                           [&](QByteArrayView piece) {
                                               whole += piece;
                                               return ++pieces > 0;
                                           }));
        EXPECT_GT(pieces, 3);
        return whole;
    };
    EXPECT_EQ(written(vantorel::OutputFormat::Tsv),
              (vantorel::ResultColumns(true).join(u'\t') + u'\n' + vantorel::RowsAsText(rows, true, vantorel::FormulaGuard::Raw)).toUtf8());
    EXPECT_EQ(written(vantorel::OutputFormat::Csv), vantorel::RowsAsCsv(rows, false));
    const QByteArray json = written(vantorel::OutputFormat::Json);
    const QJsonDocument document = QJsonDocument::fromJson(json);
    EXPECT_EQ(document[u"rows"].toArray().size(), 2500);
    EXPECT_EQ(document[u"rows"][2498][u"failureCause"].toString(), QStringLiteral("连接超时"));
    EXPECT_EQ(document.toJson(QJsonDocument::Indented), json);
    const QStringList table = QString::fromUtf8(written(vantorel::OutputFormat::Table)).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(table.size(), 2501);
    const auto addressColumn = [](const QString &line) { return vantorel::DisplayWidth(QStringView(line).first(line.indexOf(u"p"))); };
    EXPECT_EQ(addressColumn(table[1]), addressColumn(table[2500]));
    EXPECT_EQ(addressColumn(table[1]), addressColumn(QString(table[0]).replace(QStringLiteral("外链地址"), QStringLiteral("p"))));
}

// An export's anchors and nofollow flags are kept as a run of source 导入 before its pages are
// checked: a link that changed since the export is told by the first check. A page the export
// lists in two rows is one row, its links in any order; rows of another site's targets are left
// out, and an export of another site alone is refused before anything is fetched or kept.
TEST(CommandLine, AnExportsLinksAreComparedWithTheFirstCheck)
{
    TestWeb web;
    web.SetPage("/a", "<a href=\"http://example.com/\">新锚文本</a>");
    web.SetPage("/b", "<a href=\"http://example.com/\" rel=\"nofollow\">友链</a>");
    web.SetPage("/c", "<a href=\"http://example.com/\">友链</a><a href=\"http://example.com/x\">首页</a>");
    const auto row = [&web](const char *path, const char *target, const char *anchor) {
        return "http://" + web.Address(path).toUtf8() + "\t" + target + "\t" + anchor + "\tfalse\n";
    };
    const QByteArray ahrefs = "Referring page URL\tTarget URL\tAnchor\tNofollow\n" + row("/a", "http://example.com/", "旧锚文本") +
                              row("/b", "http://example.com/", "友链") + row("/c", "http://example.com/x", "首页") +
                              row("/d", "http://mysite.com/", "友链") + row("/c", "http://www.example.com/", "友链");
    const QTemporaryDir folder;
    const QString db = folder.filePath(QStringLiteral("history.sqlite3"));
    const Outcome refused = Vantorel({"--check", "gui.com", "--urls", "-", "--db", db, "--fail-on-lost"}, {}, ahrefs);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.endsWith(QStringLiteral("这份导出的目标网站是 example.com，不是 gui.com\n"))) << refused.err.toStdString();
    EXPECT_EQ(web.server().requestCount(), 0);
    EXPECT_FALSE(QFile::exists(db));

    const Outcome run = Vantorel({"--check", "example.com", "--urls", "-", "--db", db, "--format", "tsv"}, {}, ahrefs);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.count(u'\n'), 4) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("锚文本变化 1 条：http://") + web.Address("/a") + u'\n')) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("变为 nofollow 1 条：http://") + web.Address("/b") + u'\n')) << run.err.toStdString();
    EXPECT_EQ(web.RequestsFor("/d"), 0);
    EXPECT_TRUE(run.err.contains(QStringLiteral("跳过 1 行：目标网站不是 example.com。\n"))) << run.err.toStdString();
    const Outcome history = Vantorel({"--history", "example.com", "--db", db, "--format", "tsv"});
    EXPECT_EQ(history.out.count(u'\n'), 3) << history.out.toStdString();
    EXPECT_TRUE(history.out.contains(QStringLiteral("\t导入\t"))) << history.out.toStdString();
}

// What an export agreed of each link is what later checks are held to: a link moved to another
// page of the site, a changed anchor and a link turned nofollow are each told once, when they
// break the agreement; one set by hand is told the same way, and cleared tells nothing more.
TEST(CommandLine, ALinkIsHeldToWhatWasAgreed)
{
    TestWeb web;
    const auto page = [&web](const char *path, const char *target, const char *anchor, const char *rel = "") {
        web.SetPage(path, QStringLiteral("<a href=\"%1\" rel=\"%2\">%3</a>")
                              .arg(QString::fromUtf8(target), QString::fromUtf8(rel), QString::fromUtf8(anchor))
                              .toStdString());
    };
    for (const char *path : {"/a", "/b", "/c", "/d"})
        page(path, "http://example.com/shop/", "友链");
    QByteArray ahrefs = "Referring page URL\tTarget URL\tAnchor\tNofollow\n";
    for (const char *path : {"/a", "/b", "/c", "/d"})
        ahrefs += "http://" + web.Address(path).toUtf8() + "\thttp://example.com/shop/\t友链\tfalse\n";
    const QTemporaryDir folder;
    const QString db = folder.filePath(QStringLiteral("history.sqlite3"));
    const auto address = [&web](const char *path) { return QStringLiteral("http://") + web.Address(path); };
    const auto told = [](const Outcome &run, const QString &kind, const QString &address) {
        return run.err.contains(kind + QStringLiteral(" 1 条：") + address + u'\n');
    };
    const QStringList kinds{QStringLiteral("目标页不符"), QStringLiteral("锚文本不符"), QStringLiteral("未传递权重（约定为 follow）")};
    const Outcome imported = Vantorel({"--check", "example.com", "--urls", "-", "--db", db, "--format", "tsv"}, {}, ahrefs);
    ASSERT_EQ(imported.exitCode, 0) << imported.err.toStdString();
    for (const QString &kind : kinds)
        EXPECT_FALSE(imported.err.contains(kind)) << imported.err.toStdString();

    page("/a", "http://example.com/about", "友链");
    page("/b", "http://example.com/shop", "买");
    page("/c", "http://example.com/shop/", "友链", "nofollow");
    const QStringList recheck{"--recheck", "example.com", "--db", db, "--format", "tsv"};
    const Outcome broken = Vantorel(recheck);
    EXPECT_EQ(broken.exitCode, 0) << broken.err.toStdString();
    EXPECT_TRUE(told(broken, kinds[0], address("/a"))) << broken.err.toStdString();
    EXPECT_TRUE(told(broken, kinds[1], address("/b"))) << broken.err.toStdString();
    EXPECT_TRUE(told(broken, kinds[2], address("/c"))) << broken.err.toStdString();
    const Outcome changes = Vantorel({"--changes", "example.com", "--db", db, "--format", "json"});
    for (const char *id : {"\"wrong-target\"", "\"wrong-anchor\"", "\"not-followed\""})
        EXPECT_TRUE(changes.out.contains(QString::fromLatin1(id))) << changes.out.toStdString();
    const Outcome still = Vantorel(recheck);
    for (const QString &kind : kinds)
        EXPECT_FALSE(still.err.contains(kind)) << still.err.toStdString();

    const Outcome agreed = Vantorel({"--expect", "www.example.com", address("/d"), "--anchor", " 友链", "--follow", "--db", db});
    EXPECT_EQ(agreed.exitCode, 0) << agreed.err.toStdString();
    EXPECT_EQ(agreed.out, address("/d") + QStringLiteral(" 的外链约定：锚文本“友链”；follow\n"));
    // Broken already by the latest check: said now, as the checks after it will not tell it.
    const Outcome alreadyBroken = Vantorel({"--expect", "example.com", address("/b"), "--anchor", "友链", "--db", db});
    EXPECT_EQ(alreadyBroken.out, address("/b") + QStringLiteral(" 的外链约定：锚文本“友链”（最近一次检测：锚文本不符）\n"));
    page("/d", "http://example.com/elsewhere", "首页");
    const Outcome byHand = Vantorel(recheck);
    EXPECT_FALSE(byHand.err.contains(kinds[0])) << byHand.err.toStdString();
    EXPECT_TRUE(told(byHand, kinds[1], address("/d"))) << byHand.err.toStdString();
    const Outcome cleared = Vantorel({"--expect", "example.com", address("/a"), "--db", db});
    EXPECT_EQ(cleared.out, QStringLiteral("已清除 %1 的外链约定\n").arg(address("/a")));
    page("/a", "http://example.com/shop/", "友链");
    EXPECT_EQ(Vantorel(recheck).err.count(kinds[0]), 0);
    page("/a", "http://example.com/about", "友链");
    EXPECT_EQ(Vantorel(recheck).err.count(kinds[0]), 0);
    const Outcome unknown = Vantorel({"--expect", "example.com", "http://nowhere.example/", "--follow", "--db", db});
    EXPECT_EQ(unknown.exitCode, 2);

    // A plain list has no agreement until its first check makes one.
    page("/e", "http://example.com/", "友链");
    const QByteArray list = address("/e").toUtf8() + "\n";
    const QStringList firstCheck{"--check", "example.com", "--urls", "-", "--db", db, "--format", "tsv"};
    ASSERT_EQ(Vantorel(firstCheck + QStringList{"--expect-from-first"}, {}, list).exitCode, 0);
    page("/e", "http://example.com/", "首页");
    EXPECT_TRUE(told(Vantorel(firstCheck, {}, list), kinds[1], address("/e")));
}

// The kinds of change in --changes output (TSV), one count per kind.
std::map<QString, int> ChangeCounts(const QString &tsv)
{
    std::map<QString, int> counts;
    for (const QString &line : tsv.split(u'\n', Qt::SkipEmptyParts).mid(1))
        ++counts[line.section(u'\t', 0, 0)];
    return counts;
}

// Each signal of what a linking page is worth, on a site of its own (robots.txt is read once a
// host): what two checks find of it, and the change the second tells; the pages link to a site
// reached through a proxy, whose target pages answer as each case says. A robots.txt or a target
// that could not be had tells nothing.
TEST(CommandLine, WhatALinkingPageIsWorthIsShownAndItsChangesTold)
{
    struct Phase {
        std::string page, headers, robots;
        int robotsStatus = 404;
    };
    const std::string link = "<a href=\"http://example.com/ok\">友链</a>";
    const auto outbound = [](int count) {
        std::string links;
        for (int i = 0; i < count; ++i)
            links += "<a href=\"http://site" + std::to_string(i) + ".net/\">x</a>";
        return links;
    };
    const struct Case {
        const char *name;
        Phase first, second;
        const char *evidence; // what the second check's JSON row has, as "field=value" pieces
        const char *kinds;    // what --changes tells of the second check
    } cases[] = {
        {"noindex by meta", {link}, {"<meta name=robots content=noindex>" + link}, "noindex=true", "became-noindex"},
        {"noindex for googlebot", {link}, {"<meta name=googlebot content=noindex>" + link}, "noindex=true", "became-noindex"},
        {"noindex by header", {link}, {link, "X-Robots-Tag: noindex\r\n"}, "noindex=true", "became-noindex"},
        {"canonical elsewhere", {link}, {"<link rel=canonical href=/other>" + link}, "canonical=/other",
         "became-canonical-elsewhere"},
        {"canonical to itself", {link}, {"<link rel=canonical href=/p#top>" + link}, "canonical=", ""},
        {"robots.txt barring *", {link}, {link, {}, "User-agent: *\nDisallow: /p", 200},
         "robotsTxt=*, Googlebot, Baiduspider", "became-robots-barred"},
        {"robots.txt barring another bot", {link}, {link, {}, "User-agent: BadBot\nDisallow: /", 200}, "robotsTxt=", ""},
        {"robots.txt missing", {link, {}, "User-agent: *\nAllow: /", 200}, {link}, "robotsTxt=", ""},
        {"robots.txt failing", {link}, {link, {}, "User-agent: *\nDisallow: /", 500}, "robotsTxt=null", ""},
        {"sponsored", {link}, {"<a href=\"http://example.com/ok\" rel=sponsored>友链</a>"}, "sponsored=true", "became-nofollow"},
        {"ugc", {link}, {"<a href=\"http://example.com/ok\" rel=\"ugc nofollow\">友链</a>"}, "ugc=true", "became-nofollow"},
        {"no outbound links", {link}, {link}, "outboundLinks=0", ""},
        {"200 outbound links", {link}, {link + outbound(200)}, "outboundLinks=200", ""},
        {"target returning 404", {"<a href=\"http://example.com/t404\">友链</a>"},
         {"<a href=\"http://example.com/t404\">友链</a>"}, "targetFailure=目标页返回 404", "target-broken"},
        {"target blocked", {"<a href=\"http://example.com/t403\">友链</a>"},
         {"<a href=\"http://example.com/t403\">友链</a>"}, "targetFailure=null", ""},
        {"target sent off the site", {"<a href=\"http://example.com/away\">友链</a>"},
         {"<a href=\"http://example.com/away\">友链</a>"}, "targetFailure=目标页跳转到站外", "target-broken"},
    };
    TestWeb site; // example.com, through the proxy
    site.SetPage("/ok", "fine");
    for (const char *path : {"/t404", "/t403", "/away"})
        site.SetPage(path, "fine");
    std::vector<std::unique_ptr<TestWeb>> webs;
    QByteArray list;
    const auto serve = [&](bool second) {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Phase &phase = second ? cases[i].second : cases[i].first;
            webs[i]->SetPage("/p", phase.page, 200, phase.headers);
            webs[i]->SetPage("/robots.txt", phase.robots, phase.robotsStatus);
        }
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        webs.push_back(std::make_unique<TestWeb>());
        list += "http://" + webs.back()->Address("/p").toUtf8() + '\n';
    }
    const QTemporaryDir folder;
    const QString db = folder.filePath(QStringLiteral("history.sqlite3"));
    const QString proxy = "http://" + site.server().hostAndPort();
    serve(false);
    ASSERT_EQ(Vantorel({"--check", "example.com", "--urls", "-", "--db", db}, proxy, list).exitCode, 0);
    serve(true);
    site.SetPage("/t404", "gone", 404);
    site.SetPage("/t403", "blocked", 403);
    site.SetPage("/away", "", 301, "Location: http://elsewhere.org/\r\n");
    const Outcome second = Vantorel({"--check", "example.com", "--urls", "-", "--db", db, "--format", "json"}, proxy, list);
    ASSERT_EQ(second.exitCode, 0) << second.err.toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(second.out.toUtf8())[u"rows"].toArray();
    ASSERT_EQ(rows.size(), qsizetype(std::size(cases)));
    std::map<QString, QStringList> told;
    const Outcome changes = Vantorel({"--changes", "example.com", "--db", db, "--format", "json"});
    for (const QJsonValue change : QJsonDocument::fromJson(changes.out.toUtf8())[u"changes"].toArray())
        told[change[u"address"].toString()] << change[u"kind"].toString();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const QJsonObject row = rows[static_cast<qsizetype>(i)].toObject();
        const QJsonObject firstLink = row[u"links"][0].toObject();
        const std::map<QString, QJsonValue> fields{
            {"noindex", row[u"robots"][u"noindex"]}, {"canonical", row[u"canonical"]}, {"robotsTxt", row[u"robotsTxt"]},
            {"outboundLinks", row[u"outboundLinks"]}, {"sponsored", firstLink[u"sponsored"]}, {"ugc", firstLink[u"ugc"]},
            {"targetFailure", firstLink[u"targetFailure"]}};
        const QString expected = QString::fromUtf8(c.evidence);
        const QString field = expected.section(u'=', 0, 0), value = expected.section(u'=', 1);
        const QJsonValue found = fields.at(field);
        QString shown = found.isNull() ? QStringLiteral("null") : found.isBool() ? (found.toBool() ? "true" : "false")
                        : found.isDouble() ? QString::number(found.toInt()) : found.toString();
        if (field == u"canonical" && !shown.isEmpty())
            shown = QUrl(shown).path();
        EXPECT_EQ(shown, value);
        EXPECT_EQ(told[row[u"address"].toString()].join(u' '), QString::fromUtf8(c.kinds));
    }
    EXPECT_TRUE(second.err.contains(QStringLiteral("目标页失效 2 条："))) << second.err.toStdString();
    // Each host's robots.txt was asked for once a run, each of the four targets once (and the
    // off-site redirect's end in the second).
    EXPECT_EQ(webs[0]->RequestsFor("/robots.txt"), 2);
    EXPECT_EQ(site.server().requestCount(), 4 + 5);
}

// Runs kept in a file, and in a database on a PostgreSQL server of the test's own.
class KeptRuns : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (!GetParam()) {
            db_ = folder_.filePath(QStringLiteral("history.sqlite3"));
            return;
        }
        QString skipReason;
        vantorel::PostgresServer *server = vantorel::PostgresServer::Shared(skipReason);
        if (!server)
            GTEST_SKIP() << skipReason.toStdString();
        ASSERT_EQ(server->Error(), QString());
        db_ = server->NewDatabase();
    }

    const QTemporaryDir folder_;
    QString db_; // the test's store
};

INSTANTIATE_TEST_SUITE_P(Stores, KeptRuns, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "PostgreSQL" : "SQLite"; });

TEST_P(KeptRuns, RunsAreKeptAndComparedWithTheRunBefore)
{
    const QString &db = db_;
    constexpr std::string_view kLinked = "<a href=\"http://example.com/\">友链</a>";
    TestWeb engine;
    for (const char *path : {"/a", "/c", "/d"})
        engine.SetPage(path, std::string(kLinked));
    // The site's own pages the links point to, reached through the proxy as the engine is.
    for (const char *target : {"/", "/new"})
        engine.SetPage(target, "本站");
    // A page whose server turns busy.
    std::atomic<bool> down = false;
    LoopbackServer flaky([&down, kLinked](LoopbackServer::Connection &connection) {
        down ? connection.respond(503, "busy") : connection.respond(200, kLinked);
    });
    const QString b = flaky.hostAndPort() + "/b";
    engine.SetResultPage(SearchResultPage(QStringLiteral("约4"), {{engine.Address("/a")}, {b}, {engine.Address("/c")},
                                                                  {engine.Address("/d")}}));
    const QString proxy = "http://" + engine.server().hostAndPort();
    const auto check = [&](const QStringList &command, const char *format = "tsv") {
        // No retries: the history is what is tested, not the waits before a page is tried again.
        return Vantorel(command + QStringList{"--db", db, "--format", format, "--retries", "0"}, proxy);
    };

    Outcome run = check({"--check", "example.com", "--fail-on-lost"});
    EXPECT_EQ(run.exitCode, 0) << "nothing to lose against: " << run.err.toStdString();
    // The second run: a link removed, a page unreachable, an address no longer listed, an anchor changed.
    engine.SetPage("/a", "nothing");
    engine.SetPage("/d", "<a href=\"http://example.com/new\">新友链</a>");
    down = true;
    engine.SetResultPage(SearchResultPage(QStringLiteral("约3"), {{engine.Address("/a")}, {b}, {engine.Address("/d")}}));
    run = check({"--check", "example.com", "--fail-on-lost"});
    EXPECT_EQ(run.exitCode, 5) << run.err.toStdString();
    EXPECT_EQ(run.out.count(u'\n'), 4) << "the results are printed all the same";

    const Outcome changes = check({"--changes", "EXAMPLE.com"});
    EXPECT_EQ(changes.exitCode, 0) << changes.err.toStdString();
    EXPECT_TRUE(changes.out.startsWith(u"变化\t序号\t外链地址\t上次\t本次\t依据\n")) << changes.out.toStdString();
    const std::map<QString, int> expected{{QStringLiteral("丢失"), 1}, {QStringLiteral("变为无法访问"), 1},
                                          {QStringLiteral("未再列出"), 1}, {QStringLiteral("锚文本变化"), 1}};
    EXPECT_EQ(ChangeCounts(changes.out), expected) << changes.out.toStdString();
    // What changed, in JSON: the anchors and targets before and after, why the page could not be had.
    std::map<QString, QJsonObject> byKind;
    for (const QJsonValue change : QJsonDocument::fromJson(check({"--changes", "example.com"}, "json").out.toUtf8())[u"changes"].toArray())
        byKind[change[u"kind"].toString()] = change.toObject();
    const QJsonObject anchor = byKind[QStringLiteral("anchor-changed")];
    EXPECT_EQ(anchor[u"before"][u"links"], QJsonValue(QJsonArray{QJsonObject{{"url", "http://example.com/"}, {"anchor", "友链"}}}));
    EXPECT_EQ(anchor[u"after"][u"links"], QJsonValue(QJsonArray{QJsonObject{{"url", "http://example.com/new"}, {"anchor", "新友链"}}}));
    EXPECT_EQ(anchor[u"evidence"].toString(), QStringLiteral("HTTP 200，链接 http://example.com/new（锚文本“新友链”）"));
    const QJsonObject unreachable = byKind[QStringLiteral("became-unreachable")];
    EXPECT_EQ(unreachable[u"before"][u"outcome"].toString(), QStringLiteral("passes-weight"));
    EXPECT_EQ(unreachable[u"after"][u"outcome"].toString(), QStringLiteral("unreachable"));
    EXPECT_EQ(unreachable[u"after"][u"cause"].toString(), QStringLiteral("HTTP 503"));
    EXPECT_TRUE(byKind[QStringLiteral("no-longer-listed")][u"after"].isNull());
    // The table keeps to 100 columns: what was and what is follow each change on lines of their own.
    const Outcome table = check({"--changes", "example.com"}, "table");
    EXPECT_TRUE(table.out.contains(QStringLiteral("\n    上次：有效，传递权重；锚文本“友链”；链接 http://example.com/\n"
                                                  "    本次：有效，传递权重；锚文本“新友链”；链接 http://example.com/new\n")))
        << table.out.toStdString();
    EXPECT_TRUE(table.out.contains(QStringLiteral("\n    本次：未能检测：HTTP 503\n"))) << table.out.toStdString();
    for (const QString &line : table.out.split(u'\n'))
        EXPECT_LE(vantorel::DisplayWidth(line), 100) << line.toStdString();

    // The re-check asks no engine: the four addresses once 有效, as a run of its own.
    const int searches = engine.RequestsFor("http://www.baidu.com/s?");
    run = check({"--recheck", "example.com", "--fail-on-lost"});
    EXPECT_EQ(run.exitCode, 0) << "nothing lost since the last run: " << run.err.toStdString();
    EXPECT_EQ(run.out.count(u'\n'), 5);
    EXPECT_EQ(engine.RequestsFor("http://www.baidu.com/s?"), searches);

    const Outcome history = check({"--history", "example.com"}, "json");
    const QJsonArray runs = QJsonDocument::fromJson(history.out.toUtf8()).object()[u"runs"].toArray();
    ASSERT_EQ(runs.size(), 3) << history.out.toStdString();
    EXPECT_EQ(runs[0].toObject()[u"source"].toString(), QStringLiteral("recheck"));
    EXPECT_EQ(runs[1].toObject()[u"lost"].toInt(), 1);
    const QString firstRun = QString::number(runs[2].toObject()[u"id"].toInteger());
    EXPECT_EQ(check({"--changes", "example.com", "--run", firstRun}).out.count(u'\n'), 1) << "nothing before the first run";
    EXPECT_EQ(check({"--changes", "example.org", "--run", firstRun}).exitCode, 2) << "a run of another domain";
}

// A search the engine failed is kept as failed, with why: never as a run of no rows.
TEST(CommandLine, AFailedSearchIsKeptAsFailedWithItsReason)
{
    const QTemporaryDir folder;
    const QStringList db{"--db", folder.filePath(QStringLiteral("history.sqlite3"))};
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(LoopbackServer::ClosedPort());
    ASSERT_EQ(Vantorel(QStringList{"--watch", "example.com"} + db).exitCode, 0);
    ASSERT_EQ(Vantorel(QStringList{"--check", "example.com"} + db, closed).exitCode, 3);
    const QString reason = QStringLiteral("当前网站无法访问...（搜索引擎：连接被拒绝）");

    const QJsonObject run =
        QJsonDocument::fromJson(Vantorel(QStringList{"--history", "example.com", "--format", "json"} + db).out.toUtf8())[u"runs"][0].toObject();
    EXPECT_EQ(run[u"outcome"].toString(), QStringLiteral("engine-unreachable"));
    EXPECT_EQ(run[u"reason"].toString(), reason);
    EXPECT_TRUE(run[u"count"].isNull());
    const QString table = Vantorel(QStringList{"--history", "example.com", "--format", "table"} + db).out;
    EXPECT_TRUE(table.startsWith(u"编号  开始时间")) << table.toStdString();
    EXPECT_TRUE(table.contains(u"运行状态") && table.contains(u"搜索结果数")) << table.toStdString();
    EXPECT_TRUE(table.endsWith(QStringLiteral("\n    原因：%1\n").arg(reason))) << table.toStdString();

    const QStringList watched = Vantorel(QStringList{"--watched", "--format", "tsv"} + db).out.split(u'\n');
    EXPECT_EQ(watched[0].section(u'\t', 5), QStringLiteral("运行状态\t有效\t已失效\t未能检测"));
    EXPECT_EQ(watched[1].section(u'\t', 5), QStringLiteral("搜索引擎无法访问\t\t\t")) << "no counts of rows never judged";
    const QJsonObject last =
        QJsonDocument::fromJson(Vantorel(QStringList{"--watched", "--format", "json"} + db).out.toUtf8())[u"watched"][0][u"lastRun"].toObject();
    EXPECT_EQ(last[u"reason"].toString(), reason);
    EXPECT_TRUE(last[u"valid"].isNull());
}

TEST(CommandLine, AReCheckTellsALossAfterTheRowsWereCheckedApart)
{
    constexpr std::string_view kLinked = "<a href=\"http://example.com/\">友链</a>";
    TestWeb web;
    web.SetPage("/x", std::string(kLinked));
    web.SetPage("/y", std::string(kLinked), 503);
    web.SetResultPage(SearchResultPage(QStringLiteral("约2"), {{web.Address("/x")}, {web.Address("/y")}}));
    const QString proxy = "http://" + web.server().hostAndPort();
    const QTemporaryDir folder;
    const QStringList common{"--db", folder.filePath(QStringLiteral("history.sqlite3")), "--format", "tsv", "--retries", "0"};

    EXPECT_EQ(Vantorel(QStringList{"--check", "example.com"} + common, proxy).exitCode, 0);
    // Y alone, as a list of its own, under another form of the site's name.
    web.SetPage("/y", std::string(kLinked));
    EXPECT_EQ(Vantorel(QStringList{"--check", "www.example.com", "--urls", "-"} + common, proxy,
                       ("http://" + web.Address("/y") + "\n").toUtf8())
                  .exitCode,
              0);
    web.SetPage("/x", "nothing");
    Outcome run = Vantorel(QStringList{"--recheck", "example.com", "--fail-on-lost"} + common, proxy);
    EXPECT_EQ(run.exitCode, 5) << run.err.toStdString();
    EXPECT_TRUE(run.err.endsWith(QStringLiteral("\n丢失 1 条：http://%1\n").arg(web.Address("/x")))) << run.err.toStdString();
    const Outcome changes = Vantorel(QStringList{"--changes", "Example.COM"} + common.mid(0, 4));
    EXPECT_EQ(changes.out.section(u'\n', 1),
              QStringLiteral("丢失\t1\thttp://%1\t有效，传递权重；锚文本“友链”\t已失效\tHTTP 200，未提到域名\n").arg(web.Address("/x")))
        << changes.out.toStdString();
    // Told once: the next re-check finds it still removed and says nothing.
    run = Vantorel(QStringList{"--recheck", "example.com", "--fail-on-lost"} + common, proxy);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // A link that became plain text is lost, though the page is still 有效.
    web.SetPage("/y", "<p>本文参考了 example.com 的资料</p><!-- <a href=\"http://example.com/\">友链</a> -->");
    run = Vantorel(QStringList{"--recheck", "example.com", "--fail-on-lost"} + common, proxy);
    EXPECT_EQ(run.exitCode, 5) << run.err.toStdString();
    EXPECT_TRUE(run.err.endsWith(QStringLiteral("\n变为文字提及 1 条：http://%1\n").arg(web.Address("/y")))) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(u"\t有效\t")) << run.out.toStdString();
}

// A link that a script writes: without a browser, or with --render never, the run judges as it
// always did and says so in one line; with one, the link is found each day and its loss told once.
TEST(CommandLine, AScriptWrittenLinkIsFoundEachDayAndItsLossTold)
{
    const std::string writes = "<div id=links></div><script>document.getElementById('links').innerHTML ="
                               " '<a href=\"http://' + 'exa' + 'mple.com/\">友链</a>';</script>";
    TestWeb web;
    web.SetPage("/a", writes);
    web.SetPage("/b", writes);
    const QTemporaryDir folder;
    const QStringList common{"--check", "example.com", "--urls", "-", "--format", "json", "--retries", "0",
                             "--db", folder.filePath(QStringLiteral("history.sqlite3"))};
    const QByteArray list = ("http://" + web.Address("/a") + "\nhttp://" + web.Address("/b") + "\n").toUtf8();
    const auto count = [](const QString &text, const char *what) { return text.count(QString::fromUtf8(what)); };
    {
        const ScopedEnvironment missing(QStringLiteral("VANTOREL_CHROMIUM"), QStringLiteral("/nonexistent/chromium"));
        const Outcome without = Vantorel(common + QStringList{"--no-history"}, {}, list);
        EXPECT_EQ(count(without.err, "未找到 Chromium，跳过渲染："), 1) << without.err.toStdString();
        EXPECT_EQ(count(without.out, "\"verdict\": \"无效\""), 2) << without.out.toStdString();
        const Outcome never = Vantorel(common + QStringList{"--no-history", "--render", "never"}, {}, list);
        EXPECT_FALSE(never.err.contains(QStringLiteral("渲染"))) << never.err.toStdString();
        EXPECT_EQ(count(never.out, "\"verdict\": \"无效\""), 2);
    }
    if (QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty())
        GTEST_SKIP() << "no Chromium to render with";
    const Outcome day1 = Vantorel(common, {}, list);
    EXPECT_EQ(day1.exitCode, 0);
    EXPECT_EQ(count(day1.out, "\"rendered\": true"), 2) << day1.out.toStdString();
    EXPECT_FALSE(day1.err.contains(QStringLiteral("丢失"))) << day1.err.toStdString();
    web.SetPage("/a", "<div id=links></div><script>document.title = 'links taken down';</script>");
    const Outcome day2 = Vantorel(common, {}, list);
    EXPECT_TRUE(day2.err.endsWith(QStringLiteral("\n丢失 1 条：http://%1\n").arg(web.Address("/a")))) << day2.err.toStdString();
}

TEST(CommandLine, AStoreThatFailsNeverCostsTheResults)
{
    TestWeb web;
    web.SetPage("/a", "example.com");
    const QTemporaryDir folder;
    const QString notDatabase = folder.filePath(QStringLiteral("junk"));
    QFile junk(notDatabase);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    const QByteArray list = (web.Address("/a") + "\n").toUtf8();
    const QString unreachable = folder.filePath(QStringLiteral("unreachable.txt"));
    QFile closed(unreachable);
    ASSERT_TRUE(closed.open(QIODevice::WriteOnly));
    closed.write(QStringLiteral("http://127.0.0.1:%1/x\n").arg(LoopbackServer::ClosedPort()).toUtf8());
    closed.close();
    const QString none = folder.filePath(QStringLiteral("none"));
    const struct {
        const char *what;
        QStringList arguments;
        int exitCode;
        int outputLines;
        QString message;
    } cases[] = {
        {"unwritable", {"--check", "example.com", "--urls", "-", "--db", "/dev/null/history.sqlite3"}, 0, 2, "历史记录无法保存："},
        {"not a database", {"--check", "example.com", "--urls", "-", "--db", notDatabase}, 0, 2, "历史记录无法保存："},
        {"unreadable history", {"--history", "example.com", "--db", notDatabase}, 1, 0, "无法读取历史记录："},
        {"unreadable re-check", {"--recheck", "example.com", "--db", notDatabase}, 1, 0, "无法读取历史记录："},
        {"unknown domain", {"--changes", "example.com", "--db", none}, 0, 1, {}},
        {"nothing to re-check", {"--recheck", "www.Example.com", "--db", none}, 0, 1, "历史记录中没有 example.com 曾经有效的外链"},
        // With --fail-on-lost, a loss that cannot be judged is no success.
        {"unwritable history", {"--check", "example.com", "--urls", "-", "--db", notDatabase, "--fail-on-lost"}, 6, 2,
         "无法判断是否丢失外链：历史记录无法保存（"},
        {"unreadable history before a re-check", {"--recheck", "example.com", "--db", notDatabase, "--fail-on-lost"}, 6, 0,
         "无法判断是否丢失外链：无法读取历史记录（"},
        {"no page could be had", {"--check", "example.com", "--urls", unreachable, "--db", folder.filePath("h"), "--fail-on-lost"},
         6, 2, "无法判断是否丢失外链：没有一个网页能够访问（1 条均未能检测）\n"},
        {"nothing to re-check", {"--recheck", "example.com", "--db", none, "--fail-on-lost"}, 6, 0,
         "无法判断是否丢失外链：历史记录中没有 example.com 曾经有效的外链\n"},
        {"no server", {"--check", "example.com", "--urls", "-", "--db", "postgresql://u@/h?host=" + folder.path()}, 0, 2,
         "历史记录无法保存：无法连接 PostgreSQL 服务器 " + folder.path() + ":5432（"},
        {"no server to read", {"--history", "example.com", "--db", "postgresql://u@/h?host=" + folder.path()}, 1, 0,
         "无法读取历史记录：无法连接 PostgreSQL 服务器"},
        {"no such address", {"--history", "example.com", "--db", "postgresql://h:0/d"}, 2, 0,
         "--db 的值无效：数据库地址中的端口应为 1 到 65535 的整数"},
    };
    for (const auto &c : cases) {
        const Outcome run = Vantorel(c.arguments + QStringList{"--format", "tsv"}, {}, list);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what << ": " << run.err.toStdString();
        EXPECT_EQ(run.out.count(u'\n'), c.outputLines) << c.what;
        if (!c.message.isEmpty()) {
            EXPECT_EQ(run.err.count(c.message), 1) << c.what << ": " << run.err.toStdString();
        }
    }
    EXPECT_FALSE(QFile::exists(none)) << "a re-check of nothing is no run";
}

// A history of 1,000 runs copied from a file into a server and back reads the same in all three;
// a copy into a history that holds runs is refused unless merged.
TEST(CommandLine, AHistoryCopiedToAServerAndBackReadsTheSame)
{
    QString skipReason;
    vantorel::PostgresServer *server = vantorel::PostgresServer::Shared(skipReason);
    if (!server)
        GTEST_SKIP() << skipReason.toStdString();
    ASSERT_EQ(server->Error(), QString());
    const QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("history.sqlite3")),
                  back = folder.filePath(QStringLiteral("back.sqlite3")), database = server->NewDatabase();
    constexpr int kRuns = 1000, kRows = 5;
    {
        using namespace vantorel;
        HistoryWriter writer(file);
        for (int run = 0; run < kRuns; ++run) {
            const QString domain = run % 4 == 3 ? QStringLiteral("other.org") : QStringLiteral("example.com");
            const HistoryWriter::Ticket ticket = writer.BeginRun(domain, run % 10 == 9 ? RunSource::Recheck : RunSource::Search,
                                                                 QDateTime::fromSecsSinceEpoch(1'800'000'000 + run * 3600));
            for (int i = 0; i < kRows; ++i) {
                const StoredOutcome outcome = (run + i) % 7 == 0 ? StoredOutcome::Removed
                                              : (run + i) % 11 == 0 ? StoredOutcome::Unreachable
                                                                    : StoredOutcome::PassesWeight;
                writer.SaveRow(ticket, SampleRow(i + 1, QStringLiteral("http://p%1.example.org/").arg((run + i) % 9), outcome));
            }
            if (run % 13 != 12) // now and then a run that never ended
                writer.EndRun(ticket, RunOutcome::Completed, QStringLiteral("约%1个").arg(run));
        }
        writer.WaitUntilWritten();
        ASSERT_EQ(writer.FirstFailure(), QString());
    }
    ASSERT_EQ(Vantorel({"--watch", "example.com", "--db", file}).exitCode, 0);
    ASSERT_EQ(Vantorel({"--watch", "other.org", "--every", "12", "--db", file}).exitCode, 0);
    // Rows that found the same share one state: of the 5,000 rows, those of one address, row
    // number (its anchor) and outcome.
    qint64 states = 0;
    {
        const QString name = QStringLiteral("command-line-test-states");
        EXPECT_EQ(vantorel::ConnectHistory(name, file), QString());
        QSqlQuery query(QSqlDatabase::database(name, false));
        ASSERT_TRUE(query.exec(QStringLiteral("SELECT COUNT(*) FROM row_state")) && query.next());
        states = query.value(0).toLongLong();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("command-line-test-states"));
    EXPECT_EQ(states, 9 * 5 * 3);
    const QString copied = QStringLiteral("已复制：检测 %1 次，网页状态 %2 种，地址 18 个，网页 %3 行，链接 %4 条，关注 %5 个网站\n");
    for (const auto &[from, to] : {std::pair(file, database), std::pair(database, back)}) {
        const Outcome copy = Vantorel({"--copy-history", from, to});
        EXPECT_EQ(copy.exitCode, 0) << copy.err.toStdString();
        EXPECT_EQ(copy.out, copied.arg(kRuns).arg(states).arg(kRuns * kRows).arg(states * 3).arg(2));
    }
    const QStringList readings[] = {{"--watched"}, {"--history", "example.com"}, {"--history", "other.org", "--format", "json"},
                                    {"--changes", "example.com"}, {"--changes", "example.com", "--run", "501"},
                                    {"--changes", "other.org", "--run", "12", "--format", "json"}};
    for (const QStringList &reading : readings) {
        SCOPED_TRACE(reading.join(u' ').toStdString());
        const Outcome original = Vantorel(reading + QStringList{"--db", file});
        ASSERT_EQ(original.exitCode, 0) << original.err.toStdString();
        EXPECT_GT(original.out.count(u'\n'), 1);
        EXPECT_EQ(Vantorel(reading + QStringList{"--db", database}).out, original.out);
        EXPECT_EQ(Vantorel(reading + QStringList{"--db", back}).out, original.out);
    }

    const Outcome refused = Vantorel({"--copy-history", file, database});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("中已有 1000 次检测；要把两份历史记录合在一起，请加 --merge"))) << refused.err.toStdString();
    // The link agreed for an address: the target's stays, the copied one fills in where the target has none.
    const auto agreed = [](const QString &location, const QString &sql) {
        const QString name = QStringLiteral("command-line-test-agreed");
        QStringList found;
        {
            EXPECT_EQ(vantorel::ConnectHistory(name, location), QString());
            QSqlQuery query(QSqlDatabase::database(name, false));
            EXPECT_TRUE(query.exec(sql)) << query.lastError().text().toStdString();
            while (query.next())
                found << query.value(0).toString();
        }
        QSqlDatabase::removeDatabase(name);
        return found;
    };
    const QString first = QStringLiteral("(SELECT MIN(id) FROM address WHERE domain_name = 'example.com')");
    const QString second = QStringLiteral("(SELECT MIN(id) + 1 FROM address WHERE domain_name = 'example.com')");
    agreed(file, QStringLiteral("UPDATE address SET expected_target = 'http://example.com/from', expected_follow = 1 "
                                "WHERE id IN (%1, %2)").arg(first, second));
    agreed(database, QStringLiteral("UPDATE address SET expected_anchor = '友链' WHERE id = %1").arg(second));
    const Outcome merged = Vantorel({"--copy-history", file, database, "--merge"});
    EXPECT_EQ(merged.exitCode, 0) << merged.err.toStdString();
    EXPECT_EQ(agreed(database, QStringLiteral("SELECT COALESCE(expected_target, '-') || ' ' || COALESCE(expected_anchor, '-') || ' ' || "
                                              "COALESCE(CAST(expected_follow AS VARCHAR(8)), '-') FROM address "
                                              "WHERE domain_name = 'example.com' AND id IN (%1, %2) ORDER BY id").arg(first, second)),
              (QStringList{"http://example.com/from - 1", "- 友链 -"}));
    EXPECT_EQ(merged.out, copied.arg(kRuns).arg(states).arg(kRuns * kRows).arg(states * 3).arg(0)) << "the target keeps its own watches";
    const QStringList runs = Vantorel({"--history", "other.org", "--db", database}).out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(runs.size(), 1 + kRuns / 2);
    EXPECT_EQ(runs[1].section(u'\t', 0, 0), QString::number(2 * kRuns)) << "merged runs come after the target's own";
    {
        const QString name = QStringLiteral("command-line-test-order");
        EXPECT_EQ(vantorel::ConnectHistory(name, database), QString());
        QSqlQuery order(QSqlDatabase::database(name, false));
        ASSERT_TRUE(order.exec(QStringLiteral("SELECT (SELECT MAX(end_order) FROM run WHERE id <= %1), "
                                              "(SELECT MIN(end_order) FROM run WHERE id > %1)").arg(kRuns)) && order.next());
        EXPECT_LT(order.value(0).toLongLong(), order.value(1).toLongLong()) << "and completed after them";
    }
    QSqlDatabase::removeDatabase(QStringLiteral("command-line-test-order"));
    // The server goes on numbering after the ids the copies wrote.
    vantorel::HistoryWriter writer(database);
    qint64 next = 0;
    QObject::connect(&writer, &vantorel::HistoryWriter::RunStored, [&next](quint64, qint64 id) { next = id; });
    writer.BeginRun(QStringLiteral("example.com"), vantorel::RunSource::Search, QDateTime::currentDateTime());
    writer.WaitUntilWritten();
    QCoreApplication::processEvents();
    EXPECT_EQ(writer.FirstFailure(), QString());
    EXPECT_EQ(next, 2 * kRuns + 1);
}

namespace {

// Copies the result of a query on one connection into a table on another, row for row.
void CopyRows(const QString &from, const QString &select, const QString &to, const QString &insert)
{
    QSqlQuery rows(QSqlDatabase::database(from, false)), into(QSqlDatabase::database(to, false));
    ASSERT_TRUE(rows.exec(select)) << rows.lastError().text().toStdString();
    ASSERT_TRUE(into.prepare(insert)) << into.lastError().text().toStdString();
    while (rows.next()) {
        for (int i = 0; i < rows.record().count(); ++i)
            into.addBindValue(rows.value(i));
        ASSERT_TRUE(into.exec()) << into.lastError().text().toStdString();
    }
}

} // namespace

// A history kept as the program kept it before checks shared their states (a row and its links
// for each check) reads byte for byte as the same history written now, once migrated to shared
// states and then to checks of a few integers; a migration that cannot finish leaves the history
// as it was.
TEST_P(KeptRuns, AHistoryOfEveryCheckReadsTheSameOnceItsChecksShareTheirStates)
{
    using namespace vantorel;
    const QString fresh = folder_.filePath(QStringLiteral("fresh.sqlite3"));
    constexpr int kRuns = 12, kAddresses = 8;
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    {
        HistoryWriter writer(fresh);
        const RunSource sources[] = {RunSource::Search, RunSource::AddressList, RunSource::Recheck, RunSource::Import,
                                     RunSource::Monitor};
        for (int run = 0; run < kRuns; ++run) {
            for (const QString &domain : {QStringLiteral("example.com"), QStringLiteral("other.org")}) {
                const RunSource source = sources[run % 5];
                const HistoryWriter::Ticket ticket = writer.BeginRun(domain, source, start.addSecs(run * 3600));
                // A search lists some of the addresses: the others are no longer listed, or new.
                const int first = source == RunSource::Search ? run % 3 : 0, last = source == RunSource::Search ? first + 5 : kAddresses;
                for (int k = first; k < last; ++k) {
                    // Each address goes through weight lost and back, an anchor changed, an
                    // outage, a link removed or left as text; most checks repeat the one before.
                    const int phase = (run + k) % 8;
                    static const StoredOutcome kOutcomes[] = {StoredOutcome::PassesWeight, StoredOutcome::PassesWeight,
                                                              StoredOutcome::NoWeight,     StoredOutcome::PassesWeight,
                                                              StoredOutcome::Unreachable,  StoredOutcome::Unreachable,
                                                              StoredOutcome::PassesWeight, StoredOutcome::Removed};
                    StoredRow row = SampleRow(k + 1, QStringLiteral("http://p%1.example.net/").arg(k), kOutcomes[phase]);
                    if (phase == 3)
                        row.links[0].anchor = QStringLiteral("新锚文本");
                    if (phase == 7 && k % 2 == 0)
                        row.links.clear();
                    row.checkedAt = start.addSecs(run * 3600 + k);
                    writer.SaveRow(ticket, std::move(row));
                }
                if (run == 9)
                    continue; // never ended
                writer.EndRun(ticket, run == 10 ? RunOutcome::Stopped : RunOutcome::Completed, QStringLiteral("约%1个").arg(run),
                              start.addSecs(run * 3600 + 60));
            }
        }
        writer.WaitUntilWritten();
        ASSERT_EQ(writer.FirstFailure(), QString());
    }
    // The same history as the former schema keeps it.
    const QString freshName = QStringLiteral("migration-test-fresh"), oldName = QStringLiteral("migration-test-old");
    OpenOptions former;
    // The steps before checks shared their states, then the one that made checks a few integers.
    constexpr std::size_t kStepsBeforeSharedStates = 5, kStepsBeforeSmallChecks = 6;
    former.schema = HistorySchema().first(kStepsBeforeSharedStates);
    ASSERT_EQ(ConnectHistory(freshName, fresh), QString());
    ASSERT_EQ(OpenHistory(oldName, db_, former), QString());
    CopyRows(freshName, QStringLiteral("SELECT id, domain_name, source, started_at, ended_at, outcome, count_text, end_order FROM run"),
             oldName, QStringLiteral("INSERT INTO run (id, domain_name, source, started_at, ended_at, outcome, count_text, end_order) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    const QString numbered = QStringLiteral("SELECT ROW_NUMBER() OVER (ORDER BY c.run_id, c.row_no, c.address_id) AS id, c.* "
                                            "FROM run_check c");
    CopyRows(freshName, QStringLiteral("SELECT r.id, r.run_id, a.domain_name, r.row_no, a.address, r.checked_at, %1 "
                                       "FROM (%2) r JOIN address a ON a.id = r.address_id JOIN row_state s ON s.id = r.state_id")
                            .arg(kRowColumns, numbered),
             oldName, QStringLiteral("INSERT INTO run_row (id, run_id, domain_name, row_no, address, checked_at, %1) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(kRowColumns));
    CopyRows(freshName, QStringLiteral("SELECT r.id, l.link_number, l.url, l.anchor, l.rel FROM (%1) r "
                                       "JOIN state_link l ON l.state_id = r.state_id").arg(numbered),
             oldName, QStringLiteral("INSERT INTO row_link (row_id, link_number, url, anchor, rel) VALUES (?, ?, ?, ?, ?)"));
    const auto count = [](const QString &connection, const char *sql) {
        QSqlQuery query(QSqlDatabase::database(connection, false));
        return query.exec(QLatin1String(sql)) && query.next() ? query.value(0).toLongLong() : -1;
    };
    const qint64 checks = count(freshName, "SELECT COUNT(*) FROM run_check");
    const qint64 links = count(oldName, "SELECT COUNT(*) FROM row_link");
    EXPECT_LT(count(freshName, "SELECT COUNT(*) FROM row_state") * 2, checks) << "most checks repeat the one before";
    // The former schema kept no agreed links: those the imports made go from the fresh file too.
    ASSERT_TRUE(QSqlQuery(QSqlDatabase::database(freshName, false))
                    .exec(QStringLiteral("UPDATE address SET expected_target = NULL, expected_anchor = NULL, expected_follow = NULL")));
    for (const QString &name : {freshName, oldName}) {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }

    if (!GetParam()) {
        // A file too full to take the new tables: the migration stops midway, at either step,
        // and the file is the former schema's, whole.
        const struct {
            std::size_t steps;
            const char *links;
        } stops[] = {{kStepsBeforeSharedStates, "SELECT COUNT(*) FROM run_row r JOIN row_link l ON l.row_id = r.id"},
                     {kStepsBeforeSmallChecks, "SELECT COUNT(*) FROM run_row r JOIN state_link l ON l.state_id = r.state_id"}};
        for (const auto &stop : stops) {
            SCOPED_TRACE(stop.steps);
            const QString stopped = folder_.filePath(QStringLiteral("stopped%1.sqlite3").arg(stop.steps));
            ASSERT_TRUE(QFile::copy(db_, stopped));
            const auto open = [&stopped](const OpenOptions &options) {
                const QString reason = OpenHistory(QStringLiteral("migration-test-stopped"), stopped, options);
                QSqlDatabase::database(QStringLiteral("migration-test-stopped"), false).close();
                QSqlDatabase::removeDatabase(QStringLiteral("migration-test-stopped"));
                return reason;
            };
            OpenOptions taken, cramped;
            taken.schema = HistorySchema().first(stop.steps);
            ASSERT_EQ(open(taken), QString());
            {
                // Without the pages the former steps left free.
                ASSERT_EQ(ConnectHistory(oldName, stopped), QString());
                QSqlQuery vacuum(QSqlDatabase::database(oldName, false));
                EXPECT_TRUE(vacuum.exec(QStringLiteral("VACUUM")));
            }
            QSqlDatabase::database(oldName, false).close();
            QSqlDatabase::removeDatabase(oldName);
            cramped.maxPageCount = QFileInfo(stopped).size() / 4096 + 1;
            EXPECT_EQ(open(cramped), QStringLiteral("磁盘已满"));
            ASSERT_EQ(ConnectHistory(oldName, stopped), QString());
            EXPECT_EQ(count(oldName, "PRAGMA user_version"), static_cast<qint64>(stop.steps));
            EXPECT_EQ(count(oldName, stop.links), links);
            EXPECT_EQ(count(oldName, "SELECT COUNT(*) FROM run_row"), checks);
            QSqlDatabase::database(oldName, false).close();
            QSqlDatabase::removeDatabase(oldName);
        }
    }

    QStringList readings;
    for (const char *domain : {"example.com", "other.org"})
        readings << QStringLiteral("--history %1").arg(QLatin1String(domain)) << QStringLiteral("--changes %1").arg(QLatin1String(domain));
    // Each run's changes as --changes gives them; the program's own output for the latest runs.
    {
        HistoryReader before(fresh), after(db_);
        for (int run = 1; run <= 2 * kRuns; ++run) {
            const std::optional<RunChanges> expected = before.Changes(run), found = after.Changes(run);
            ASSERT_TRUE(expected && found) << run;
            EXPECT_EQ(QJsonDocument(ChangesJson(*found)).toJson(), QJsonDocument(ChangesJson(*expected)).toJson()) << run;
        }
    }
    for (const QString &reading : readings)
        for (const char *format : {"table", "tsv", "csv", "json"}) {
            const QStringList arguments = reading.split(u' ') + QStringList{"--format", QLatin1String(format), "--db"};
            SCOPED_TRACE((arguments.join(u' ')).toStdString());
            const Outcome before = Vantorel(arguments + QStringList{fresh});
            ASSERT_EQ(before.exitCode, 0) << before.err.toStdString();
            const Outcome after = Vantorel(arguments + QStringList{db_});
            EXPECT_EQ(after.exitCode, 0) << after.err.toStdString();
            EXPECT_EQ(after.out, before.out);
        }

    // A check that finds what a check kept before the upgrade found shares its state. (On a
    // server the copied runs kept ids its identity never counted: a new run could not be added.)
    if (GetParam())
        return;
    const auto stateCount = [&] {
        const QString name = QStringLiteral("migration-test-states");
        EXPECT_EQ(ConnectHistory(name, db_), QString());
        const qint64 states = count(name, "SELECT COUNT(*) FROM row_state");
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
        return states;
    };
    const qint64 states = stateCount();
    {
        const std::vector<StoredRow> latest = HistoryReader(db_).Rows(2 * kRuns);
        ASSERT_FALSE(latest.empty());
        HistoryWriter writer(db_);
        const HistoryWriter::Ticket ticket = writer.BeginRun(QStringLiteral("other.org"), RunSource::Recheck,
                                                             start.addSecs(kRuns * 3600));
        for (const StoredRow &row : latest)
            writer.SaveRow(ticket, row);
        writer.EndRun(ticket, RunOutcome::Completed, std::nullopt, start.addSecs(kRuns * 3600 + 60));
        writer.WaitUntilWritten();
        ASSERT_EQ(writer.FirstFailure(), QString());
    }
    EXPECT_EQ(stateCount(), states);
}

// --prune deletes the old runs that hold nothing new, on the sites it is given: every run's
// changes read as before (what each change was judged against is kept too), and so does each
// address's latest check; a file shrinks.
TEST_P(KeptRuns, PruningKeepsEveryChangeAndEachAddressesLatestCheck)
{
    using namespace vantorel;
    constexpr int kDays = 40, kAddresses = 200;
    const QDateTime start = QDateTime::currentDateTime().addDays(-kDays);
    const QStringList sites{QStringLiteral("example.com"), QStringLiteral("other.org")};
    QStringList addresses;
    for (int k = 0; k < kAddresses; ++k)
        addresses << QStringLiteral("http://p%1.example.net/2026/page.html").arg(k);
    // Each address's outcome each day, if it is checked: most never change.
    const auto outcomeOn = [](int k, int day) -> std::optional<StoredOutcome> {
        switch (k % 5) {
        case 0: return StoredOutcome::PassesWeight;
        case 1: return day < 20 ? StoredOutcome::PassesWeight : StoredOutcome::Removed; // lost once
        case 2: return day % 13 == 5 ? StoredOutcome::Unreachable : StoredOutcome::PassesWeight; // outages
        case 3: return day < 10 ? std::optional(StoredOutcome::NoWeight) : std::nullopt; // checked no more
        default: return day < 30 ? StoredOutcome::Removed : StoredOutcome::PassesWeight; // restored
        }
    };
    {
        HistoryWriter writer(db_);
        for (int day = 0; day < kDays; ++day)
            for (const QString &site : sites) {
                const QDateTime at = start.addDays(day);
                const HistoryWriter::Ticket ticket = writer.BeginRun(site, day == 0 ? RunSource::Search : RunSource::Recheck, at);
                for (int k = 0; k < kAddresses; ++k)
                    if (const std::optional<StoredOutcome> outcome = outcomeOn(k, day)) {
                        StoredRow row = SampleRow(k + 1, addresses[k], *outcome);
                        row.checkedAt = at.addSecs(k);
                        writer.SaveRow(ticket, std::move(row));
                    }
                writer.EndRun(ticket, RunOutcome::Completed, std::nullopt, at.addSecs(600));
            }
        writer.WaitUntilWritten();
        ASSERT_EQ(writer.FirstFailure(), QString());
    }
    // What each site reads: each run's changes (the run before it may go), and each address's
    // latest check and latest check that could be had.
    const auto reading = [&](const QString &site) {
        HistoryReader reader(db_);
        std::map<qint64, QByteArray> changes;
        for (const RunSummary &run : reader.Runs(site))
            if (const std::optional<RunChanges> found = reader.Changes(run.run.id); found && !found->changes.empty())
                changes.emplace(run.run.id, QJsonDocument(ChangesJson(*found)[QStringLiteral("changes")].toArray()).toJson());
        QStringList latest;
        const QHash<QString, AddressPast> pasts = reader.LastChecks(site, addresses);
        for (const QString &address : addresses)
            if (pasts.contains(address))
                for (const std::optional<AddressCheck> &check : {pasts[address].last, pasts[address].lastReachable})
                    latest << (check ? QStringLiteral("%1 %2 %3").arg(check->number).arg(OutcomeName(check->outcome))
                                           .arg(check->checkedAt.toMSecsSinceEpoch())
                                     : QStringLiteral("-"));
        EXPECT_EQ(reader.Error(), QString());
        return std::pair(changes, latest);
    };
    const auto runCount = [&](const QString &site) { return HistoryReader(db_).Runs(site).size(); };
    const auto fileSize = [&] { return GetParam() ? 0 : QFileInfo(db_).size(); };
    std::map<QString, decltype(reading(QString()))> before;
    for (const QString &site : sites)
        before.emplace(site, reading(site));
    ASSERT_GT(before.at(sites[0]).first.size(), 5u);
    const struct {
        QStringList arguments;
        QStringList pruned; // the sites that lose runs
    } cases[] = {
        {{"--prune", "example.com", "--keep", "100"}, {}},
        {{"--prune", "WWW.Example.COM", "--keep", "7"}, {sites[0]}},
        {{"--prune", "--keep", "7"}, {sites[1]}},
        {{"--prune", "--keep", "7"}, {}},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.arguments.join(u' ').toStdString());
        std::map<QString, std::size_t> runs;
        for (const QString &site : sites)
            runs.emplace(site, runCount(site));
        const qint64 size = fileSize();
        const Outcome pruned = Vantorel(entry.arguments + QStringList{"--db", db_});
        ASSERT_EQ(pruned.exitCode, 0) << pruned.err.toStdString();
        qsizetype deleted = 0;
        for (const QString &site : sites) {
            const std::size_t left = runCount(site);
            EXPECT_EQ(left < runs.at(site), entry.pruned.contains(site)) << site.toStdString();
            EXPECT_GE(left, 7u) << "the last 7 days are kept";
            deleted += static_cast<qsizetype>(runs.at(site) - left);
            EXPECT_EQ(reading(site), before.at(site)) << site.toStdString();
        }
        EXPECT_EQ(pruned.out, QStringLiteral("已删除 %1 次检测\n").arg(deleted));
        if (!GetParam() && deleted > 0) {
            EXPECT_LT(fileSize(), size) << "the file gives its space back";
        }
    }
}

// A forgotten address is passed by when the site is re-checked, until a list or the engine names
// it again; a re-check of the others does not bring it back.
TEST_P(KeptRuns, AForgottenAddressIsNotRecheckedUntilAListNamesItAgain)
{
    using namespace vantorel;
    const QStringList addresses{QStringLiteral("http://a.example.net/"), QStringLiteral("http://b.example.net/"),
                                QStringLiteral("http://c.example.net/")};
    const auto storeRun = [&](RunSource source, const QStringList &listed) {
        HistoryWriter writer(db_);
        const HistoryWriter::Ticket ticket = writer.BeginRun(QStringLiteral("example.com"), source, QDateTime::currentDateTime());
        for (const QString &address : listed)
            writer.SaveRow(ticket, SampleRow(static_cast<int>(addresses.indexOf(address)) + 1, address));
        writer.EndRun(ticket, RunOutcome::Completed, std::nullopt);
        writer.WaitUntilWritten();
        EXPECT_EQ(writer.FirstFailure(), QString());
    };
    const auto known = [&] { return HistoryReader(db_).KnownValidAddresses(QStringLiteral("example.com")); };
    storeRun(RunSource::Search, addresses);
    const Outcome forgotten = Vantorel({"--forget", "www.example.com", addresses[1], "--db", db_});
    EXPECT_EQ(forgotten.exitCode, 0) << forgotten.err.toStdString();
    EXPECT_EQ(forgotten.out, QStringLiteral("复查 example.com 时不再检测 %1，直到搜索引擎或地址列表再次列出它\n").arg(addresses[1]));
    EXPECT_EQ(known(), (QStringList{addresses[0], addresses[2]}));
    const Outcome unknown = Vantorel({"--forget", "example.com", "http://d.example.net/", "--db", db_});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.err, QStringLiteral("vantorel: 历史记录中 example.com 没有网址 http://d.example.net/\n"));
    storeRun(RunSource::Recheck, {addresses[0], addresses[2]});
    EXPECT_EQ(known(), (QStringList{addresses[0], addresses[2]}));
    storeRun(RunSource::AddressList, {addresses[1]});
    EXPECT_EQ(known(), addresses) << "in the order they were first found";
}

// Passwords and webhook paths never reach any output, what the program creates is its user's
// alone, and a history nobody may change is still read.
TEST(CommandLine, SecretsStaySecretAndHistoriesStayPrivate)
{
    TestWeb web;
    web.SetPage("/a", "<a href=\"http://example.com/\">友链</a>");
    const QTemporaryDir folder;
    const QString history = folder.filePath(QStringLiteral("private/history.sqlite3"));
    ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("private"))));
    const int closed = LoopbackServer::ClosedPort();
    const QString hook = QStringLiteral("http://127.0.0.1:%1/services/T/B/SECRET").arg(closed);
    const QByteArray list = (web.Address("/a") + "\n").toUtf8();
    std::vector<Outcome> runs;
    {
        const ScopedEnvironment fromEnvironment(QStringLiteral("VANTOREL_NOTIFY_URLS"), hook + QStringLiteral(" # the team's"));
        runs.push_back(Vantorel({"--check", "example.com", "--urls", "-", "--db", history}, {}, list));
        web.SetPage("/a", "nothing");
        runs.push_back(Vantorel({"--check", "example.com", "--urls", "-", "--db", history}, {}, list));
    }
    EXPECT_EQ(runs.back().err.count(QStringLiteral("通知发送失败：127.0.0.1:%1（连接被拒绝）").arg(closed)), 1)
        << runs.back().err.toStdString();
    const QString server = QStringLiteral("postgresql://seo:Hunter2Secret@127.0.0.1:%1/vantorel").arg(closed);
    runs.push_back(Vantorel({"--copy-history", history, server}));
    EXPECT_EQ(runs.back().exitCode, 1);
    runs.push_back(Vantorel({"--history", "example.com", "--db", "postgresql://db/v?password=Hunter2Secret;x"}));
    EXPECT_EQ(runs.back().exitCode, 2);
    runs.push_back(Vantorel({"--check", "example.com", "--notify-url", "hooks.slack.com/services/T/B/SECRET"}));
    EXPECT_EQ(runs.back().exitCode, 2);
    for (const Outcome &run : runs)
        for (const QString &secret : {QStringLiteral("SECRET"), QStringLiteral("Hunter2Secret")})
            EXPECT_FALSE((run.out + run.err).contains(secret)) << run.err.toStdString();

    struct stat about {};
    ASSERT_EQ(::stat(QFile::encodeName(history).constData(), &about), 0);
    EXPECT_EQ(about.st_mode & 0777, 0600u);
    ASSERT_EQ(Vantorel({"--watch", "example.com", "--db", folder.filePath(QStringLiteral("made/here.sqlite3"))}).exitCode, 2)
        << "a folder that is not there is a mistake, not a new history";

    // A colleague's file on a share nobody may write: read as it stands, and said so.
    const QString kept = folder.filePath(QStringLiteral("private"));
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), history, kept}) != 0)
        GTEST_SKIP() << "chattr +i needs root and a file system that keeps the flag";
    const Outcome read = Vantorel({"--history", "example.com", "--db", history, "--format", "tsv"});
    QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), history, kept});
    EXPECT_EQ(read.exitCode, 0) << read.err.toStdString();
    EXPECT_EQ(read.out.count(u'\n'), 3) << read.out.toStdString();
    EXPECT_TRUE(read.err.contains(QStringLiteral("在只读位置，只能按原样读取"))) << read.err.toStdString();
}

// An SMTP server the test starts on loopback (Debian's aiosmtpd, under the system's Python,
// where Debian keeps the module); each message it takes, as Python's own parser reads it.
struct MailServer {
    explicit MailServer(const QStringList &options = {})
    {
        process.start(QStringLiteral("/usr/bin/python3"),
                      QStringList{QStringLiteral(SMTP_SERVER), folder.filePath(QStringLiteral("mail.jsonl"))} + options);
        if (process.waitForReadyRead(10'000))
            port = process.readLine().trimmed().toInt();
        else if (process.waitForFinished(1000) && process.exitCode() == 3)
            missing = true;
    }
    ~MailServer()
    {
        process.kill();
        process.waitForFinished();
    }
    QString Url(const QString &login = {}) const { return QStringLiteral("smtp://") + login + QStringLiteral("127.0.0.1:%1").arg(port); }
    std::vector<QJsonObject> Messages() const
    {
        QFile file(folder.filePath(QStringLiteral("mail.jsonl")));
        std::vector<QJsonObject> messages;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    messages.push_back(QJsonDocument::fromJson(line).object());
        return messages;
    }
    QTemporaryDir folder;
    QProcess process;
    int port = 0;
    bool missing = false;
};

// A loss goes out as one e-mail of two parts, its Chinese intact, logged in with the login of the
// environment or ~/.netrc; a server that refuses or is not there is one line on standard error,
// the exit status what it would have been; no login reaches any output.
TEST(CommandLine, ALossIsMailedAndAMailThatFailsChangesNothingElse)
{
    MailServer server({QStringLiteral("--login"), QStringLiteral("seo:MailSecret9")});
    if (server.missing)
        GTEST_SKIP() << "no aiosmtpd for /usr/bin/python3 (scripts/deps.sh installs python3-aiosmtpd)";
    ASSERT_GT(server.port, 0);
    constexpr std::string_view kLinked = "<a href=\"http://例子.中国/\">友链</a>";
    TestWeb web;
    web.SetPage("/a", std::string(kLinked));
    web.SetPage("/b", std::string(kLinked));
    const QTemporaryDir folder;
    const QByteArray list = (web.Address("/a") + "\n" + web.Address("/b") + "\n").toUtf8();
    const auto check = [&](const QString &smtp) {
        return Vantorel({"--check", "例子.中国", "--urls", "-", "--db", folder.filePath("history.sqlite3"), "--format", "tsv",
                         "--fail-on-lost", "--mail-to", "webmaster@example.org", "--mail-to", "team@example.org", "--smtp", smtp,
                         "--mail-from", "vantorel@example.org"},
                        {}, list);
    };
    std::vector<Outcome> runs;
    {
        const ScopedEnvironment user(QStringLiteral("VANTOREL_SMTP_USER"), QStringLiteral("seo"));
        const ScopedEnvironment password(QStringLiteral("VANTOREL_SMTP_PASSWORD"), QStringLiteral("MailSecret9"));
        runs.push_back(check(server.Url()));
        EXPECT_EQ(runs.back().exitCode, 0) << runs.back().err.toStdString();
        EXPECT_EQ(server.Messages().size(), 0u) << "nothing to compare the first run with";
        web.SetPage("/a", "nothing");
        runs.push_back(check(server.Url()));
        EXPECT_EQ(runs.back().exitCode, 5) << runs.back().err.toStdString();
    }
    std::vector<QJsonObject> messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u) << runs.back().err.toStdString();
    QJsonObject mail = messages[0];
    EXPECT_EQ(mail[u"subject"].toString(), QStringLiteral("例子.中国：丢失 1 条外链"));
    EXPECT_EQ(mail[u"contentType"].toString(), QStringLiteral("multipart/alternative"));
    EXPECT_EQ(mail[u"from"].toString(), QStringLiteral("vantorel@example.org"));
    EXPECT_EQ(mail[u"to"].toArray(), (QJsonArray{QStringLiteral("webmaster@example.org"), QStringLiteral("team@example.org")}));
    EXPECT_EQ(mail[u"login"].toString(), QStringLiteral("seo"));
    const QString text = mail[u"parts"].toObject()[u"text/plain"].toString();
    const QString html = mail[u"parts"].toObject()[u"text/html"].toString();
    EXPECT_TRUE(text.contains(QStringLiteral("丢失  http://%1  （HTTP 200，未提到域名）").arg(web.Address("/a")))) << text.toStdString();
    EXPECT_FALSE(text.contains(web.Address("/b")));
    EXPECT_TRUE(html.contains(QStringLiteral("<td style=\"padding:4px 8px;white-space:nowrap\">丢失</td>"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("有效 1 条，已失效 1 条，未能检测 0 条"))) << html.toStdString();
    const QString raw = mail[u"raw"].toString();
    EXPECT_FALSE(raw.contains(QStringLiteral("MailSecret9")));
    for (const QString &line : raw.split(QStringLiteral("\r\n")))
        EXPECT_LE(line.size(), 78) << "a line of a message is at most 78 characters: " << line.toStdString();

    // The login of ~/.netrc, as curl reads it, when the environment has none.
    const QTemporaryDir home;
    QFile netrc(home.filePath(QStringLiteral(".netrc")));
    ASSERT_TRUE(netrc.open(QIODevice::WriteOnly));
    netrc.write("machine 127.0.0.1 login seo password MailSecret9\n");
    netrc.close();
    {
        const ScopedEnvironment homeFolder(QStringLiteral("HOME"), home.path());
        web.SetPage("/b", "nothing");
        runs.push_back(check(server.Url()));
        EXPECT_EQ(runs.back().exitCode, 5) << runs.back().err.toStdString();
        web.SetPage("/a", std::string(kLinked));
        web.SetPage("/b", std::string(kLinked));
        runs.push_back(check(server.Url()));
        EXPECT_EQ(runs.back().exitCode, 0) << runs.back().err.toStdString();
    }
    messages = server.Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1][u"login"].toString(), QStringLiteral("seo"));
    EXPECT_EQ(messages[2][u"subject"].toString(), QStringLiteral("例子.中国：2 条外链有变化")) << "restored, not lost";

    // A wrong login in the address, a recipient refused, no server at all: one line each.
    MailServer refusing({QStringLiteral("--refuse-rcpt")});
    ASSERT_GT(refusing.port, 0);
    const int closed = LoopbackServer::ClosedPort();
    const struct {
        QString smtp;
        QString line;
    } failures[] = {
        {server.Url(QStringLiteral("seo:UrlSecret7@")), QStringLiteral("邮件发送失败：127.0.0.1:%1（用户名或密码被拒绝）").arg(server.port)},
        {refusing.Url(), QStringLiteral("邮件发送失败：127.0.0.1:%1（服务器拒绝（SMTP 550））").arg(refusing.port)},
        {QStringLiteral("smtp://127.0.0.1:%1").arg(closed), QStringLiteral("邮件发送失败：127.0.0.1:%1（无法连接）").arg(closed)},
    };
    for (const auto &failure : failures) {
        web.SetPage("/a", "nothing");
        runs.push_back(check(failure.smtp));
        EXPECT_EQ(runs.back().exitCode, 5) << "the loss decides, not the mail";
        EXPECT_EQ(runs.back().err.count(QStringLiteral("邮件发送失败")), 1) << runs.back().err.toStdString();
        EXPECT_TRUE(runs.back().err.contains(failure.line + u'\n')) << runs.back().err.toStdString();
        EXPECT_EQ(runs.back().out.count(u'\n'), 3);
        web.SetPage("/a", std::string(kLinked));
        runs.push_back(check(failure.smtp));
    }
    EXPECT_EQ(server.Messages().size(), 3u);
    EXPECT_EQ(refusing.Messages().size(), 0u);
    for (const Outcome &run : runs)
        for (const QString &secret : {QStringLiteral("MailSecret9"), QStringLiteral("UrlSecret7")})
            EXPECT_FALSE((run.out + run.err).contains(secret)) << run.err.toStdString();
}

// A history of ten days (TenDaysOfTwoSites) in a folder of its own.
struct ReportHistory {
    ReportHistory() { EXPECT_EQ(vantorel::WriteTenDaysOfTwoSites(file), QString()); }
    QTemporaryDir folder;
    QString file = folder.filePath(QStringLiteral("history.sqlite3"));
};

TEST(CommandLine, AReportTellsEachSitesCountsAtBothEndsAndTheChangesBetween)
{
    const ReportHistory history;
    const Outcome json = Vantorel({"--report", "--since", "7d", "--format", "json", "--db", history.file});
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    const QJsonArray sites = QJsonDocument::fromJson(json.out.toUtf8()).object()[u"sites"].toArray();
    ASSERT_EQ(sites.size(), 2);
    const QJsonObject first = sites[0].toObject(), second = sites[1].toObject();
    EXPECT_EQ(first[u"domain"].toString(), QStringLiteral("example.com"));
    const auto counts = [](const QJsonValue &value) {
        const QJsonObject object = value.toObject();
        return std::array{object[u"valid"].toInt(), object[u"removed"].toInt(), object[u"unreachable"].toInt()};
    };
    EXPECT_EQ(counts(first[u"start"]), (std::array{12, 0, 0}));
    EXPECT_EQ(counts(first[u"end"]), (std::array{10, 1, 1}));
    EXPECT_EQ(first[u"runs"].toArray().size(), 6) << "days 3 to 9, the stopped one left out";
    QStringList kinds;
    for (const QJsonValue &change : first[u"changes"].toArray())
        kinds << change[u"kind"].toString() + u' ' + change[u"address"].toString();
    EXPECT_EQ(kinds, (QStringList{"lost http://p0.example.org/", "became-unreachable http://p1.example.org/"}));
    EXPECT_EQ(second[u"domain"].toString(), QStringLiteral("例子.中国"));
    EXPECT_EQ(counts(second[u"start"]), (std::array{11, 1, 0}));
    EXPECT_EQ(second[u"changes"].toArray().size(), 0) << "its loss was before the period";

    // One site asked for, in any form of its name; the table names the site on every row.
    const Outcome one = Vantorel({"--report", "WWW.Example.com", "--since", "2d", "--format", "tsv", "--db", history.file});
    ASSERT_EQ(one.exitCode, 0) << one.err.toStdString();
    const QStringList lines = one.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << one.out.toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("example.com\t10\t1\t1\t10\t1\t1\t2\t0\t0"))) << lines[1].toStdString();

    const struct {
        QStringList arguments;
        QString message;
    } misuses[] = {{{"--report", "--since", "7x"}, QStringLiteral("--since 的值应为天数、小时数或周数")},
                   {{"--history", "example.com", "--since", "7d"}, QStringLiteral("--since 需与 --report 同用")},
                   {{"--check", "example.com", "--format", "html"}, QStringLiteral("--format 的值应为")},
                   {{"--watched", "--mail-to", "a@example.org"}, QStringLiteral("--mail-to、--smtp 和 --mail-from 需与")},
                   {{"--report", "--mail-to", "a@example.org", "--mail-from", "b@example.org", "--smtp", "http://x"},
                    QStringLiteral("邮件服务器地址应以 smtp:// 或 smtps:// 开头")}};
    for (const auto &misuse : misuses) {
        const Outcome run = Vantorel(misuse.arguments + QStringList{"--db", history.file});
        EXPECT_EQ(run.exitCode, 2) << misuse.arguments.join(u' ').toStdString();
        EXPECT_TRUE(run.err.contains(misuse.message)) << run.err.toStdString();
    }
}

// Mailed, the report's page is the message's HTML part, a chart for each site.
TEST(CommandLine, AMailedReportCarriesItsPage)
{
    const ReportHistory history;
    MailServer server;
    if (server.missing)
        GTEST_SKIP() << "no aiosmtpd for /usr/bin/python3 (scripts/deps.sh installs python3-aiosmtpd)";
    ASSERT_GT(server.port, 0);
    const Outcome mailed = Vantorel({"--report", "--since", "7d", "--db", history.file, "--mail-to", "a@example.org",
                                     "--smtp", server.Url(), "--mail-from", "b@example.org", "--format", "csv"});
    EXPECT_EQ(mailed.exitCode, 0) << mailed.err.toStdString();
    EXPECT_TRUE(mailed.out.startsWith(QStringLiteral("网站,期初有效,"))) << "past its byte order mark: " << mailed.out.toStdString();
    const std::vector<QJsonObject> messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0][u"subject"].toString(), QStringLiteral("外链报告：2 个网站，丢失 1 条外链"));
    EXPECT_EQ(messages[0][u"parts"].toObject()[u"text/html"].toString().count(QStringLiteral("<svg")), 2);
    EXPECT_TRUE(messages[0][u"parts"].toObject()[u"text/plain"].toString().contains(QStringLiteral("例子.中国")));
}

// Signals a process once its standard error says the progress text.
Outcome SignalAfter(QProcess &process, const QByteArray &progressText, int signal)
{
    QByteArray progress;
    process.setReadChannel(QProcess::StandardError);
    while (!progress.contains(progressText) && process.waitForReadyRead(5'000))
        progress += process.readAllStandardError();
    EXPECT_TRUE(progress.contains(progressText)) << progress.toStdString();
    ::kill(static_cast<pid_t>(process.processId()), signal);
    Outcome outcome = Finish(process);
    outcome.err.prepend(QString::fromUtf8(progress));
    return outcome;
}

// Ctrl+C, a closed terminal and a service manager's stop each stop the run the same way.
TEST(CommandLine, ASignalPrintsWhatWasJudgedAndEndsWith128AndTheSignal)
{
    TestWeb web;
    web.SetPage("/a", "example.com");
    LoopbackServer stall([](LoopbackServer::Connection &connection) { connection.sleepFor(60s); });
    const QByteArray list = (web.Address("/a") + "\n" + stall.hostAndPort() + "/never\n").toUtf8();

    for (const int signal : {SIGINT, SIGHUP, SIGTERM}) {
        SCOPED_TRACE(signal);
        QProcess process;
        Start(process, {"--check", "example.com", "--urls", "-", "--format", "tsv", "--jobs", "1"}, {}, list);
        // The first row is judged (its progress line is out) while the second one waits.
        const Outcome run = SignalAfter(process, "1/2", signal);
        EXPECT_EQ(run.exitCode, 128 + signal);
        const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << "only the judged row follows the header";
        EXPECT_TRUE(lines[1].contains(u"\t有效\t"));
        EXPECT_TRUE(run.err.endsWith(QStringLiteral("已停止：检测了 1/2 条\n"))) << run.err.toStdString();
    }
}

// A re-check stopped after it found a loss tells nothing; the next one that completes tells it. A
// due re-check stopped gives its claim back at once and leaves its site due.
TEST(CommandLine, ALossFoundByAStoppedRunIsToldByTheNextAndAStoppedDueSiteStaysDue)
{
    constexpr std::string_view kLinked = "<a href=\"http://example.com/\">友链</a>";
    TestWeb web;
    web.SetPage("/a", std::string(kLinked));
    std::atomic<bool> stall = false;
    std::atomic<int> stalled = 0;
    LoopbackServer slow([&](LoopbackServer::Connection &connection) {
        if (stall) {
            ++stalled;
            connection.sleepFor(60s);
        }
        connection.respond(200, std::string(kLinked));
    });
    const QTemporaryDir folder;
    const QString db = folder.filePath(QStringLiteral("history.sqlite3"));
    const QStringList common{"--db", db, "--format", "tsv", "--retries", "0", "--jobs", "1"};
    const QByteArray list = (web.Address("/a") + "\n" + slow.hostAndPort() + "/s\n").toUtf8();
    ASSERT_EQ(Vantorel(QStringList{"--check", "example.com", "--urls", "-"} + common, {}, list).exitCode, 0);

    web.SetPage("/a", "nothing");
    stall = true;
    QProcess process;
    Start(process, QStringList{"--recheck", "example.com", "--fail-on-lost"} + common, {});
    Outcome run = SignalAfter(process, "1/2", SIGTERM);
    EXPECT_EQ(run.exitCode, 143);
    EXPECT_FALSE(run.err.contains(u"丢失")) << run.err.toStdString();
    stall = false;
    run = Vantorel(QStringList{"--recheck", "example.com", "--fail-on-lost"} + common);
    EXPECT_EQ(run.exitCode, 5) << run.err.toStdString();
    EXPECT_TRUE(run.err.endsWith(QStringLiteral("丢失 1 条：http://%1\n").arg(web.Address("/a")))) << run.err.toStdString();

    ASSERT_TRUE(vantorel::WatchList(db).Watch(QStringLiteral("example.com"), 24, QDateTime::currentDateTime().addSecs(-60)));
    stall = true;
    const int before = stalled;
    web.SetResultPage(SearchResultPage(QStringLiteral("0"), {}, true));
    Start(process, QStringList{"--recheck-due"} + common, "http://" + web.server().hostAndPort());
    const QDeadlineTimer asked(10'000);
    while (stalled == before && !asked.hasExpired())
        std::this_thread::sleep_for(20ms);
    run = SignalAfter(process, "", SIGTERM);
    EXPECT_EQ(run.exitCode, 143) << run.err.toStdString();
    const std::optional<std::vector<vantorel::WatchedDomain>> watched = vantorel::WatchList(db).Watched();
    ASSERT_TRUE(watched && watched->size() == 1);
    EXPECT_EQ(watched->front().claimedBy, QString());
    EXPECT_FALSE(watched->front().lastRecheck.isValid()) << "still due";
}

// The manual page as man shows it: groff has nothing to warn about, no line runs past 80
// columns (a Chinese character takes two), and every option of --help has its entry.
TEST(ManualPage, ReadsCleanlyAndDescribesEveryOption)
{
    QProcess man;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    environment.insert(QStringLiteral("MAN_KEEP_FORMATTING"), QString());
    man.setProcessEnvironment(environment);
    man.start(QStringLiteral("man"), {"--warnings", "-E", "UTF-8", "-l", "-Tutf8", QStringLiteral(VANTOREL_MANUAL)});
    ASSERT_TRUE(man.waitForFinished(20'000));
    EXPECT_EQ(man.exitCode(), 0);
    EXPECT_EQ(man.readAllStandardError(), QByteArray());
    const QString page = QString::fromUtf8(man.readAllStandardOutput()).remove(QRegularExpression(QStringLiteral(".\\x08")));
    for (const char16_t *section : {u"名称", u"用法", u"说明", u"选项", u"退出状态", u"环境变量", u"文件", u"示例", u"参见"})
        EXPECT_TRUE(page.contains(u'\n' + QString::fromUtf16(section) + u'\n')) << QString::fromUtf16(section).toStdString();
    // The same words as --help.
    EXPECT_FALSE(page.contains(QStringLiteral("关注列表")));
    const auto columns = [](const QString &line) {
        int count = 0;
        for (const QChar c : line)
            count += c.unicode() >= 0x2E80 ? 2 : 1;
        return count;
    };
    for (const QString &line : page.split(u'\n'))
        EXPECT_LE(columns(line), 80) << line.toStdString();

    // --help wraps at 80 columns too (its command examples apart), never after a hyphen.
    const Outcome help = Vantorel({"--help"});
    for (const QString &line : help.out.split(u'\n')) {
        if (!line.startsWith(QStringLiteral("  systemctl")))
            EXPECT_LE(columns(line), 80) << line.toStdString();
        EXPECT_FALSE(line.endsWith(u'-')) << line.toStdString();
    }
    const QRegularExpression option(QStringLiteral("^  (?:-\\w, )?(--[\\w-]+)"), QRegularExpression::MultilineOption);
    int options = 0;
    for (const QRegularExpressionMatch &match : option.globalMatch(help.out)) {
        ++options;
        const QRegularExpression entry(QStringLiteral("^       (?:-[\\w-]+, )*") + QRegularExpression::escape(match.captured(1)) + "\\b",
                                       QRegularExpression::MultilineOption);
        EXPECT_TRUE(page.contains(entry)) << match.captured(1).toStdString();
    }
    EXPECT_GE(options, 10);
}

} // namespace

namespace {

// A webhook receiver: keeps each POST's body and answers with the status set.
struct HookServer {
    std::mutex mutex;
    std::vector<QJsonObject> posts;
    std::atomic<int> status = 200;
    LoopbackServer server{[this](LoopbackServer::Connection &connection) {
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(connection.readBody())).object();
        {
            const std::lock_guard lock(mutex);
            posts.push_back(body);
        }
        connection.respond(status, "{}");
    }};
    std::size_t Count()
    {
        const std::lock_guard lock(mutex);
        return posts.size();
    }
};

TEST(CommandLine, ALossIsToldOnTheDesktopAndToTheWebhooksOnce)
{
    constexpr std::string_view kLinked = "<a href=\"http://example.com/\">友链</a>";
    TestWeb web;
    web.SetPage("/a", std::string(kLinked));
    web.SetPage("/b", std::string(kLinked));
    HookServer hook;
    NotificationBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    std::optional<ScopedEnvironment> busAddress(std::in_place, QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    const QTemporaryDir folder;
    const QByteArray list = (web.Address("/a") + "\n" + web.Address("/b") + "\n").toUtf8();
    const auto check = [&] {
        return Vantorel({"--check", "example.com", "--urls", "-", "--db", folder.filePath("history.sqlite3"), "--format",
                         "tsv", "--fail-on-lost", "--notify-url", hook.server.url("/hook?key=secret")},
                        {}, list);
    };

    Outcome run = check();
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(hook.Count(), 0u) << "nothing to compare the first run with";
    web.SetPage("/a", "nothing");
    run = check();
    EXPECT_EQ(run.exitCode, 5) << run.err.toStdString();
    ASSERT_EQ(bus.calls().size(), 1u);
    EXPECT_EQ(bus.calls()[0].summary, QStringLiteral("example.com：丢失 1 条外链"));
    EXPECT_EQ(bus.calls()[0].body, QStringLiteral("丢失 http://%1（HTTP 200，未提到域名）").arg(web.Address("/a")));
    ASSERT_EQ(hook.Count(), 1u);
    const QJsonObject posted = hook.posts[0];
    EXPECT_EQ(posted[u"domain"].toString(), QStringLiteral("example.com"));
    EXPECT_EQ(posted[u"run"].toObject()[u"source"].toString(), QStringLiteral("list"));
    EXPECT_EQ(posted[u"run"].toObject()[u"counts"].toObject()[u"removed"].toInt(), 1);
    const QJsonArray changes = posted[u"changes"].toArray();
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0].toObject()[u"kind"].toString(), QStringLiteral("lost"));
    EXPECT_EQ(changes[0].toObject()[u"evidence"].toString(), QStringLiteral("HTTP 200，未提到域名"));

    run = check();
    EXPECT_EQ(run.exitCode, 0) << "the loss was told once";
    EXPECT_EQ(bus.calls().size(), 1u);
    EXPECT_EQ(hook.Count(), 1u);

    // A failed POST is said and changes nothing else.
    hook.status = 500;
    web.SetPage("/a", std::string(kLinked));
    run = check();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.count(u'\n'), 3);
    EXPECT_EQ(hook.Count(), 3u) << "tried once more";
    EXPECT_EQ(run.err.count(QStringLiteral("通知发送失败：%1（HTTP 500）").arg(hook.server.hostAndPort())), 1) << run.err.toStdString();
    EXPECT_EQ(bus.calls().size(), 1u) << "a link restored is no alarm";

    // Without a session bus the run ends as it would have.
    busAddress.reset();
    hook.status = 200;
    web.SetPage("/b", "nothing");
    run = check();
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(run.out.count(u'\n'), 3);
    EXPECT_EQ(run.err.count(QStringLiteral("桌面通知未发送：")), 1) << run.err.toStdString();
    EXPECT_EQ(hook.Count(), 4u);
}

// With --confirm 2 a page that no longer links is 疑似丢失 the first time a completed check finds
// it, with exit 0 and no webhook, and 丢失 (exit 5, a webhook) the second time in a row; a run
// killed halfway counts for nothing, and a page back after one miss was never lost.
TEST(CommandLine, ALossIsToldOnlyOnceConfirmedByChecksInARowThatCompleted)
{
    constexpr std::string_view kLinked = "<a href=\"http://example.com/\">友链</a>";
    TestWeb web;
    web.SetPage("/a", std::string(kLinked));
    web.SetPage("/b", std::string(kLinked));
    std::atomic<bool> stall = false;
    LoopbackServer slow([&](LoopbackServer::Connection &connection) {
        if (stall)
            connection.sleepFor(60s);
        connection.respond(200, std::string(kLinked));
    });
    HookServer hook;
    const QTemporaryDir folder;
    const QString db = folder.filePath(QStringLiteral("history.sqlite3"));
    const QStringList recheck{"--recheck", "example.com", "--confirm", "2", "--fail-on-lost", "--db", db, "--format", "tsv",
                              "--retries", "0", "--jobs", "1", "--notify-url", hook.server.url("/hook")};
    const QByteArray list = (web.Address("/a") + "\n" + web.Address("/b") + "\n" + slow.hostAndPort() + "/s\n").toUtf8();
    ASSERT_EQ(Vantorel({"--check", "example.com", "--urls", "-", "--db", db, "--format", "tsv"}, {}, list).exitCode, 0);
    const QString a = QStringLiteral("http://") + web.Address("/a"), b = QStringLiteral("http://") + web.Address("/b");

    web.SetPage("/a", "nothing");
    web.SetPage("/b", "nothing");
    stall = true;
    QProcess killed;
    Start(killed, recheck, {});
    // Killed once the store holds both removals it found.
    const QDeadlineTimer stored(10'000);
    while (!stored.hasExpired()) {
        const std::vector<vantorel::RunSummary> kept = vantorel::HistoryReader(db).Runs(QStringLiteral("example.com"));
        if (kept.size() == 2 && kept[0].removed == 2)
            break;
        std::this_thread::sleep_for(20ms);
    }
    SignalAfter(killed, "2/3", SIGKILL);
    stall = false;

    Outcome run = Vantorel(recheck);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.endsWith(QStringLiteral("疑似丢失 2 条：%1、%2\n").arg(a, b))) << run.err.toStdString();
    EXPECT_EQ(hook.Count(), 0u) << "a removal not yet confirmed is no alarm";
    const QStringList changes = Vantorel({"--changes", "example.com", "--db", db, "--format", "tsv"}).out.split(u'\n');
    ASSERT_GT(changes.size(), 1);
    EXPECT_TRUE(changes[1].startsWith(QStringLiteral("疑似丢失（第 1/2 次）\t1\t") + a)) << changes[1].toStdString();
    const QJsonObject told = QJsonDocument::fromJson(Vantorel({"--changes", "example.com", "--db", db, "--format", "json"}).out.toUtf8())
                                 .object()[u"changes"].toArray()[0].toObject();
    EXPECT_EQ(told[u"kind"].toString(), QStringLiteral("unconfirmed-loss"));
    EXPECT_EQ(std::pair(told[u"miss"].toInt(), told[u"confirmChecks"].toInt()), std::pair(1, 2));

    web.SetPage("/b", std::string(kLinked));
    run = Vantorel(recheck);
    EXPECT_EQ(run.exitCode, 5) << run.err.toStdString();
    EXPECT_TRUE(run.err.endsWith(QStringLiteral("\n丢失 1 条：%1\n").arg(a))) << run.err.toStdString();
    // The changes' lines come last, the progress lines naming each address before them.
    EXPECT_FALSE(run.err.contains(QStringLiteral("恢复")) || run.err.contains(QStringLiteral("疑似丢失")))
        << "back after one miss: nothing to tell; " << run.err.toStdString();
    ASSERT_EQ(hook.Count(), 1u);
    EXPECT_EQ(hook.posts[0][u"changes"].toArray().size(), 1);

    run = Vantorel(recheck);
    EXPECT_EQ(run.exitCode, 0) << "the loss was told once: " << run.err.toStdString();
    EXPECT_EQ(hook.Count(), 1u);
    const std::vector<vantorel::RunSummary> runs = vantorel::HistoryReader(db).Runs(QStringLiteral("example.com"));
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_TRUE(runs[3].run.Interrupted());
    EXPECT_EQ((std::vector<int>{runs[0].lost, runs[1].lost, runs[2].lost, runs[3].lost}), (std::vector<int>{0, 1, 0, 0}));
}

// The disavow file of a site's known links, each set of rows by what its latest check that could
// be had found, as the console's rules read it; a site the history does not hold gives a file of
// no link, and a --rows the program does not know is a usage error.
TEST(CommandLine, ADisavowFileListsTheKnownLinksAskedFor)
{
    TestWeb web;
    web.SetPage("/a", "<a href=\"http://example.com/\">友链</a>");
    web.SetPage("/b", "<a rel=\"nofollow\" href=\"http://example.com/\">友链</a>");
    web.SetPage("/c", "<a href=\"http://example.com/\">友链</a>");
    const QTemporaryDir folder;
    const QString db = folder.filePath(QStringLiteral("history.sqlite3"));
    const QByteArray list = (web.Address("/a") + "\n" + web.Address("/b") + "\n" + web.Address("/c") + "\n").toUtf8();
    const QStringList check{"--check", "example.com", "--urls", "-", "--db", db, "--format", "tsv"};
    ASSERT_EQ(Vantorel(check, {}, list).exitCode, 0);
    web.SetPage("/c", "nothing");
    ASSERT_EQ(Vantorel(check, {}, list).exitCode, 0);
    const QString a = QStringLiteral("http://") + web.Address("/a"), b = QStringLiteral("http://") + web.Address("/b"),
                  c = QStringLiteral("http://") + web.Address("/c");

    const struct {
        const char *rows; // none: the default
        QStringList listed;
    } cases[] = {{nullptr, {a, b, c}}, {"all", {a, b, c}}, {"removed", {c}}, {"nofollow", {b}}};
    for (const auto &row : cases) {
        SCOPED_TRACE(row.rows ? row.rows : "default");
        QStringList arguments{"--disavow", "www.Example.com", "--db", db};
        if (row.rows)
            arguments << "--rows" << row.rows;
        const Outcome run = Vantorel(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(vantorel::DisavowRulesBroken(run.out.toUtf8()), QString());
        QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.takeFirst().startsWith(QStringLiteral("# example.com 的拒绝链接文件：%1 条").arg(row.listed.size())));
        EXPECT_EQ(lines, row.listed);
    }
    const Outcome none = Vantorel({"--disavow", "other.example", "--db", db});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out.count(u'\n'), 1) << none.out.toStdString();
    const Outcome wrong = Vantorel({"--disavow", "example.com", "--rows", "lost", "--db", db});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_TRUE(wrong.err.contains(QStringLiteral("--rows 的值应为 removed、nofollow 或 all"))) << wrong.err.toStdString();
}

// A due site is searched as well as re-checked, as one run of source 监控: a site never checked
// gets its first search, a later one tells the engine's new pages as 新增, and with the engine
// asking for a human the known addresses are re-checked all the same.
// Every watched site due again at once.
void MakeAllDue(const QString &db)
{
    const QString name = QStringLiteral("command-line-test-due");
    {
        EXPECT_EQ(vantorel::ConnectHistory(name, db), QString());
        QSqlQuery(QSqlDatabase::database(name, false)).exec(QStringLiteral("UPDATE watch SET last_recheck_at = NULL"));
    }
    QSqlDatabase::removeDatabase(name);
}

TEST(CommandLine, ADueRunSearchesTheEngineAndReChecksTheKnownAddresses)
{
    constexpr std::string_view kLinked = "<a href=\"http://example.com/\">友链</a>";
    TestWeb web;
    web.SetPage("/a", std::string(kLinked));
    web.SetPage("/b", std::string(kLinked));
    web.SetResultPage(SearchResultPage(QStringLiteral("约1"), {{web.Address("/a")}}));
    const QString proxy = "http://" + web.server().hostAndPort();
    const QTemporaryDir folder;
    const QString db = folder.filePath(QStringLiteral("history.sqlite3"));
    ASSERT_EQ(Vantorel({"--watch", "example.com", "--db", db}).exitCode, 0);
    const auto due = [&] {
        MakeAllDue(db);
        return Vantorel({"--recheck-due", "--db", db, "--format", "tsv", "--retries", "0"}, proxy);
    };

    Outcome run = due();
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.count(u'\n'), 2) << run.out.toStdString();
    EXPECT_EQ(web.RequestsFor("http://www.baidu.com/s?"), 1);

    web.SetResultPage(SearchResultPage(QStringLiteral("约2"), {{web.Address("/b")}}));
    run = due();
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.count(u'\n'), 3) << "the engine's new page, and the known one it no longer lists";
    EXPECT_TRUE(run.err.endsWith(QStringLiteral("example.com：新增 1 条：http://%1\n复查 1 个网站：丢失 0 条\n").arg(web.Address("/b"))))
        << run.err.toStdString();

    web.SetResultPage(QStringLiteral("<title>百度安全验证</title><div id=captcha></div>"));
    web.SetPage("/a", "nothing");
    run = due();
    EXPECT_EQ(run.exitCode, 5) << run.err.toStdString();
    EXPECT_EQ(run.out.count(u'\n'), 3) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("example.com：已复查已知外链，未能搜索新外链：搜索引擎要求安全验证，请稍后再试...\n")))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.endsWith(QStringLiteral("example.com：丢失 1 条：http://%1\n复查 1 个网站：丢失 1 条（example.com 1）\n")
                                     .arg(web.Address("/a"))))
        << run.err.toStdString();
    EXPECT_EQ(web.RequestsFor("http://www.baidu.com/s?"), 3);

    const Outcome history = Vantorel({"--history", "example.com", "--db", db, "--format", "tsv"});
    EXPECT_EQ(history.out.count(QStringLiteral("\t监控\t")), 3) << history.out.toStdString();
}

// Sites (name, page) each once checked with its page 有效, then watched in that order: all due,
// the first the longest.
void WatchCheckedSites(const QString &db, const std::vector<std::pair<QString, QString>> &sites)
{
    using namespace vantorel;
    HistoryWriter writer(db);
    WatchList list(db);
    const QDateTime added = QDateTime::currentDateTime().addSecs(-3600);
    for (std::size_t i = 0; i < sites.size(); ++i) {
        const HistoryWriter::Ticket run = writer.BeginRun(sites[i].first, RunSource::AddressList, added);
        writer.SaveRow(run, SampleRow(1, sites[i].second));
        writer.EndRun(run, RunOutcome::Completed, std::nullopt);
        ASSERT_TRUE(list.Watch(sites[i].first, 24, added.addSecs(static_cast<qint64>(i)))) << list.Error().toStdString();
    }
    writer.WaitUntilWritten();
    ASSERT_EQ(writer.FirstFailure(), QString());
}

// One worker re-checking three due sites at once: their pages are asked for together, and its
// status is the worst of theirs (a site whose page answers 503: 6). Their results are one table
// led by the site, each line on standard error names its site, and one line sums them up.
TEST(CommandLine, AWorkerReChecksAsManyDueSitesAtOnceAsAsked)
{
    const QTemporaryDir folder;
    const QString db = folder.filePath(QStringLiteral("history.sqlite3"));
    std::mutex mutex;
    std::condition_variable together;
    int inFlight = 0, most = 0;
    LoopbackServer pages([&](LoopbackServer::Connection &connection) {
        std::unique_lock lock(mutex);
        most = std::max(most, ++inFlight);
        together.notify_all();
        // Each answer waits, a while at most, for the three pages to be asked for together.
        together.wait_for(lock, 5s, [&most] { return most == 3; });
        --inFlight;
        lock.unlock();
        const std::string site = connection.path().substr(1);
        if (site == "b.example")
            connection.respond(503, "busy");
        else
            connection.respond(200, site == "c.example" ? "moved" : "<a href=\"http://" + site + "/\">友链</a>");
    });
    std::vector<std::pair<QString, QString>> sites;
    for (const char *site : {"a.example", "b.example", "c.example"})
        sites.emplace_back(QString::fromLatin1(site), pages.url("/" + std::string(site)));
    WatchCheckedSites(db, sites);
    TestWeb engine;
    engine.SetResultPage(SearchResultPage(QStringLiteral("0"), {}, true));
    const QStringList due{"--recheck-due", "--workers", "3", "--db", db, "--retries", "0"};
    Outcome outcome = Vantorel(due + QStringList{"--format", "table"}, "http://" + engine.server().hostAndPort());
    EXPECT_EQ(outcome.exitCode, 6) << outcome.err.toStdString();
    EXPECT_EQ(outcome.err.count(u"到期复查："), 3) << outcome.err.toStdString();
    {
        const std::lock_guard lock(mutex);
        EXPECT_EQ(most, 3);
    }
    const QStringList lines = outcome.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << outcome.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(u"网站  ")) << outcome.out.toStdString();
    QStringList shownSites;
    for (const QString &line : lines.mid(1))
        shownSites << line.section(u' ', 0, 0);
    shownSites.sort();
    EXPECT_EQ(shownSites, (QStringList{"a.example", "b.example", "c.example"})) << outcome.out.toStdString();
    // Each site's lines start with its name; the claims and the summary are the worker's own.
    for (const QString &line : outcome.err.split(u'\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^(到期复查：|复查 |[abc]\\.example：)")).match(line).hasMatch())
            << line.toStdString();
    EXPECT_TRUE(outcome.err.contains(QStringLiteral("\nc.example：丢失 1 条：%1\n").arg(pages.url("/c.example"))))
        << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains(QStringLiteral("\nb.example：变为无法访问 1 条："))) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.endsWith(QStringLiteral("\n复查 3 个网站：丢失 1 条（c.example 1），无法判断 1 个\n")))
        << outcome.err.toStdString();

    // Nothing due now; every format has the site's column.
    EXPECT_EQ(Vantorel(due).err, QStringLiteral("没有到期的网站\n"));
    MakeAllDue(db);
    outcome = Vantorel(due + QStringList{"--format", "json"}, "http://" + engine.server().hostAndPort());
    const QJsonObject json = QJsonDocument::fromJson(outcome.out.toUtf8()).object();
    ASSERT_EQ(json[u"rows"].toArray().size(), 3) << outcome.out.toStdString();
    EXPECT_EQ(json[u"sites"].toArray().size(), 3) << outcome.out.toStdString();
    for (const QJsonValue row : json[u"rows"].toArray())
        EXPECT_TRUE(row[u"domain"].toString().endsWith(u".example")) << outcome.out.toStdString();
}

// One site's end never holds another's pages: a.example loses its link and posts to a webhook
// that answers only well after b.example's slow page came; that page is judged in time, 有效,
// and told nowhere; the run's status is a.example's.
TEST(CommandLine, OneSitesEndNeverHoldsAnothersPages)
{
    const QTemporaryDir folder;
    const QString db = folder.filePath(QStringLiteral("history.sqlite3"));
    std::atomic<bool> slowServed = false;
    LoopbackServer pages([&](LoopbackServer::Connection &connection) {
        const std::string site = connection.path().substr(1);
        if (site == "b.example") {
            std::this_thread::sleep_for(2s);
            slowServed = true;
        }
        connection.respond(200, site == "a.example" ? "moved" : "<a href=\"http://b.example/\">友链</a>");
    });
    std::atomic<int> posts = 0;
    LoopbackServer hook([&](LoopbackServer::Connection &connection) {
        ++posts;
        connection.readBody();
        for (int i = 0; i < 100 && !slowServed; ++i)
            std::this_thread::sleep_for(100ms);
        std::this_thread::sleep_for(3s);
        connection.respond(200, "{}");
    });
    WatchCheckedSites(db, {{QStringLiteral("a.example"), pages.url("/a.example")}, {QStringLiteral("b.example"), pages.url("/b.example")}});
    TestWeb engine;
    engine.SetResultPage(SearchResultPage(QStringLiteral("0"), {}, true));
    const ScopedEnvironment noGap(QStringLiteral("VANTOREL_SEARCH_GAP_MS"), QStringLiteral("0"));
    const Outcome outcome = Vantorel({"--recheck-due", "--workers", "2", "--db", db, "--retries", "0", "--timeout", "4",
                                      "--format", "tsv", "--notify-url", hook.url("/hook")},
                                     "http://" + engine.server().hostAndPort());
    EXPECT_EQ(outcome.exitCode, 5) << outcome.err.toStdString();
    EXPECT_EQ(outcome.out.count(QStringLiteral("\t有效\t")), 1) << outcome.out.toStdString();
    EXPECT_FALSE(outcome.err.contains(QStringLiteral("变为无法访问"))) << outcome.err.toStdString();
    EXPECT_GE(posts, 1);
}

// The server drops every connection (as a restart does) while the first of two due sites is
// checked: the run is stored, the claim released, the second site claimed and checked, no claim
// left behind.
TEST(CommandLine, DueRechecksGoOnAfterTheServerDropsItsConnections)
{
    QString skipReason;
    vantorel::PostgresServer *server = vantorel::PostgresServer::Shared(skipReason);
    if (!server)
        GTEST_SKIP() << skipReason.toStdString();
    const QString db = server->NewDatabase();
    ASSERT_FALSE(db.isEmpty());
    std::atomic<bool> asked = false, dropped = false;
    LoopbackServer pages([&](LoopbackServer::Connection &connection) {
        const std::string site = connection.path().substr(1);
        if (site == "a.example") {
            asked = true;
            for (int i = 0; i < 100 && !dropped; ++i)
                std::this_thread::sleep_for(100ms);
        }
        connection.respond(200, "<a href=\"http://" + site + "/\">友链</a>");
    });
    WatchCheckedSites(db, {{QStringLiteral("a.example"), pages.url("/a.example")}, {QStringLiteral("b.example"), pages.url("/b.example")}});
    TestWeb engine;
    engine.SetResultPage(SearchResultPage(QStringLiteral("0"), {}, true));
    const ScopedEnvironment noGap(QStringLiteral("VANTOREL_SEARCH_GAP_MS"), QStringLiteral("0"));
    QProcess process;
    Start(process, {"--recheck-due", "--db", db, "--retries", "0", "--format", "tsv"}, "http://" + engine.server().hostAndPort());
    for (int i = 0; i < 100 && !asked; ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(asked);
    // Dropped between transactions, as a restart finds connections kept open: a transaction cut
    // short is the store's own test, and a cut COMMIT cannot be known to be kept or not.
    const QString idle = QStringLiteral("DO $$ BEGIN IF EXISTS (SELECT 1 FROM pg_stat_activity WHERE datname = current_database() "
                                        "AND application_name = 'vantorel' AND state <> 'idle') THEN RAISE 'busy'; END IF; END $$");
    for (int i = 0; i < 100 && !server->Exec(QUrl(db).path().mid(1), {idle}).isEmpty(); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(server->Exec(QUrl(db).path().mid(1), {QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                                                   "WHERE datname = current_database() AND pid <> pg_backend_pid()")}),
              QString());
    dropped = true;
    const Outcome outcome = Finish(process);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_EQ(outcome.err.count(u"到期复查："), 2) << outcome.err.toStdString();
    EXPECT_EQ(outcome.out.count(QStringLiteral("\t有效\t")), 2) << outcome.out.toStdString();
    const QJsonArray watched =
        QJsonDocument::fromJson(Vantorel({"--watched", "--db", db, "--format", "json"}).out.toUtf8())[u"watched"].toArray();
    ASSERT_EQ(watched.size(), 2);
    for (const QJsonValue &site : watched) {
        EXPECT_TRUE(site[u"claimedBy"].isNull()) << site[u"domain"].toString().toStdString();
        EXPECT_FALSE(site[u"lastRecheck"].isNull()) << site[u"domain"].toString().toStdString();
    }
}

// The server freezes (every process of it stopped, its sockets still acknowledged) while a due
// site is checked: the run's rows are still printed, the store's failure said once the server has
// left a statement unanswered for its time, and the program ends instead of waiting for it.
TEST(CommandLine, AFrozenServerIsAStoreFailureAndTheRunGoesOn)
{
    QString skipReason;
    vantorel::PostgresServer *server = vantorel::PostgresServer::Shared(skipReason);
    if (!server)
        GTEST_SKIP() << skipReason.toStdString();
    const QString db = server->NewDatabase();
    ASSERT_FALSE(db.isEmpty());
    std::atomic<bool> frozen = false;
    const QString database = QUrl(db).path().mid(1);
    LoopbackServer pages([&](LoopbackServer::Connection &connection) {
        if (connection.path() != "/a.example") { // its robots.txt, asked for after the page
            connection.respond(404, "");
            return;
        }
        // Frozen once the watch list and the writer hold their connections.
        const QString bothConnected = QStringLiteral(
            "DO $$ BEGIN IF (SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() "
            "AND application_name = 'vantorel' AND state LIKE 'idle%') < 2 THEN RAISE 'not yet'; END IF; END $$");
        for (int i = 0; i < 100 && !server->Exec(database, {bothConnected}).isEmpty(); ++i)
            std::this_thread::sleep_for(100ms);
        server->Freeze(true);
        frozen = true;
        connection.respond(200, "<a href=\"http://a.example/\">友链</a>");
    });
    WatchCheckedSites(db, {{QStringLiteral("a.example"), pages.url("/a.example")}});
    TestWeb engine;
    engine.SetResultPage(SearchResultPage(QStringLiteral("0"), {}, true));
    const ScopedEnvironment noGap(QStringLiteral("VANTOREL_SEARCH_GAP_MS"), QStringLiteral("0"));
    const ScopedEnvironment answerLimit(QStringLiteral("VANTOREL_SERVER_ANSWER_SECONDS"), QStringLiteral("2"));
    QProcess process;
    Start(process, {"--recheck-due", "--db", db, "--retries", "0", "--format", "tsv"}, "http://" + engine.server().hostAndPort());
    // Some 9 s on a quiet machine, each wait for the frozen server 2 s: a loaded one stretches them.
    const Outcome outcome = Finish(process, 60'000);
    server->Freeze(false);
    EXPECT_TRUE(frozen);
    EXPECT_EQ(outcome.out.count(QStringLiteral("\t有效\t")), 1) << outcome.out.toStdString();
    EXPECT_TRUE(outcome.err.contains(QStringLiteral("历史记录无法保存："))) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains(QStringLiteral("自动复查列表无法读写：数据库服务器 "))) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains(QStringLiteral(" 2 秒没有回应"))) << outcome.err.toStdString();
    EXPECT_EQ(outcome.exitCode, 6) << outcome.err.toStdString();
}

// Three workers, one of them re-checking three sites at once, share 31 due sites: each site's page
// is fetched once. The worker holding the last site is killed in the middle of its re-check: the
// site stays claimed until the claim lapses (page time-out plus VANTOREL_CLAIM_MARGIN), and the
// next run re-checks it.
TEST_P(KeptRuns, DueRechecksAreSharedByWorkersAndAKilledWorkersClaimLapses)
{
    using namespace vantorel;
    const QString &db = db_;
    TestWeb web;
    // Each due site is searched too: the engine finds nothing new.
    web.SetResultPage(SearchResultPage(QStringLiteral("0"), {}, true));
    const QString engine = "http://" + web.server().hostAndPort();
    std::atomic<bool> stall = true;
    std::atomic<int> stalledAsked = 0;
    LoopbackServer slow([&](LoopbackServer::Connection &connection) {
        if (connection.path() == "/robots.txt") { // asked for once the page answered
            connection.respond(404, "");
            return;
        }
        ++stalledAsked;
        if (stall)
            connection.sleepFor(30s);
        connection.respond(200, "<a href=\"http://stalled.example/\">友链</a>");
    });
    // Each site once checked, with its page 有效; the stalled site watched last, so claimed last.
    std::vector<std::pair<QString, QString>> sites; // site, its page
    for (int i = 1; i <= 30; ++i) {
        const std::string site = "site" + std::to_string(i) + ".example";
        web.SetPage("/" + site, "<a href=\"http://" + site + "/\">友链</a>");
        sites.emplace_back(QString::fromStdString(site), "http://" + web.Address("/" + site));
    }
    sites.emplace_back(QStringLiteral("stalled.example"), slow.url("/"));
    WatchCheckedSites(db, sites);
    const auto rechecked = [&db] {
        std::map<QString, WatchedDomain> bySite;
        for (const WatchedDomain &watch : WatchList(db).Watched().value_or(std::vector<WatchedDomain>{}))
            if (watch.lastRecheck.isValid())
                bySite.emplace(watch.domain, watch);
        return bySite;
    };

    const ScopedEnvironment margin(QStringLiteral("VANTOREL_CLAIM_MARGIN"), QStringLiteral("1"));
    const QStringList due{"--recheck-due", "--db", db, "--format", "tsv", "--timeout", "5", "--retries", "0"};
    std::array<QProcess, 3> workers;
    for (std::size_t w = 0; w < workers.size(); ++w)
        Start(workers[w], due + (w == 0 ? QStringList{"--workers", "3"} : QStringList{}), engine);
    const QDeadlineTimer allButStalled(20'000);
    while ((stalledAsked == 0 || rechecked().size() < 30) && !allButStalled.hasExpired())
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(stalledAsked, 1);
    ASSERT_EQ(rechecked().size(), 30u);
    const std::optional<std::vector<WatchedDomain>> watched = WatchList(db).Watched();
    ASSERT_TRUE(watched && watched->back().domain == u"stalled.example");
    const QString holder = watched->back().claimedBy;
    QProcess *killed = nullptr;
    for (QProcess &worker : workers)
        if (holder == QSysInfo::machineHostName() + u':' + QString::number(worker.processId()))
            killed = &worker;
    ASSERT_TRUE(killed) << "the claim names the worker's machine and process: " << holder.toStdString();
    ::kill(static_cast<pid_t>(killed->processId()), SIGKILL);
    int announced = 0;
    for (QProcess &worker : workers) {
        const Outcome outcome = Finish(worker);
        announced += outcome.err.count(u"到期复查：");
        if (&worker == killed)
            continue;
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
        // Runs at once write whole lines: every result line has the header's columns.
        const QStringList lines = outcome.out.split(u'\n', Qt::SkipEmptyParts);
        for (const QString &line : lines)
            EXPECT_EQ(line.count(u'\t'), lines.value(0).count(u'\t')) << line.toStdString();
    }
    EXPECT_EQ(announced, 31);
    for (const auto &[site, page] : sites)
        if (site != u"stalled.example") {
            EXPECT_EQ(web.RequestsFor(QUrl(page).path().toStdString()), 1) << site.toStdString();
        }

    stall = false;
    const Outcome early = Vantorel(due, engine);
    EXPECT_EQ(early.exitCode, 0) << early.err.toStdString();
    EXPECT_EQ(stalledAsked, 1) << "still claimed by the killed worker";
    const QDeadlineTimer lapse(20'000);
    while (stalledAsked < 2 && !lapse.hasExpired()) {
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(Vantorel(due, engine).exitCode, 0);
    }
    EXPECT_EQ(stalledAsked, 2) << "the claim lapsed and the site was re-checked once";
    EXPECT_EQ(rechecked().size(), 31u);
}

} // namespace
