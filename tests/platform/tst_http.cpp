#include "RealServers.h"
#include "SampleCardServer.h"
#include "SampleCollection.h"
#include "TestSupport.h"
#include "cards/FetchAhead.h"
#include "http/Fetcher.h"
#include "http/Proxy.h"
#include "http/ServerPace.h"
#include "http/TryFailures.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

#include <curl/curl.h>
#include <zlib.h>

using Answer = SampleCardServer::Answer;
using Fault = Answer::Fault;

namespace {

// Answers every request with the same raw bytes, for framing no HTTP library would send.
class RawServer final : public QTcpServer
{
public:
    explicit RawServer(QByteArray answer) : m_answer(std::move(answer))
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                if (socket->readAll().contains("\r\n\r\n")) {
                    socket->write(m_answer);
                    socket->disconnectFromHost();
                }
            });
        });
    }
    QString url() const { return QString("http://127.0.0.1:%1/x").arg(serverPort()); }

private:
    QByteArray m_answer;
};

} // namespace

class tst_Http : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void onlyWholeAnswersOfStatus200Succeed_data();
    void onlyWholeAnswersOfStatus200Succeed();
    void failuresAreSaidInPlainWordsWithWhatTheyMean();
    void transientFailuresAreTriedAgain();
    void aBusyServerGetsFewerRequestsAtOnce_data();
    void aBusyServerGetsFewerRequestsAtOnce();
    void stallRulesTellATrickleFromASlowLine_data();
    void stallRulesTellATrickleFromASlowLine();
    void memoryStaysBoundedWhateverIsSent();
    void aMovedOriginIsFollowedOnce_data();
    void aMovedOriginIsFollowedOnce();
    void aMovedOriginThatFailsIsForgotten();
    void urlIsSentAsBuiltAndThroughTheSystemProxy();
    void proxyVariablesAreReadAsCurlReadsThem_data();
    void proxyVariablesAreReadAsCurlReadsThem();
    void aRealProxyIsUsedAsUsersWriteIt();
    void compressedAnswersAreDecoded_data();
    void compressedAnswersAreDecoded();
    void aRealServerThatCompressesAnyway();

private:
    std::unique_ptr<SampleCardServer> m_server;
    std::unique_ptr<Fetcher> m_fetcher;
    QString url(const std::string& path) const
    {
        return QString::fromStdString(m_server->origin() + path);
    }
};

void tst_Http::init()
{
    m_server = std::make_unique<SampleCardServer>();
    m_fetcher = std::make_unique<Fetcher>();
    // Rows that expect an answer wait as a starved machine may need; rows of the stall rules
    // set their own.
    m_fetcher->setTransferTimeout(std::chrono::seconds(60));
    m_fetcher->setRetryDelays({});
}

void tst_Http::cleanup()
{
    m_fetcher.reset(); // its kept-alive connections first, or the server waits them out
    m_server.reset();
}

void tst_Http::onlyWholeAnswersOfStatus200Succeed_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("redirects");   // hops of a redirect chain before the answer
    QTest::addColumn<QByteArray>("raw");  // sent as it is instead, for broken framing
    QTest::addColumn<QString>("failure"); // empty: the body arrives

    const auto row = [](const char* name, int status, Fault fault, int redirects,
                        const QString& failure) {
        QTest::newRow(name) << status << int(fault) << redirects << QByteArray() << failure;
    };
    row("404", 404, Fault::None, 0, "the server answered 404 Not Found");
    row("410", 410, Fault::None, 0, "the server answered 410 Gone");
    row("401", 401, Fault::None, 0, "the server answered 401 Unauthorized");
    row("403", 403, Fault::None, 0, "the server answered 403 Forbidden");
    row("204", 204, Fault::None, 0, "the server answered 204 No Content");
    row("206", 206, Fault::None, 0, "the server answered 206 Partial Content");
    // Each row is given one more try: "(2 tries)" marks the failures that may pass.
    row("cut short", 200, Fault::Truncate, 0, "the answer was cut short (2 tries)");
    row("dropped", 200, Fault::Drop, 0, "the answer was cut short (2 tries)");
    row("stall", 200, Fault::Stall, 0, "less than 1 KB arrived in 1 seconds (2 tries)");
    row("redirect loop", 200, Fault::RedirectLoop, 0, "too many redirects");
    for (const int status : {301, 302, 303, 307, 308})
        row(qPrintable(QString("%1 followed").arg(status)), status, Fault::None, 1, "");
    row("10 redirects", 302, Fault::None, 10, "");
    row("11 redirects", 302, Fault::None, 11, "too many redirects");

    const auto raw = [](const char* name, const QByteArray& answer, const QString& failure) {
        QTest::newRow(name) << 0 << 0 << 0 << answer << failure;
    };
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    raw("not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", "the answer is not HTTP");
    raw("garbage status", "HTTP/1.1 2x0 OK\r\nContent-Length: 4\r\n\r\nbody",
        "the answer is not HTTP");
    raw("status of letters", "HTTP/1.1 abc OK\r\nContent-Length: 4\r\n\r\nbody",
        "the answer is not HTTP");
    raw("endless header", ok + "X-Filler: " + QByteArray(200000, 'a') + "\r\n\r\n",
        "the answer's headers are too long");
    raw("flood of headers",
        ok + QByteArray("X-Filler: aaaaaaaaaaaaaaaaaaaa\r\n").repeated(10000) + "\r\n",
        "the answer's headers are too long");
    raw("NUL in a header", ok + QByteArray("X-A: a\0b\r\nContent-Length: 4\r\n\r\nbody", 34),
        "the answer's headers are broken");
    raw("unreadable length", ok + "Content-Length: 4x\r\n\r\nbody",
        "the answer's length cannot be read");
    raw("two lengths", ok + "Content-Length: 4\r\nContent-Length: 5\r\n\r\nbody!",
        "the answer announces two lengths");
    raw("bad chunk", ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\nbody\r\n0\r\n\r\n",
        "the answer's chunks are broken");
    raw("chunks and a length",
        ok + "Transfer-Encoding: chunked\r\nContent-Length: 30000\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
        "the answer announces both chunks and a length");
    raw("at the cap", ok + "Content-Length: 5000\r\n\r\n" + QByteArray(5000, 'x'), "");
    raw("over the cap", ok + "Content-Length: 5001\r\n\r\n" + QByteArray(5001, 'x'),
        "the answer is larger than 5000 bytes");
    raw("past the cap, no length", ok + "Connection: close\r\n\r\n" + QByteArray(5001, 'x'),
        "the answer is larger than 5000 bytes");
    // An error answer is judged by its status, whatever its body.
    raw("451", "HTTP/1.1 451 Unavailable For Legal Reasons\r\nContent-Length: 0\r\n\r\n",
        "the server answered 451 Unavailable For Legal Reasons");
    raw("404 over the cap",
        "HTTP/1.1 404 Not Found\r\nContent-Length: 9000\r\n\r\n" + QByteArray(9000, 'x'),
        "the server answered 404 Not Found");
    raw("503 over the cap",
        "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n\r\n" + QByteArray(9000, 'x'),
        "the server answered 503 Service Unavailable (2 tries, one request at a time): it is too "
        "busy for now; run the update again later");
}

void tst_Http::onlyWholeAnswersOfStatus200Succeed()
{
    QFETCH(int, status);
    QFETCH(int, fault);
    QFETCH(int, redirects);
    QFETCH(QByteArray, raw);
    QFETCH(QString, failure);
    const std::string body(3000, 'b');
    Answer answer{redirects ? 200 : status, body, Fault(fault), 1000, std::chrono::seconds(3), ""};
    m_server->setAnswer("/hop0", answer);
    for (int hop = 1; hop <= redirects; ++hop)
        m_server->setAnswer("/hop" + std::to_string(hop),
                            {status, "", Fault::None, 0, {}, "/hop" + std::to_string(hop - 1)});
    RawServer rawServer(raw);
    m_fetcher->setMaxBodySize(5000);
    m_fetcher->setRetryDelays({std::chrono::milliseconds(0)});
    if (Fault(fault) == Fault::Stall)
        m_fetcher->setTransferTimeout(std::chrono::seconds(1));

    const Result<QByteArray> fetched =
        m_fetcher->fetch(raw.isEmpty() ? url("/hop" + std::to_string(redirects)) : rawServer.url());
    QCOMPARE(fetched.error(), failure.isEmpty() ? QString() : failure);
    if (fetched && raw.isEmpty())
        QCOMPARE(fetched.value(), toBytes(body));
    QCOMPARE(m_fetcher->bytesHeld(), qint64(0));
}

// What the wire cases above cannot reach: what each failure means for the files after it, and
// the proxy's and libcurl's own failures, said the same way whatever the system.
void tst_Http::failuresAreSaidInPlainWordsWithWhatTheyMean()
{
    const auto ended = [](int code, long status, const char* phrase = "") {
        TryEnd end;
        end.code = code;
        end.status = status;
        end.reasonPhrase = QString::fromLatin1(phrase);
        end.requestUrl = "http://cards.test/a";
        end.maxBodySize = 5000;
        end.stall = {100 * 1024, std::chrono::minutes(10)};
        return end;
    };
    TryEnd redirected = ended(CURLE_COULDNT_CONNECT, 0); // after a redirect
    redirected.lastAddress = "http://elsewhere.test/a";
    TryEnd signIn = ended(CURLE_OK, 407, "Proxy Authentication Required");
    signIn.proxyUrl = "http://me:secret@proxy.test:3128";
    TryEnd noSignIn = signIn;
    noSignIn.proxyUrl = "http://proxy.test:3128";
    TryEnd proxyDown = ended(CURLE_COULDNT_CONNECT, 0);
    proxyDown.proxyUrl = "http://proxy.test:3128";
    TryEnd proxyUnknown = ended(CURLE_COULDNT_RESOLVE_PROXY, 0);
    proxyUnknown.proxyUrl = "http://proxy.test:3128";
    TryEnd tooLarge = ended(CURLE_FILESIZE_EXCEEDED, 200);
    TryEnd cutShort = ended(CURLE_OK, 200);
    cutShort.compressedCutShort = true;
    TryEnd strange = ended(CURLE_SSL_CONNECT_ERROR, 0); // said in libcurl's words
    strange.message = "OpenSSL SSL_connect: Connection reset by peer";
    const struct
    {
        TryEnd end;
        QString reason;
        bool transient;
        Reach reach;
    } cases[] = {
        {ended(CURLE_OK, 200), "", false, Reach::Everything},
        {ended(CURLE_OK, 404, "Not Found"), "the server answered 404 Not Found", false,
         Reach::ThisItem},
        {ended(CURLE_OK, 410), "the server answered 410", false, Reach::ThisItem},
        {ended(CURLE_OK, 451), "the server answered 451", false, Reach::ThisItem},
        {ended(CURLE_OK, 403), "the server answered 403", false, Reach::Forbidden},
        {ended(CURLE_OK, 401), "the server answered 401", false, Reach::Refused},
        {ended(CURLE_OK, 429), "the server answered 429", true, Reach::Everything},
        {ended(CURLE_OK, 502), "the server answered 502", true, Reach::Everything},
        {ended(CURLE_OK, 501), "the server answered 501", false, Reach::Everything},
        {tooLarge, "the answer is larger than 5000 bytes", false, Reach::TooLarge},
        {cutShort, "the answer's compressed data was cut short", true, Reach::Everything},
        {ended(CURLE_OPERATION_TIMEDOUT, 0), "less than 100 KB arrived in 10 minutes", true,
         Reach::Everything},
        {ended(CURLE_COULDNT_RESOLVE_HOST, 0), "the server's name could not be found", false,
         Reach::Everything},
        {redirected, "could not connect to the server (at http://elsewhere.test/a)", true,
         Reach::Everything},
        {strange, "OpenSSL SSL_connect: Connection reset by peer", false, Reach::Everything},
        {noSignIn,
         "the proxy proxy.test:3128 asks for a user name and password (407 Proxy "
         "Authentication Required): give them in the proxy setting",
         false, Reach::Everything},
        {signIn,
         "the proxy proxy.test:3128 refused the user name and password it was given (407 Proxy "
         "Authentication Required)",
         false, Reach::Everything},
        {proxyDown, "could not connect to the proxy proxy.test:3128", true, Reach::Everything},
        {proxyUnknown, "the proxy's name could not be found (proxy.test:3128)", false,
         Reach::Everything},
    };
    for (const auto& [end, reason, transient, reach] : cases) {
        const TryFailure failure = failureOf(end);
        QCOMPARE(failure.reason, reason);
        QCOMPARE(failure.transient, transient);
        QCOMPARE(int(failure.reach), int(reach));
    }
}

void tst_Http::transientFailuresAreTriedAgain()
{
    // Busy twice, the second time asking for no pause at all; then moved.
    std::atomic<int> failuresLeft = 2;
    m_server->setInjector([&](const std::string& target) -> std::optional<Answer> {
        const int failure = failuresLeft--;
        if (failure > 0)
            return Answer{503, "busy", Fault::None, 0, {}, "", 64, {}, 0, failure == 1 ? "0" : ""};
        if (target == "/moved")
            return Answer{302, "", Fault::None, 0, {}, "/free/sets/a0001/illustrations/a0001c.jpg"};
        return std::nullopt;
    });
    const auto pause = std::chrono::milliseconds(20);
    m_fetcher->setRetryDelays({pause, pause, pause});
    QSignalSpy retries(m_fetcher.get(), &Fetcher::retrying);
    QVERIFY(m_fetcher->fetch(url("/moved")));
    QCOMPARE(retries.size(), 2);
    QCOMPARE(retries.at(1).at(2).value<std::chrono::milliseconds>(), pause);
    // Every request names the program: the first try, a try again, a redirect.
    const std::vector<SampleCardServer::Request> requests = m_server->requests();
    QCOMPARE(requests.size(), std::size_t(4));
    for (const SampleCardServer::Request& request : requests)
        QVERIFY2(QRegularExpression("^kx-card-updater/\\d+\\.\\d+\\.\\d+$")
                     .match(QString::fromStdString(request.userAgent))
                     .hasMatch(),
                 request.userAgent.c_str());
    m_fetcher->setRetryDelays(
        {std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(0)});

    // Four tries in all, then the failure says so.
    failuresLeft = 10;
    QCOMPARE(m_fetcher->fetch(url("/x")).error(),
             QString("the server answered 503 Service Unavailable (4 tries, one request at a "
                     "time): it is too busy for now; run the update again later"));
}

void tst_Http::aBusyServerGetsFewerRequestsAtOnce_data()
{
    // Events, each followed by the limit it leaves: "busy N" an overload answer with N
    // requests under way, "late" one to a request sent before the last cut, "good N" N answers.
    QTest::addColumn<int>("ceiling");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QList<int>>("limits");
    const auto row = [](const char* name, int ceiling, const QStringList& events,
                        const QList<int>& limits) {
        QTest::newRow(name) << ceiling << events << limits;
    };
    row("halved down to one", 14, {"busy 14", "busy 7", "busy 3", "busy 1"}, {7, 3, 1, 1});
    row("fewer under way than allowed", 14, {"busy 4"}, {2});
    row("a wave of answers cuts once", 14, {"busy 14", "late", "late"}, {7, 7, 7});
    // Back to one fewer than refused at, one more for each round of answers; beyond it slowly.
    row("grows back", 14, {"busy 8", "good 3", "good 1", "good 5", "good 6", "good 99", "good 1"},
        {4, 4, 5, 6, 7, 7, 8});
    row("never beyond the ceiling", 2, {"busy 2", "good 100", "good 300"}, {1, 2, 2});
}

void tst_Http::aBusyServerGetsFewerRequestsAtOnce()
{
    QFETCH(int, ceiling);
    QFETCH(QStringList, events);
    QFETCH(QList<int>, limits);
    ServerPace pace(ceiling);
    auto now = ServerPace::Clock::now();
    auto lastCut = now;
    for (qsizetype i = 0; i < events.size(); ++i) {
        now += std::chrono::seconds(1);
        const QString event = events[i];
        if (event.startsWith("good")) {
            for (int answer = event.section(' ', 1).toInt(); answer > 0; --answer)
                pace.answeredWell();
        } else {
            const bool late = event == "late";
            const int overloads = pace.overloadsInARow();
            pace.overloaded(late ? lastCut - std::chrono::milliseconds(1) : now,
                            late ? pace.limit() : event.section(' ', 1).toInt(),
                            std::chrono::seconds(2), now);
            lastCut = late ? lastCut : now;
            // A late answer is part of the overload that made the cut: no longer a pause.
            QCOMPARE(pace.overloadsInARow(), late ? overloads : overloads + 1);
            // Nothing goes to the server before the pause is over, whatever is under way.
            QVERIFY(!pace.mayStart(0, now + std::chrono::seconds(1)));
            QVERIFY(pace.mayStart(0, now + std::chrono::seconds(2)));
        }
        QCOMPARE(pace.limit(), limits[i]);
    }
}

void tst_Http::stallRulesTellATrickleFromASlowLine_data()
{
    QTest::addColumn<int>("timeout"); // seconds: the stall rule's window, and a tenth of the
                                      // trickle rule's
    QTest::addColumn<int>("burst");   // bytes sent at once first
    QTest::addColumn<int>("bytes");   // then this many
    QTest::addColumn<int>("every");   // every this many milliseconds
    QTest::addColumn<QString>("failure");
    // Windows wide enough that a starved machine's pause of a second or two breaks no rule.
    // 600 bytes a second: less than 1 KB in every second, more in every five.
    QTest::newRow("slow line") << 5 << 0 << 60 << 100 << QString();
    // The rule holds after the first KB too: 500 bytes a second, judged over the last second
    // (over ten, it would pass the first rule and fail only the second).
    QTest::newRow("burst, then a dribble")
        << 1 << 5000 << 50 << 100 << "less than 1 KB arrived in 1 seconds";
    // 3 KB a second passes the first rule in every three seconds, however the pieces are
    // delayed, yet brings less than 100 KB in thirty: it would hold a file for hours.
    QTest::newRow("trickle") << 3 << 0 << 1500 << 500 << "less than 100 KB arrived in 30 seconds";
}

void tst_Http::stallRulesTellATrickleFromASlowLine()
{
    QFETCH(int, timeout);
    QFETCH(int, burst);
    QFETCH(int, bytes);
    QFETCH(int, every);
    QFETCH(QString, failure);
    m_fetcher->setTransferTimeout(std::chrono::seconds(timeout));
    const std::string body(failure.isEmpty() ? 3000 : 200000, 's');
    Answer trickle{200, body, Fault::Trickle};
    std::tie(trickle.trickleBytes, trickle.trickleEvery, trickle.burstBytes) =
        std::tuple(std::size_t(bytes), std::chrono::milliseconds(every), std::size_t(burst));
    m_server->setAnswer("/slow", trickle);
    QCOMPARE(m_fetcher->fetch(url("/slow")).error(), failure.isEmpty() ? QString() : failure);
}

void tst_Http::memoryStaysBoundedWhateverIsSent()
{
    // A process's first fetch costs a fixed amount once, whatever its size (62 MB under Wine,
    // and no more after thousands), which is not what the bodies hold.
    QVERIFY(m_fetcher->fetch(url("/free/sets/a0001/illustrations/a0001c.jpg")));
    // Answers far larger than any card file, with a length and without, on as many connections
    // at once as a run may use.
    const qint64 peakBefore = peakMemoryBytes();
    const int connections = FetchAhead::kMaxConnections + FetchAhead::kInfoConnections;
    std::vector<Fetcher::Id> ids;
    for (int i = 0; i < connections; ++i) {
        const std::string path = "/flood" + std::to_string(i);
        m_server->setAnswer(path, {200, "", i % 2 ? Fault::FloodUnannounced : Fault::Flood});
        ids.push_back(m_fetcher->start(url(path)));
    }
    for (const Fetcher::Id id : ids)
        QCOMPARE(m_fetcher->take(id).error(),
                 QString("the answer is larger than %1 bytes").arg(Fetcher::kDefaultMaxBodySize));

    // Answers just within the cap, each announcing its length: an answer in flight reserves its
    // room only as the bodies' budget allows, the others are held back at their first bytes.
    Answer full{200, "", Fault::Flood};
    full.floodBytes = std::size_t(Fetcher::kDefaultMaxBodySize);
    ids.clear();
    for (int i = 0; i < connections; ++i) {
        const std::string path = "/full" + std::to_string(i);
        m_server->setAnswer(path, full);
        ids.push_back(m_fetcher->start(url(path)));
    }
    QVERIFY(m_fetcher->take(ids[0])); // never held back, the one waited for
    QTest::qWait(200);                // the others begun, and those past the budget held back
    QCOMPARE_LE(m_fetcher->bytesHeld(), Fetcher::kMaxBytesHeld);
    for (int i = 1; i < connections; ++i)
        m_fetcher->discard(ids[i]);
    QCOMPARE(m_fetcher->bytesHeld(), qint64(0));

    // A fetch held back while the budget is full, which its server gives up on meanwhile, is
    // tried again without spending a try.
    ids.clear();
    for (int i = 0; i < 4; ++i)
        ids.push_back(m_fetcher->start(url("/full" + std::to_string(i))));
    QTRY_COMPARE(m_fetcher->bytesHeld(), Fetcher::kMaxBytesHeld);
    std::atomic<int> cutAnswers = 0; // counted on the server's thread
    m_server->setInjector([&](const std::string& target) -> std::optional<Answer> {
        if (target != "/cut" || cutAnswers++ > 0)
            return std::nullopt;
        Answer cut{200, std::string(100000, 'x'), Fault::Truncate};
        cut.truncateAt = 50000;
        return cut;
    });
    m_server->setAnswer("/cut", {200, std::string(100000, 'x')});
    const Fetcher::Id heldBack = m_fetcher->start(url("/cut"));
    QTest::qWait(200); // held back at its first bytes, and the server gone
    QVERIFY2(m_fetcher->take(heldBack), "a held-back fetch spent its only try");
    for (const Fetcher::Id id : ids)
        QVERIFY(m_fetcher->take(id));

    // Fetches held back for the budget give up their places to the one waited for, where they
    // hold every place its server has.
    m_fetcher->setRequestsPerServer(2);
    ids.clear();
    for (int i = 0; i < 4; ++i)
        ids.push_back(m_fetcher->start(url("/full" + std::to_string(i))));
    QTRY_COMPARE(m_fetcher->bytesHeld(), Fetcher::kMaxBytesHeld);
    QTest::qWait(200); // the two under way held back
    QVERIFY(m_fetcher->fetch(url("/free/sets/a0001/illustrations/a0001c.jpg")));
    for (const Fetcher::Id id : ids)
        QVERIFY(m_fetcher->take(id));
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer keeps freed memory");
#endif
    // The bodies held back and the one waited for, and what growing them costs; the window
    // takes the rest of the 150 MB a run may use.
    QCOMPARE_LT(peakMemoryBytes() - peakBefore, qint64(100) << 20);
}

void tst_Http::aMovedOriginIsFollowedOnce_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("samePath");
    QTest::addColumn<int>("askedAtFormer"); // of three files
    QTest::newRow("301") << 301 << true << 1;
    QTest::newRow("308") << 308 << true << 1;
    QTest::newRow("302, for now") << 302 << true << 3;
    QTest::newRow("307, for now") << 307 << true << 3;
    QTest::newRow("301 to another path") << 301 << false << 3;
}

void tst_Http::aMovedOriginIsFollowedOnce()
{
    QFETCH(int, status);
    QFETCH(bool, samePath);
    QFETCH(int, askedAtFormer);
    SampleCardServer moved;
    const std::string movedOrigin = moved.origin();
    m_server->setInjector([&](const std::string& target) -> std::optional<Answer> {
        return Answer{status, "", Fault::None,
                      0,      {}, movedOrigin + (samePath ? target : "/elsewhere" + target)};
    });
    moved.setInjector([&](const std::string& target) -> std::optional<Answer> {
        if (target.rfind("/elsewhere", 0) == 0)
            return Answer{200, target.substr(10)};
        return std::nullopt;
    });
    // All at once, as a run starts: the first answer says where the origin went, and the others
    // go there directly.
    std::vector<Fetcher::Id> ids;
    for (const char* card : {"a0001", "a0002", "a0003"})
        ids.push_back(m_fetcher->start(
            url(QString("/free/sets/%1/illustrations/%1c.jpg").arg(card).toStdString())));
    for (const Fetcher::Id id : ids) {
        const Result<QByteArray> fetched = m_fetcher->take(id);
        QVERIFY2(fetched, qPrintable(fetched.error()));
    }
    QCOMPARE(int(m_server->requests().size()), askedAtFormer);
    QCOMPARE(int(moved.requests().size()), 3);
}

void tst_Http::aMovedOriginThatFailsIsForgotten()
{
    // Moved for a while, then back: the file asked after the move was undone still arrives.
    auto moved = std::make_unique<SampleCardServer>();
    const std::string movedOrigin = moved->origin();
    std::atomic<bool> redirecting = true;
    m_server->setInjector([&](const std::string& target) -> std::optional<Answer> {
        if (!redirecting)
            return std::nullopt;
        return Answer{301, "", Fault::None, 0, {}, movedOrigin + target};
    });
    QVERIFY(m_fetcher->fetch(url("/free/sets/a0001/illustrations/a0001c.jpg")));
    moved.reset();
    redirecting = false;
    const Result<QByteArray> fetched =
        m_fetcher->fetch(url("/free/sets/a0002/illustrations/a0002c.jpg"));
    QVERIFY2(fetched, qPrintable(fetched.error()));
    QCOMPARE(fetched.value(), servedBytes("a0002c.jpg"));
}

void tst_Http::urlIsSentAsBuiltAndThroughTheSystemProxy()
{
    QVERIFY(m_fetcher->fetch(url("/bof/bof.php?cmd=cardinfo&zumikey=K#1 2&zumiusername=u&cardids="
                                 "a0001&xmlonly=1")));
    QCOMPARE(m_server->targets().back(),
             "/bof/bof.php?cmd=cardinfo&zumikey=K%231%202&zumiusername=u&cardids=a0001&xmlonly=1");

    // Where a redirect leads to an address that fails, the failure names that address.
    m_server->setAnswer("/moved", {301, "", Fault::None, 0, {}, "http://127.0.0.1:9/card"});
    QCOMPARE(m_fetcher->fetch(url("/moved")).error(),
             QString("could not connect to the server (at http://127.0.0.1:9/card)"));

#ifdef Q_OS_WIN
    // A name that only the proxy of the Internet settings knows, where a test run names one.
    const QString proxiedHost = qEnvironmentVariable("KX_TEST_PROXIED_HOST");
    if (proxiedHost.isEmpty())
        QSKIP("no proxy in the Internet settings (scripts/test-windows.sh names one)");
    QUrl address(url("/free/sets/a0001/illustrations/a0001c.jpg"));
    address.setHost(proxiedHost);
    const Result<QByteArray> fetched = m_fetcher->fetch(address.toString());
    QVERIFY2(fetched, qPrintable(fetched.error()));
    QCOMPARE(fetched.value(), servedBytes("a0001c.jpg"));
#else
    // The sample server stands in as the proxy: it is asked for the whole address.
    qputenv("http_proxy", QByteArray::fromStdString(m_server->origin()));
    Fetcher proxied;
    (void)proxied.fetch("http://card-assets.invalid/free/sets/a0001/illustrations/a0001c.jpg");
    qunsetenv("http_proxy");
    QCOMPARE(m_server->targets().back(),
             "http://card-assets.invalid/free/sets/a0001/illustrations/a0001c.jpg");
#endif
}

void tst_Http::proxyVariablesAreReadAsCurlReadsThem_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("variables"); // NAME=VALUE
    QTest::addColumn<QString>("proxy");         // empty: none
    QTest::addColumn<QString>("shown");
    const QString card = "http://cards.example.com/free/a0001c.jpg";
    const QString secure = "https://cards.example.com/free/a0001c.jpg";
    const auto row = [](const char* name, const QString& address, const QStringList& variables,
                        const QString& proxy, const QString& shown) {
        QTest::newRow(name) << address << variables << proxy << shown;
    };
    row("http_proxy", card, {"http_proxy=http://p:3128"}, "http://p:3128", "p:3128");
    row("without a scheme", card, {"http_proxy=p:3128"}, "http://p:3128", "p:3128");
    row("with a password", card, {"http_proxy=http://me:p%40ss@p:3128"}, "http://me:p%40ss@p:3128",
        "p:3128");
    row("no port", card, {"http_proxy=p"}, "http://p", "p:1080");
#ifndef Q_OS_WIN // where variable names ignore case
    row("HTTP_PROXY is not read", card, {"HTTP_PROXY=http://p:3128"}, "", "");
#endif
    row("https_proxy for https", secure, {"http_proxy=a:1", "https_proxy=b:2"}, "http://b:2",
        "b:2");
    row("HTTPS_PROXY", secure, {"HTTPS_PROXY=b:2"}, "http://b:2", "b:2");
    row("all_proxy", secure, {"all_proxy=socks5h://s:1080"}, "socks5h://s:1080", "s:1080");
    row("ALL_PROXY after http_proxy", card, {"http_proxy=a:1", "ALL_PROXY=s:9"}, "http://a:1",
        "a:1");
    row("no_proxy names the domain", card, {"http_proxy=a:1", "no_proxy=localhost, .example.com"},
        "", "");
    row("no_proxy names another", card, {"http_proxy=a:1", "NO_PROXY=ample.com"}, "http://a:1",
        "a:1");
    row("no_proxy *", card, {"all_proxy=a:1", "no_proxy=*"}, "", "");
    row("no_proxy range", "http://10.1.2.3/x", {"http_proxy=a:1", "no_proxy=10.0.0.0/8"}, "", "");
    row("no_proxy address", "http://127.0.0.1:8/x", {"http_proxy=a:1", "no_proxy=127.0.0.1"}, "",
        "");
}

void tst_Http::proxyVariablesAreReadAsCurlReadsThem()
{
    QFETCH(QString, address);
    QFETCH(QStringList, variables);
    QFETCH(QString, proxy);
    QFETCH(QString, shown);
    QProcessEnvironment environment;
    for (const QString& variable : variables)
        environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    const QString chosen = proxyFromEnvironment(QUrl(address), environment);
    QCOMPARE(chosen, proxy);
    QCOMPARE(chosen.isEmpty() ? QString() : shownProxy(chosen), shown);
}

namespace {

// Debian's squid on a loopback port of its own, asking for a user name and password (me,
// p@ss), with its access log in a folder of its own. Empty port where it does not start.
class Squid
{
public:
    Squid()
    {
        const quint16 port = unusedLocalPort();
        if (!QFileInfo::exists("/usr/sbin/squid") || port == 0)
            return;
        // squid started by root runs as another user, which must read and write here.
        QFile::setPermissions(m_dir.path(), QFileDevice::Permissions(0x7777));
        QProcess hash;
        hash.start("openssl", {"passwd", "-apr1", "p@ss"});
        hash.waitForFinished();
        writeBytes(m_dir.filePath("passwords"), "me:" + hash.readAllStandardOutput());
        const QString dir = m_dir.path();
        writeBytes(m_dir.filePath("squid.conf"),
                   QString("http_port 127.0.0.1:%1\npid_filename none\n"
                           "access_log stdio:%2/access.log\ncache_log %2/cache.log\n"
                           "cache_store_log none\ncoredump_dir %2\nnetdb_filename none\n"
                           "icp_port 0\nhtcp_port 0\nshutdown_lifetime 0 seconds\n"
                           "cache deny all\n"
                           "auth_param basic program /usr/lib/squid/basic_ncsa_auth %2/passwords\n"
                           "acl users proxy_auth REQUIRED\nhttp_access allow users\n"
                           "http_access deny all\n")
                       .arg(port)
                       .arg(dir)
                       .toUtf8());
        m_squid.start("/usr/sbin/squid", {"-N", "-f", m_dir.filePath("squid.conf")});
        if (listensSoon(port))
            m_port = port;
    }
    ~Squid()
    {
        m_squid.terminate();
        m_squid.waitForFinished(10000);
    }
    quint16 port() const { return m_port; }
    QByteArray accessLog() const { return readBytes(m_dir.filePath("access.log")); }

private:
    QTemporaryDir m_dir;
    QProcess m_squid;
    quint16 m_port = 0;
};

} // namespace

void tst_Http::aRealProxyIsUsedAsUsersWriteIt()
{
#ifdef Q_OS_WIN
    QSKIP("the proxy variables are read on Linux; Windows' own settings are left to review");
#endif
    Squid squid;
    if (squid.port() == 0)
        QSKIP("squid is not installed (Debian's squid)");
    // The suites keep the machine's proxy away from the loopback servers; here it is wanted.
    const QByteArray noProxy = qgetenv("no_proxy");
    qunsetenv("no_proxy");
    const auto restore = qScopeGuard([&] { qputenv("no_proxy", noProxy); });
    const QString proxy = QString("127.0.0.1:%1").arg(squid.port());
    const QString picture = url("/free/sets/a0001/illustrations/a0001c.jpg");
    const struct
    {
        const char* variable;
        QString failure; // empty: fetched through the proxy
    } cases[] = {
        {"http://me:p%40ss@127.0.0.1:%1", {}},
        {"me:p%40ss@127.0.0.1:%1", {}}, // no scheme, as many write it
        {"http://127.0.0.1:%1",
         "the proxy " + proxy +
             " asks for a user name and password (407 Proxy Authentication Required): give them "
             "in the proxy setting"},
        {"http://me:wrong@127.0.0.1:%1", "the proxy " + proxy +
                                             " refused the user name and password it was given "
                                             "(407 Proxy Authentication Required)"},
        {"http://127.0.0.1:9", "could not connect to the proxy 127.0.0.1:9"},
    };
    for (const auto& proxied : cases) {
        qputenv("http_proxy", QString(proxied.variable).arg(squid.port()).toUtf8());
        Fetcher fetcher;
        fetcher.setRetryDelays({});
        const qsizetype logged = squid.accessLog().count("a0001c.jpg me ");
        const Result<QByteArray> fetched = fetcher.fetch(picture);
        qunsetenv("http_proxy");
        QCOMPARE(fetched.error(), proxied.failure);
        if (proxied.failure.isEmpty()) {
            QCOMPARE(fetched.value(), servedBytes("a0001c.jpg"));
            QTRY_COMPARE(squid.accessLog().count("a0001c.jpg me "), logged + 1);
        }
    }
}

namespace {

// The bytes compressed as a server does: gzip (windowBits 31), zlib's format (15) or raw
// deflate (-15); `copies` times over, a piece at a time.
QByteArray compressed(const QByteArray& bytes, int windowBits, int copies = 1)
{
    z_stream z = {};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    QByteArray out;
    char buffer[65536];
    for (int copy = 0; copy < copies; ++copy) {
        const bool last = copy + 1 == copies;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
        z.avail_in = uInt(bytes.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0 || (last && z.avail_in > 0));
    }
    deflateEnd(&z);
    return out;
}

} // namespace

void tst_Http::compressedAnswersAreDecoded_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("body"); // as sent
    QTest::addColumn<QString>("failure"); // empty: the picture arrives decoded
    const QByteArray picture = servedBytes("a0001c.jpg");
    const QByteArray gzip = compressed(picture, 31);
    QTest::newRow("gzip") << QByteArray("gzip") << gzip << QString();
    QTest::newRow("x-gzip") << QByteArray("x-gzip") << gzip << QString();
    QTest::newRow("deflate") << QByteArray("deflate") << compressed(picture, 15) << QString();
    QTest::newRow("raw deflate") << QByteArray("deflate") << compressed(picture, -15) << QString();
    QTest::newRow("gzip cut short") << QByteArray("gzip") << gzip.chopped(100)
                                    << "the answer's compressed data was cut short (2 tries)";
    QTest::newRow("not gzip") << QByteArray("gzip") << picture
                              << "the answer's compressed data is broken";
    QTest::newRow("gzip and more") << QByteArray("gzip") << gzip + "tail"
                                   << "the answer holds more than its compressed data";
    QTest::newRow("brotli") << QByteArray("br") << QByteArray("body")
                            << "the answer is encoded (br), which this program cannot read";
    // About 1 MB that would decode to 1 GiB: refused at the cap, never held.
    QTest::newRow("1 GiB in 1 MB")
        << QByteArray("gzip") << compressed(QByteArray(1 << 20, '\0'), 31, 1024)
        << "the answer is larger than 8388608 bytes";
}

void tst_Http::compressedAnswersAreDecoded()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    RawServer server("HTTP/1.1 200 OK\r\nContent-Encoding: " + encoding +
                     "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    m_fetcher->setRetryDelays({std::chrono::milliseconds(0)});
    [[maybe_unused]] const qint64 peakBefore = peakMemoryBytes();
    const Result<QByteArray> fetched = m_fetcher->fetch(server.url());
    QCOMPARE(fetched.error(), failure);
    if (failure.isEmpty())
        QCOMPARE(fetched.value(), servedBytes("a0001c.jpg"));
    QCOMPARE(m_fetcher->bytesHeld(), qint64(0));
#if !defined(__SANITIZE_ADDRESS__) // which keeps freed memory
    // Decoded as it arrives: never more than the cap, whatever the answer would decode to.
    QCOMPARE_LT(peakMemoryBytes() - peakBefore, qint64(32) << 20);
#endif
}

void tst_Http::aRealServerThatCompressesAnyway()
{
#ifdef Q_OS_WIN
    QSKIP("nginx runs on Linux");
#endif
    // Every card file only as its .gz, which "gzip_static always" sends to every client,
    // whatever it asks for.
    Nginx nginx("", "gzip_static always;");
    if (nginx.port() == 0)
        QSKIP("nginx is not installed (Debian's nginx-light)");
    const QStringList suffixes{"c.jpg", "d.bmp", "e.bmp", ".inf", "_full.png"};
    for (int card = 0; card < 20; ++card) {
        const std::string name = sample::cardName(card);
        const QString folder =
            nginx.www() + QString("/free/sets/%1/illustrations/").arg(name.c_str());
        for (const QString& suffix : suffixes)
            writeBytes(folder + name.c_str() + suffix + ".gz",
                       compressed(toBytes(sample::assetBody(name, suffix.toStdString())), 31));
    }
    for (int card = 0; card < 20; ++card) {
        const std::string name = sample::cardName(card);
        for (const QString& suffix : suffixes) {
            const QString address = QString("%1/free/sets/%2/illustrations/%2%3")
                                        .arg(nginx.origin(), name.c_str(), suffix);
            const Result<QByteArray> fetched = m_fetcher->fetch(address);
            QVERIFY2(fetched, qPrintable(address + ": " + fetched.error()));
            QCOMPARE(fetched.value(), toBytes(sample::assetBody(name, suffix.toStdString())));
        }
    }
}

QTEST_GUILESS_MAIN(tst_Http)
#include "tst_http.moc"
