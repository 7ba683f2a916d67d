// Uploading finished recordings to object storage, the route fallback and the report to the
// service, against three local storage services (regional, acceleration, the service's
// upload endpoint) and a local service API.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QMutexLocker>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUrlQuery>

#include "AudioDataDispatcher.h"
#include "AudioDataDispatcherController.h"
#include "AudioRecordState.h"
#include "AudioUpload.h"
#include "AudioUploadState.h"
#include "DirHelper.h"
#include "HttpMsg.h"
#include "KVRAosController.h"
#include "KVRConfig.h"
#include "KVRRecordSQLite.h"
#include "KVRUserInfo.h"
#include "LocalHttpServer.h"
#include "LocalStorageServer.h"
#include "QMLNotify.h"
#include "RecordTestUtil.h"
#include "StorageSettings.h"
#include "TSpdlog.h"
#include "TestEnv.h"
#include "uploadProgressDialog.h"

using kvr::test::LocalHttpServer;
using kvr::test::LocalStorageServer;

namespace {
// The local storage servers and the settings made in deploy() both take this key pair, so the two
// sides agree on it.
const char *const kId = "LTAI5tTestKeyId01";
const char *const kSecret = "secretKey0123456789abcdefABCDEF";
const char *const kBucket = "kelvorin-files";

// One call into the page, taken from the notification's JSON. Numbers in the parameters become
// strings, so that whole lists can be compared as text.
struct PageCall
{
    QString func;
    QStringList params;
};

LocalHttpServer::Reply json(const QByteArray &body)
{
    LocalHttpServer::Reply r;
    r.body = body;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return r;
}

QString today() { return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")); }

// Token L1 of user u1 gives L1_u1_mac.mp3, the last part of the object's key.
QString fileName(const QString &token, const QString &uid) { return token + "_" + uid + "_mac.mp3"; }

QString objectKey(const QString &token, const QString &uid)
{
    return "pc-class-voice/" + today() + "/" + fileName(token, uid);
}

// The recording controller's threads end while the application object still exists, not in
// its destructor at exit.
class RecorderShutdown : public ::testing::Environment
{
public:
    void TearDown() override
    {
        // Without the flag, a run in which no case had started the controller would build it here
        // just to end it.
        if (started)
            AudioDataDispatcherController::getInstance()->shutdown();
    }
    static bool started;
};
bool RecorderShutdown::started = false;
// The initializer registers the environment before main() runs the tests, and the pointer itself
// is not used. GoogleTest owns the object and deletes it.
const auto *const kRecorderShutdown = ::testing::AddGlobalTestEnvironment(new RecorderShutdown);

// The recording controller and its upload threads are process-wide: built by the first case
// that starts them and kept for the next ones, each of which gives the uploads its own storage
// services and service API and leaves the upload state as it found it.
class Upload : public ::testing::Test
{
protected:
    Upload() : regional(kId, kSecret), accel(kId, kSecret), fallback(kId, kSecret)
    {
        log = rectest::registerAppLog();
        // Buffered lines of earlier cases are written out before the size is taken; otherwise they
        // would land behind logStart and count as this case's.
        TSpdlog::flushAll();
        logStart = QFileInfo(log).size();
        KVRConfig::getInstance();
        // The service accepts the report on each of its bases by default; cases that need a
        // refusal replace the reply of a single base with retcode 0.
        for (const char *base : {"/main/", "/second/", "/test/"})
            service.route("POST", QByteArray(base) + "doc/upload/sound", json(R"({"retcode":1})"));
    }

    ~Upload() override
    {
        // Puts the process-wide state back in steps: running transfers end, the queue and its
        // companions are emptied under the lock, the shared services return, and only then are the
        // ledger and the files cleared. The loop is woken last, when it can find nothing of this
        // case.
        AudioUploadState &s = AudioUploadState::instance();
        // Transfers still hanging end first; then nothing is queued or in flight.
        if (storage)
            kvr::test::waitFor([this] { return storage->runningRequests() == 0; }, 60000);
        {
            // The upload threads outlive the case and use these containers too, so they are
            // emptied under the lock.
            QMutexLocker lock(&s.mutex);
            s.m_queue.clear();
            s.m_pageFlags.clear();
            s.m_users.clear();
            s.inFlight = AudioUploadState::InFlight();
        }
        s.uploading = false;
        s.route = 0;
        s.resultTimeoutMs = 600000;
        s.afterUploadStarted = nullptr;
        // Has to happen before the members are destroyed: the lambdas set by
        // useThisCasesServices() hold this fixture, and an upload thread calling them later would
        // reach destroyed services.
        s.setServices([] { return KVRAosController::getInstance(); }, [] { return HttpMsg::getInstance(); });
        AudioRecordState::instance().setToken(QString());
        KVRUserInfo::getInstance()->setUserInfo("student", "0", QString(), QString());
        // Results of this case's transfers have arrived; the next case starts on an empty ledger.
        QCoreApplication::sendPostedEvents();
        QSqlQuery(QSqlDatabase::database("kelvorinRecordSql.db")).exec("DELETE FROM RecordStatus");
        QDir(DirHelper::getInstance()->recordPath()).removeRecursively();
        // Removing the folder takes the folder itself as well, so it is made again for the next
        // case's recordings.
        QDir().mkpath(DirHelper::getInstance()->recordPath());
        s.wake();
    }

    // Gives the uploads this case's storage services and service API.
    void deploy(int resultTimeoutMs = 600000, int transferTimeoutMs = 5000, bool debug = false)
    {
        const QString base = service.baseUrl();
        StorageSettings settings;
        settings.regionalEndpoint = regional.endpoint().toStdString();
        settings.accelerationEndpoint = accel.endpoint().toStdString();
        settings.accessKeyId = kId;
        settings.accessKeySecret = kSecret;
        // uploadHost is read here once, so a case that wants its own upload endpoint must set it
        // before it calls deploy().
        settings.uploadFallbackUrl = (uploadHost.isEmpty() ? fallback.endpoint() : uploadHost) + "/upload/oss/add";
        settings.connectTimeoutMs = 3000;
        settings.transferTimeoutMs = transferTimeoutMs;
        storage = std::make_unique<KVRAosController>(settings);
        http = std::make_unique<HttpMsg>(debug, base + "main/", base + "second/", base + "test/", 15000);
        resultLimitMs = resultTimeoutMs;
        useThisCasesServices();
    }
    void useThisCasesServices()
    {
        AudioUploadState &s = AudioUploadState::instance();
        s.resultTimeoutMs = resultLimitMs;
        // The lambdas look into the fixture at each call instead of keeping the present pointers,
        // so they follow the services the fixture currently owns.
        s.setServices([this] { return storage.get(); }, [this] { return http.get(); });
    }

    // Builds the recording controller once (its upload threads start) and listens to the page.
    void start()
    {
        // deploy() must have run before, because the storage object it builds is used below. The
        // page's listener is connected before the loop is let go, so no call to the page is
        // missed.
        controller = AudioDataDispatcherController::getInstance();
        RecorderShutdown::started = true;
        // The controller, built now or before, uses this case's services.
        useThisCasesServices();
        storage->addObject(controller);
        // With the context object as receiver the lambda runs in the fixture's thread even if the
        // signal comes from an upload thread, so the list of page calls needs no lock. The
        // connection also ends with that object.
        QObject::connect(QMLNotify::getInstance(), &QMLNotify::sgNotifyH5, &context, [this](QString text) {
            const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
            // The text has the form {"func":"jsTransferAudioURL","param":["address","L1"]}: a
            // function name and its arguments in order.
            PageCall call{o.value("func").toString(), {}};
            for (const QJsonValue &v : o.value("param").toArray())
                call.params << v.toVariant().toString();
            page.append(call);
        });
        releaseLoop();
    }

    // Holds the upload loop as an upload in flight does, so the queue stays as it is; start()
    // lets it go.
    void holdLoop() { AudioUploadState::instance().uploading = true; }
    void releaseLoop()
    {
        // The flag goes down before the wake. In the other order the loop could look, still find
        // an upload running and go back to sleep.
        AudioUploadState::instance().uploading = false;
        AudioUploadState::instance().wake();
    }

    void signIn(const QString &uid, const QString &role = "student")
    {
        // A failed assertion here leaves only this method; the case that called it goes on.
        ASSERT_TRUE(KVRUserInfo::getInstance()->setUserInfo(role, uid, "name", "tok"));
    }

    // Lines this case wrote into the application log.
    QStringList logLines(const QString &contains) const
    {
        TSpdlog::flushAll();
        QStringList out;
        // logStart counts bytes, so the cut is made in the raw file before decoding. Chinese
        // characters take several bytes in UTF-8, and a cut in the decoded text would miss the
        // place.
        const QByteArray all = kvr::test::readFile(log);
        for (const QString &line : QString::fromUtf8(all.mid(int(logStart))).split(QLatin1Char('\n')))
            if (line.contains(contains))
                out << line;
        return out;
    }

    // A finished recording: its file and its ledger row.
    QByteArray recording(const QString &token, const QString &uid, int bytes = 40000,
                         const QString &role = QStringLiteral("student"))
    {
        QByteArray data(bytes, '\0');
        // The content repeats every 256 bytes and starts at the token's length: L1 begins with 2,
        // 9, 16. Tokens of equal length get equal bytes, so it is the object key that tells L1 and
        // L2 apart.
        for (int i = 0; i < bytes; ++i)
            data[i] = char((i * 7 + token.size()) & 0xff);
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // method that returns one.
        EXPECT_TRUE(kvr::test::writeFile(AudioDataDispatcher::recordFilePath(token, uid), data));
        EXPECT_TRUE(KVRRecordSQLite::getInstance()->add(token, uid, role));
        return data;
    }

    QList<PageCall> calls(const QString &func) const
    {
        QList<PageCall> out;
        for (const PageCall &c : page)
            if (c.func == func)
                out << c;
        return out;
    }
    bool transferred(const QString &token) const
    {
        // The address comes first and the token second. value(1) gives an empty string for a call
        // with fewer parameters, where an index would be out of range.
        for (const PageCall &c : calls("jsTransferAudioURL"))
            if (c.params.value(1) == token)
                return true;
        return false;
    }
    // Both parts are needed, since a token leaves the queue when it is taken and comes back after
    // a failed route. A recording held because its lesson is still running also looks idle, so
    // cases combine this with another sign, such as the page's call or the number of reports.
    bool idle() const { return !AudioUploadState::instance().uploading && AudioUploadState::instance().queue().isEmpty(); }

    QString uploadMark(const QString &token, const QString &uid)
    {
        QSqlQuery q(QSqlDatabase::database("kelvorinRecordSql.db"));
        q.prepare("SELECT RecordUpload FROM RecordStatus WHERE Token = ? AND UserID = ?");
        q.addBindValue(token);
        q.addBindValue(uid);
        return q.exec() && q.next() ? q.value(0).toString() : QString("<none>");
    }

    // Matches the end of the path, so reports to each of the service's bases are counted, in the
    // order they came in.
    QList<LocalHttpServer::Request> reports() const
    {
        QList<LocalHttpServer::Request> out;
        for (const auto &r : service.requests())
            if (r.path.endsWith("doc/upload/sound"))
                out << r;
        return out;
    }

    // Where a retried transfer lands depends on whether the storage client's own retry or the
    // next route carried it.
    QByteArray stored(const QString &key) const
    {
        return regional.hasObject(kBucket, key) ? regional.object(kBucket, key) : accel.object(kBucket, key);
    }

    // Hits only requests for recordings, whose keys all start with this folder. Cases that want a
    // single failure set the number of times themselves.
    static LocalStorageServer::Fault failing(int status = 500)
    {
        LocalStorageServer::Fault f;
        f.match = "pc-class-voice";
        f.status = status;
        return f;
    }

    QString log;
    qint64 logStart = 0;
    qint64 resultLimitMs = 600000;
    QString uploadHost; // the service's upload endpoint; by default the fallback storage service
    LocalStorageServer regional, accel, fallback;
    LocalHttpServer service;
    // Members are destroyed from the last to the first, so the storage client and the HTTP client
    // go before the local servers they talk to.
    std::unique_ptr<KVRAosController> storage;
    std::unique_ptr<HttpMsg> http;
    AudioDataDispatcherController *controller = nullptr;
    QList<PageCall> page;
    QObject context; // last: goes first, and the page's listener with it
};
} // namespace

TEST_F(Upload, QueueOrderOfHandAndAutomaticUploads)
{
    // The loop is not running here: the starter alone keeps the queue.
    signIn("u1");
    KVRRecordSQLite *db = KVRRecordSQLite::getInstance();
    for (const char *t : {"old1", "old2", "fresh"})
        ASSERT_TRUE(db->add(t, "u1", "student"));
    KVRRecordSQLite::SendMsg stopped;
    // Three hours and one minute ago: long enough for the automatic upload to take these two,
    // while the recording stopped ten minutes ago must stay out.
    stopped.RecordStopTime = QDateTime::currentMSecsSinceEpoch() - 3 * 3600 * 1000 - 60000;
    db->update("old1", "u1", stopped);
    db->update("old2", "u1", stopped);
    stopped.RecordStopTime = QDateTime::currentMSecsSinceEpoch() - 10 * 60 * 1000;
    db->update("fresh", "u1", stopped);

    struct Step
    {
        const char *op; // "hand", "auto"
        const char *token;
        QStringList queue; // afterwards
    };
    // An earlier case may have built the controller, whose loop is still alive and would take
    // tokens out of the queue under test.
    holdLoop();
    AudioUpload starter;
    AudioUploadState &s = AudioUploadState::instance();
    // Each row starts from the queue the row before left behind, so the order of the rows matters.
    const QList<Step> steps = {
        {"hand", "A", {"A"}},
        {"hand", "B", {"B", "A"}},        // the last one queued goes first
        {"hand", "", {"B", "A"}},         // empty tokens are ignored
        {"hand", "A", {"A", "B"}},        // moved to the front
        {"auto", "", {"A", "B", "old1", "old2"}}, // due recordings at the end, not the fresh one
        {"hand", "old2", {"old2", "A", "B", "old1"}},
        {"auto", "", {"A", "B", "old1", "old2"}}, // moved back to the end
    };
    for (const Step &step : steps) {
        if (QLatin1String(step.op) == QLatin1String("hand"))
            starter.handUpload(step.token, true);
        else
            starter.autoUpload();
        QStringList q = s.queue();
        if (QLatin1String(step.op) == QLatin1String("auto")) {
            // Their order among themselves is the ledger's.
            std::sort(q.end() - 2, q.end());
        }
        EXPECT_EQ(q, step.queue) << step.op << " " << step.token;
    }
    // old2 had been queued by hand with the flag set, so the later automatic upload has to take
    // the flag away again.
    EXPECT_FALSE(s.pageFlag("old2")); // automatic uploads do not tell the page of a failure
    EXPECT_TRUE(s.pageFlag("A"));
}

TEST_F(Upload, UploadsReportsAndMarksTheRecording)
{
    deploy();
    signIn("u1");
    const QByteArray data = recording("L1", "u1");
    start();
    controller->handUpload("L1");
    // The page's call, the emptied queue and the report to the service do not arrive at one
    // moment, so the case waits for the three together before it looks at the results.
    ASSERT_TRUE(kvr::test::waitFor([&] { return transferred("L1") && idle() && reports().size() == 1; }, 60000));
    EXPECT_EQ(regional.object(kBucket, objectKey("L1", "u1")), data);
    // The bucket is part of the host name, and the object's key is the path.
    const QString address = "http://kelvorin-files.127.0.0.1:" + QString::number(regional.port()) + "/" +
                            objectKey("L1", "u1");
    EXPECT_EQ(calls("jsTransferAudioURL").first().params, (QStringList{address, "L1"}));
    EXPECT_FALSE(calls("jsUploadProcessNotify").isEmpty());
    // The middle parameter is the progress, which varies from run to run, so only the kind and the
    // token are compared.
    for (const PageCall &c : calls("jsUploadProcessNotify"))
        EXPECT_EQ(c.params.value(0) + "|" + c.params.value(2), "upload_progress|L1");
    const QUrlQuery form(QString::fromUtf8(reports().first().body));
    EXPECT_EQ(reports().first().path, "/main/doc/upload/sound");
    EXPECT_EQ(form.queryItemValue("lesson_token", QUrl::FullyDecoded), "L1");
    EXPECT_EQ(form.queryItemValue("sound_url", QUrl::FullyDecoded), address);
    EXPECT_EQ(form.queryItemValue("user_role", QUrl::FullyDecoded), "student");
    EXPECT_EQ(form.queryItemValue("user_id", QUrl::FullyDecoded), "u1");
    EXPECT_EQ(form.queryItemValue("isUpload"), "1");
    EXPECT_EQ(uploadMark("L1", "u1"), address);
}

TEST_F(Upload, ReportFieldsHoldingFormCharactersArriveIntact)
{
    deploy();
    signIn("u1");
    // Tokens are plain names; the role comes from the page as it is.
    const QString token = "L1";
    // Each of these characters has a meaning in a form body. Sent unescaped, the & would end the
    // field and the service would read the role as "stu".
    const QString role = "stu&dent=a+b%c";
    recording(token, "u1", 40000, role);
    start();
    controller->handUpload(token);
    ASSERT_TRUE(kvr::test::waitFor([&] { return transferred(token) && idle() && reports().size() == 1; }, 60000));
    const QUrlQuery form(QString::fromUtf8(reports().first().body));
    EXPECT_EQ(form.queryItemValue("lesson_token", QUrl::FullyDecoded), token);
    EXPECT_EQ(form.queryItemValue("user_role", QUrl::FullyDecoded), role);
    EXPECT_EQ(form.queryItemValue("sound_url", QUrl::FullyDecoded), calls("jsTransferAudioURL").first().params[0]);
    EXPECT_TRUE(form.queryItemValue("sound_url", QUrl::FullyDecoded).endsWith(fileName(token, "u1")));
}

TEST_F(Upload, RegionalFailsAccelerationCarriesThisAndTheNextUpload)
{
    // The fault stays in place for the whole case, so the second upload would fail as well if it
    // went to the regional service first.
    regional.addFault(failing());
    deploy();
    signIn("u1");
    const QByteArray one = recording("L1", "u1");
    const QByteArray two = recording("L2", "u1");
    start();
    controller->handUpload("L1");
    ASSERT_TRUE(kvr::test::waitFor([&] { return transferred("L1") && idle() && reports().size() == 1; }, 60000));
    EXPECT_EQ(accel.object(kBucket, objectKey("L1", "u1")), one);
    // The route is an index: 0 is the regional service, 1 acceleration, 2 the service's own upload
    // endpoint. It stays where the last success left it and is shared by later uploads, which is
    // why the fixture sets it back to 0.
    EXPECT_EQ(AudioUploadState::instance().route, 1);
    EXPECT_TRUE(logLines("上海线路上传失败，尝试国际线路").size() == 1);

    controller->handUpload("L2");
    ASSERT_TRUE(kvr::test::waitFor([&] { return transferred("L2") && idle() && reports().size() == 2; }, 60000));
    EXPECT_EQ(accel.object(kBucket, objectKey("L2", "u1")), two);
    // The second recording must go straight to acceleration, without even one attempt at the
    // regional service.
    EXPECT_EQ(regional.count("*", "L2_u1"), 0);
}

TEST_F(Upload, RouteFailureHandledBeforeTheLoopLooksAgainIsStillRetried)
{
    regional.addFault(failing());
    deploy();
    signIn("u1");
    const QByteArray data = recording("L1", "u1");
    // The loop pauses right after starting the first upload until the main thread has handled
    // its failure: the token is back at the front of the queue for the next route.
    auto first = std::make_shared<std::atomic<bool>>(true);
    AudioUploadState::instance().afterUploadStarted = [first](const QString &token) {
        // The first call takes the flag and waits below; the retry finds it already taken and goes
        // on at once.
        if (!first->exchange(false))
            return;
        AudioUploadState &s = AudioUploadState::instance();
        QMutexLocker lock(&s.mutex);
        QDeadlineTimer deadline(60000);
        // Ends when the token is queued again and no upload is marked as running. The stop flag
        // and the deadline keep the loop's thread from hanging here if that does not happen.
        while (!(s.m_queue.contains(token) && !s.uploading) && !s.stop && !deadline.hasExpired())
            s.changed.wait(&s.mutex, deadline);
    };
    start();
    controller->handUpload("L1");
    ASSERT_TRUE(kvr::test::waitFor([&] { return transferred("L1") && idle() && reports().size() == 1; }, 60000));
    // Shows that the pause was really reached; without it the case could pass without having
    // tested this order of events.
    EXPECT_FALSE(first->load());
    EXPECT_EQ(accel.object(kBucket, objectKey("L1", "u1")), data);
    EXPECT_EQ(AudioUploadState::instance().route, 1);
}

TEST_F(Upload, AllThreeRoutesFailingTellThePageOnlyWhenAsked)
{
    // The second round goes on with the services and the controller of the first, so it also shows
    // that uploads still work after a complete failure.
    for (bool callH5 : {true, false}) {
        SCOPED_TRACE(callH5);
        regional.addFault(failing());
        accel.addFault(failing());
        fallback.setFallbackReply(200, R"({"retcode":0})");
        if (callH5) {
            deploy();
            signIn("u1");
            start();
        }
        const QString token = callH5 ? "told" : "silent";
        recording(token, "u1");
        // Created inside the round so that it counts only this round's signal, and after start(),
        // which sets the controller.
        QSignalSpy finished(controller, &AudioDataDispatcherController::sgUploadfinished);
        controller->handUpload(token, callH5);
        ASSERT_TRUE(kvr::test::waitFor([&] { return finished.count() == 1 && idle(); }, 60000));
        // After the last route has failed, the next upload begins at the regional service again.
        EXPECT_EQ(AudioUploadState::instance().route, 0);
        EXPECT_EQ(fallback.lastForm().size(), 3);
        bool told = false;
        for (const PageCall &c : calls("jsUploadProcessNotify"))
            told = told || (c.params == QStringList{"upload_audio_fail", "", token});
        EXPECT_EQ(told, callH5);
        EXPECT_FALSE(transferred(token));
        EXPECT_EQ(uploadMark(token, "u1"), "null");
        // The log is read from the start of the case, so the second round still sees the line of
        // the first.
        EXPECT_EQ(logLines("音频录制: 上传失败 token:").size(), callH5 ? 1 : 2);
    }
}

TEST_F(Upload, FallbackRouteSucceedsThroughTheServiceEndpoint)
{
    regional.addFault(failing());
    accel.addFault(failing());
    deploy();
    signIn("u1");
    const QByteArray data = recording("L1", "u1");
    start();
    controller->handUpload("L1");
    ASSERT_TRUE(kvr::test::waitFor([&] { return transferred("L1") && idle() && reports().size() == 1; }, 60000));
    EXPECT_EQ(fallback.object(kBucket, objectKey("L1", "u1")), data);
    // The route that worked is kept here too, even though it is the last one.
    EXPECT_EQ(AudioUploadState::instance().route, 2);
    EXPECT_EQ(uploadMark("L1", "u1"), calls("jsTransferAudioURL").first().params[0]);
}

TEST_F(Upload, ReportRetriesOnTheSecondaryBaseOutsideDebugMode)
{
    // Only the main base refuses; the secondary one keeps the accepting reply set by the fixture.
    service.route("POST", "/main/doc/upload/sound", json(R"({"retcode":0})"));
    deploy();
    signIn("u1");
    recording("L1", "u1");
    start();
    controller->handUpload("L1");
    ASSERT_TRUE(kvr::test::waitFor([&] { return transferred("L1") && idle() && reports().size() == 2; }, 60000));
    QStringList paths;
    for (const auto &r : reports())
        paths << QString::fromLatin1(r.path);
    EXPECT_EQ(paths, (QStringList{"/main/doc/upload/sound", "/second/doc/upload/sound"}));
    EXPECT_EQ(uploadMark("L1", "u1"), calls("jsTransferAudioURL").first().params[0]);
    // The retry went to the secondary base for this one report and did not change the base chosen
    // for later requests.
    EXPECT_TRUE(http->selectedBase().endsWith("/main/"));
}

TEST_F(Upload, DebugModeRetriesOnTheTestBaseOnly)
{
    // The main and secondary bases would accept, so a report that strayed there would show up in
    // the paths and in the ledger's mark.
    service.route("POST", "/test/doc/upload/sound", json(R"({"retcode":0})"));
    deploy(600000, 5000, true);
    signIn("u1");
    recording("L1", "u1");
    start();
    controller->handUpload("L1");
    ASSERT_TRUE(kvr::test::waitFor([&] { return transferred("L1") && idle() && reports().size() == 2; }, 60000));
    for (const auto &r : reports())
        EXPECT_EQ(r.path, "/test/doc/upload/sound");
    // The transfer itself succeeded and the page was told, yet without an accepted report the
    // recording still counts as not uploaded.
    EXPECT_EQ(uploadMark("L1", "u1"), "null");
    EXPECT_TRUE(http->selectedBase().endsWith("/test/"));
}

TEST_F(Upload, ReportRefusedTwiceLeavesTheRecordingNotUploaded)
{
    service.route("POST", "/main/doc/upload/sound", json(R"({"retcode":0})"));
    service.route("POST", "/second/doc/upload/sound", json(R"({"retcode":0})"));
    deploy();
    signIn("u1");
    recording("L1", "u1");
    start();
    controller->handUpload("L1");
    ASSERT_TRUE(kvr::test::waitFor([&] { return transferred("L1") && idle() && reports().size() == 2; }, 60000));
    EXPECT_EQ(uploadMark("L1", "u1"), "null");
    // One line for each answer of the service: the first attempt and the retry.
    EXPECT_EQ(logLines("音频录制: 音频上传后台回调：").size(), 2);
}

TEST_F(Upload, ReportReplyIsLoggedShort)
{
    // 20 characters before the padding, 614400 of padding and 2 behind it make a reply of 614422
    // characters.
    const QByteArray reply = R"({"retcode":1,"pad":")" + QByteArray(600 * 1024, 'p') + R"("})";
    service.route("POST", "/main/doc/upload/sound", json(reply));
    deploy();
    signIn("u1");
    recording("L1", "u1");
    start();
    controller->handUpload("L1");
    ASSERT_TRUE(kvr::test::waitFor([&] { return transferred("L1") && idle() && reports().size() == 1; }, 60000));
    const QStringList lines = logLines("音频录制: 音频上传后台回调：");
    ASSERT_EQ(lines.size(), 1);
    // Allows 2048 characters of the reply and 200 for the rest of the line. The full length must
    // still be named in it, which the next check looks for.
    EXPECT_LT(lines[0].size(), 2048 + 200);
    EXPECT_TRUE(lines[0].contains(QString::number(reply.size()) + " characters"));
    // Shortening concerns the log only: the whole reply must still be parsed, or the recording
    // would not be marked as uploaded.
    EXPECT_EQ(uploadMark("L1", "u1"), calls("jsTransferAudioURL").first().params[0]);
}

TEST_F(Upload, ThreeQueuedRecordingsGoLastFirstWithTheDialogCounting)
{
    deploy();
    signIn("u1");
    for (const char *t : {"L1", "L2", "L3"})
        recording(t, "u1");
    // Queued before the loop takes any, as by three "record://" stops in a row.
    holdLoop();
    AudioUpload starter;
    for (const char *t : {"L1", "L2", "L3"})
        starter.handUpload(t, true);
    // The controller is needed before start(), because the dialog and the spy must be listening
    // when the loop is let go and the first count is sent.
    controller = AudioDataDispatcherController::getInstance();
    uploadProgressDialog dialog(controller);
    QSignalSpy info(controller, &AudioDataDispatcherController::sgUploadDialogInfo);
    QStringList labels;
    // The queued connection reads the label after the signal has been delivered to the dialog, so
    // it sees the text the dialog has just set and not the one before.
    QObject::connect(controller, &AudioDataDispatcherController::sgUploadDialogInfo, &dialog,
                     [&] { labels << dialog.labelText(); }, Qt::QueuedConnection);
    dialog.show();
    start();
    ASSERT_TRUE(kvr::test::waitFor([&] { return calls("jsTransferAudioURL").size() == 3 && idle(); }, 90000));
    QStringList order;
    for (const PageCall &c : calls("jsTransferAudioURL"))
        order << c.params[1];
    // Each upload queued by hand goes to the front, so the one queued last is taken first.
    EXPECT_EQ(order, (QStringList{"L3", "L2", "L1"}));
    // Must hold before the loop below, which reads the entries by index.
    ASSERT_EQ(info.count(), 3);
    // The signals are (1, 3), (2, 3) and (3, 3): the total stays at three while the current number
    // rises, although the queue gets shorter.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(info.at(i), (QList<QVariant>{i + 1, 3}));
    ASSERT_TRUE(kvr::test::waitFor([&] { return labels.size() == 3; }));
    EXPECT_EQ(labels, (QStringList{"total 3,now 1", "total 3,now 2", "total 3,now 3"}));
    EXPECT_TRUE(kvr::test::waitFor([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(controller->uploadTotal(), 0);
    EXPECT_EQ(controller->uploadCur(), 0);
}

TEST_F(Upload, RecordingInProgressIsHeldUntilItStops)
{
    deploy();
    signIn("u1");
    recording("L1", "u1");
    // Marks L1 as the lesson being recorded, without running the recorder.
    AudioRecordState::instance().setToken("L1");
    start();
    controller->handUpload("L1");
    // Taken off the queue, then held.
    ASSERT_TRUE(kvr::test::waitFor([&] { return AudioUploadState::instance().queue().isEmpty(); }, 30000));
    // A plain pause of 1.5 s that gives a wrongly started upload time to reach the server before
    // the requests are counted.
    kvr::test::waitFor([] { return false; }, 1500);
    EXPECT_EQ(regional.count("*", "pc-class-voice"), 0);
    EXPECT_FALSE(controller->isUploading());
    // The upload is not asked for again: the held recording has to go by itself once its lesson
    // has ended.
    AudioRecordState::instance().setToken("");
    ASSERT_TRUE(kvr::test::waitFor([&] { return transferred("L1") && idle(); }, 60000));
}

TEST_F(Upload, UserSwitchMidUploadKeepsTheUploadsUser)
{
    LocalStorageServer::Fault stall = failing();
    // Instead of an error status the server leaves the request hanging, and it does so for a
    // single request, so a retry can succeed.
    stall.status = 0;
    stall.stall = true;
    stall.times = 1;
    regional.addFault(stall);
    deploy(600000, 3000); // the stalled transfer fails after 3 s of silence
    signIn("u1");
    const QByteArray data = recording("L1", "u1");
    start();
    controller->handUpload("L1");
    // The transfer has reached the server and hangs there, so the user changes in the middle of an
    // upload and not before it.
    ASSERT_TRUE(kvr::test::waitFor([&] { return regional.count("*", "pc-class-voice") >= 1; }, 30000));
    signIn("u2", "teacher");
    ASSERT_TRUE(kvr::test::waitFor([&] { return transferred("L1") && idle() && reports().size() == 1; }, 60000));
    EXPECT_EQ(stored(objectKey("L1", "u1")), data);
    const QUrlQuery form(QString::fromUtf8(reports().first().body));
    // The user belongs to the upload from its start: the report and the ledger row must still name
    // u1 although u2 is signed in by now.
    EXPECT_EQ(form.queryItemValue("user_id"), "u1");
    EXPECT_EQ(uploadMark("L1", "u1"), calls("jsTransferAudioURL").first().params[0]);
    EXPECT_FALSE(KVRRecordSQLite::getInstance()->getTokenIsNotEmpty("L1", "u2"));
}

TEST_F(Upload, ResultThatNeverArrivesCountsAsARouteFailure)
{
    LocalStorageServer::Fault stall = failing();
    stall.status = 0;
    stall.stall = true;
    regional.addFault(stall);
    // The result limit of 2 s runs out before the storage client gives up after 8 s, so it is the
    // limit that moves the upload to the next route.
    deploy(2000, 8000); // the storage layer waits longer than the result limit
    signIn("u1");
    const QByteArray data = recording("L1", "u1");
    start();
    controller->handUpload("L1");
    ASSERT_TRUE(kvr::test::waitFor([&] { return transferred("L1") && idle(); }, 60000));
    EXPECT_EQ(accel.object(kBucket, objectKey("L1", "u1")), data);
    // The limit is reached once, for the regional service; the transfer over acceleration answers
    // in time.
    EXPECT_EQ(logLines("音频录制: 上传结果超时").size(), 1);
}

TEST_F(Upload, RecordingThatGrewDuringItsUploadIsUploadedAgain)
{
    // The service's upload endpoint answers slowly: time for the lesson to resume and write.
    LocalHttpServer uploads;
    LocalHttpServer::Reply slow = json(R"({"retcode":1,"data":"http://files.example/L1_u1_mac.mp3"})");
    slow.delayMs = 3000;
    uploads.route("POST", "/upload/oss/add", slow);
    // The base address ends in a slash, which is cut off because deploy() appends a path that
    // begins with one.
    uploadHost = uploads.baseUrl().chopped(1);
    deploy();
    signIn("u1");
    QByteArray data = recording("L1", "u1");
    // Starts at the service's endpoint, the slow one, so no other route is tried first. It is set
    // before the loop is let go.
    AudioUploadState::instance().route = 2;
    start();
    controller->handUpload("L1");
    // The request has arrived and its reply is held back for 3 s, so the bytes appended below fall
    // into the running upload.
    ASSERT_TRUE(kvr::test::waitFor([&] { return uploads.requestCount("/upload/oss/add") == 1; }, 30000));
    QFile f(AudioDataDispatcher::recordFilePath("L1", "u1"));
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(QByteArray(5000, 'x'));
    f.close();
    data += QByteArray(5000, 'x');
    // Each of the two uploads is reported, so the second report shows that the recording was sent
    // again.
    ASSERT_TRUE(kvr::test::waitFor([&] { return idle() && reports().size() == 2; }, 60000));
    ASSERT_EQ(uploads.requestCount("/upload/oss/add"), 2);
    // The request wraps the file in a form, so the grown content is looked for inside the body
    // instead of being compared with it.
    EXPECT_TRUE(uploads.requests().last().body.contains(data));
    EXPECT_EQ(calls("jsTransferAudioURL").size(), 2);
    EXPECT_EQ(uploadMark("L1", "u1"), "http://files.example/L1_u1_mac.mp3");
}

TEST_F(Upload, OldRecordingsAreDeletedAtStart)
{
    // Rows dated as the deletion rules need, written straight into the ledger's table.
    ASSERT_TRUE(KVRRecordSQLite::getInstance()->isOpen());
    {
        QSqlQuery q(QSqlDatabase::database("kelvorinRecordSql.db"));
        struct Row
        {
            const char *token, *user, *upload;
            int daysAgo;
        };
        // The rows come in pairs around the limits: an uploaded recording goes at 4 days and stays
        // at 2, one not uploaded goes at 31 days and stays at 29. The others must be left alone:
        // another user's recording, a token that leads out of the folder, and a lesson two users
        // share.
        for (const Row &r : {Row{"up4", "u1", "http://x", 4}, Row{"up2", "u1", "http://x", 2},
                             Row{"null31", "u1", "null", 31}, Row{"null29", "u1", "null", 29},
                             Row{"other", "u9", "http://x", 4}, Row{"../escape", "u1", "http://x", 4},
                             // Another user's copy of a lesson uploaded long ago; the stored
                             // user's own copy of it is from today and not uploaded yet.
                             Row{"shared", "u8", "http://x", 4}, Row{"shared", "u1", "null", 0}}) {
            q.prepare("INSERT INTO RecordStatus VALUES (?,?,'student','0','0',?,?,'00:00:00:000','0')");
            q.addBindValue(r.token);
            q.addBindValue(r.user);
            q.addBindValue(r.upload);
            q.addBindValue(QDate::currentDate().addDays(-r.daysAgo).toString("yyyy-MM-dd"));
            ASSERT_TRUE(q.exec());
        }
    }
    for (const char *t : {"up4", "up2", "null31", "null29", "shared"})
        kvr::test::writeFile(AudioDataDispatcher::recordFilePath(t, "u1"), "mp3");
    kvr::test::writeFile(AudioDataDispatcher::recordFilePath("other", "u9"), "mp3");
    // The path that the token "../escape" leads to, one level above the recordings. This file must
    // outlive the clean-up.
    const QString outside = DirHelper::getInstance()->recordPath() + "/../escape_u1_mac.mp3";
    kvr::test::writeFile(outside, "not a recording");
    // The stored user decides whose recordings are cleaned up, so it must be set before the
    // starter is built.
    KVRConfig::getInstance()->setUserID("u1");

    // The upload starter deletes when it is built, as at start-up.
    AudioUpload starter;
    EXPECT_FALSE(QFileInfo::exists(AudioDataDispatcher::recordFilePath("up4", "u1")));
    EXPECT_FALSE(QFileInfo::exists(AudioDataDispatcher::recordFilePath("null31", "u1")));
    EXPECT_TRUE(QFileInfo::exists(AudioDataDispatcher::recordFilePath("up2", "u1")));
    EXPECT_TRUE(QFileInfo::exists(AudioDataDispatcher::recordFilePath("null29", "u1")));
    EXPECT_TRUE(QFileInfo::exists(AudioDataDispatcher::recordFilePath("other", "u9")));
    // Had the old row of u8 been applied to the file of u1, a recording not uploaded yet would be
    // lost.
    EXPECT_TRUE(QFileInfo::exists(AudioDataDispatcher::recordFilePath("shared", "u1")));
    EXPECT_TRUE(QFileInfo::exists(outside));
    QSqlQuery q(QSqlDatabase::database("kelvorinRecordSql.db"));
    ASSERT_TRUE(q.exec("SELECT Token FROM RecordStatus WHERE Del = '1' ORDER BY Token"));
    QStringList deleted;
    while (q.next())
        deleted << q.value(0).toString();
    // Deleted recordings keep their rows and are only marked, so the marks show which rows were
    // handled. The rows of u9 and u8 and the one with the escaping token must not be among them.
    EXPECT_EQ(deleted, (QStringList{"null31", "up4"}));
}
