#include <memory>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include "KVRMsgId.h"
#include "TSpdlog.h"
#include "TestEnv.h"

namespace {
// Long enough that only a wake, never a time-out, can end a consumer wait during a test.
constexpr int kNoTimeout = 10 * 60 * 1000;

struct HandOut {
  QString key, id, request, msg;
  bool onMainThread;
};

class QueueTest : public ::testing::Test {
 protected:
  void start(int waitMs) {
    logFile = kvr::test::home() + "/app.log";
    TSpdlog::registerLog(logFile.toUtf8().constData(), logFile.toUtf8().constData());
    queue = std::make_unique<KVRMsgId>(waitMs);
    QObject::connect(queue.get(), &KVRMsgId::sgGetMsgId, [this](QString key, QString id, QString request, QString msg) {
      handed.push_back({key, id, request, msg, QThread::currentThread() == qApp->thread()});
    });
  }
  QString logText() {
    TSpdlog::flushAll();
    return QString::fromUtf8(kvr::test::readFile(logFile));
  }
  // Lets queued hand-outs arrive; proves nothing by itself.
  static void settle(int ms = 200) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  bool waitHandOuts(size_t n) {
    return kvr::test::waitFor([&] { return handed.size() >= n; }, 30000);
  }

  QString logFile;
  std::unique_ptr<KVRMsgId> queue;
  std::vector<HandOut> handed;
};
}  // namespace

TEST_F(QueueTest, HandsOutInOrderAndSameKeyKeepsOneLatestEntry) {
  start(kNoTimeout);
  queue->addCallBackMessage("hold", "0", "zego://VoiceRoomLogout", "");
  queue->addMessage("A", "1", "reqA", "first");
  queue->addMessage("B", "2", "reqB", "b");
  queue->addMessage("C", "3", "reqC", "c");
  queue->addMessage("A", "4", "reqA", "second");
  settle();
  EXPECT_TRUE(handed.empty());  // the pending answer holds every hand-out back
  queue->completedCallBackMessage("hold");

  const char* expected[][3] = {{"B", "2", "b"}, {"C", "3", "c"}, {"A", "4", "second"}};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(waitHandOuts(i + 1)) << i;
    EXPECT_EQ(handed[i].key, expected[i][0]);
    EXPECT_EQ(handed[i].id, expected[i][1]);
    EXPECT_EQ(handed[i].msg, expected[i][2]);
    EXPECT_TRUE(handed[i].onMainThread);
    queue->completedMessage(handed[i].key);
  }
  settle();
  EXPECT_EQ(handed.size(), 3u);  // "A" was queued once
}

TEST_F(QueueTest, PendingLogoutHoldsLoginWithoutBlockingTheMainThread) {
  start(kNoTimeout);
  queue->addCallBackMessage("zego://VoiceRoomLogout", "7", "zego://VoiceRoomLogout", "answer");
  queue->addMessage("zego://VoiceRoomLogin", "8", "zego://VoiceRoomLogin", "{}");
  settle();  // the consumer is now waiting for the answer
  // These take the queue lock; they must not wait for the consumer's answer wait to end.
  queue->addMessage("agora://VoiceRoomLogin", "9", "agora://VoiceRoomLogin", "{}");
  queue->completedMessage("agora://VoiceRoomLogin");
  EXPECT_TRUE(queue->hasCallBackMessage("zego://VoiceRoomLogout"));
  EXPECT_TRUE(handed.empty());

  queue->completedCallBackMessage("zego://VoiceRoomLogout");
  ASSERT_TRUE(waitHandOuts(1));
  EXPECT_EQ(handed[0].key, "zego://VoiceRoomLogin");
  EXPECT_EQ(handed[0].id, "8");
  EXPECT_EQ(handed[0].request, "zego://VoiceRoomLogin");
}

TEST_F(QueueTest, LoginQueuedDuringTheAnswerWaitIsHandedOutOnce) {
  start(kNoTimeout);
  queue->addCallBackMessage("agora://VoiceRoomLogout", "", "", "success");
  queue->addMessage("zego://VoiceRoomLogin", "1", "zego://VoiceRoomLogin", "{}");
  settle();  // the consumer now waits for the logout answer
  // The page asks again while the answer is outstanding: the newer login replaces the first.
  queue->addMessage("zego://VoiceRoomLogin", "2", "zego://VoiceRoomLogin", "{}");
  queue->completedCallBackMessage("agora://VoiceRoomLogout");
  ASSERT_TRUE(waitHandOuts(1));
  settle(500);  // the main thread has not completed it yet
  EXPECT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].id, "2");
  queue->completedMessage("zego://VoiceRoomLogin");
  settle();
  EXPECT_EQ(handed.size(), 1u);
}

TEST_F(QueueTest, UncompletedKeyIsHandedOutAgainAfterTimeOut) {
  start(50);
  queue->addMessage("trtc://VoiceRoomLogin", "5", "trtc://VoiceRoomLogin", "m");
  ASSERT_TRUE(waitHandOuts(3));
  for (const HandOut& h : handed) EXPECT_EQ(h.key, "trtc://VoiceRoomLogin");
  queue->completedMessage("trtc://VoiceRoomLogin");
}

TEST_F(QueueTest, CallbackStore) {
  start(kNoTimeout);
  EXPECT_EQ(queue->getCallBackMessageRequest("never"), "");
  EXPECT_EQ(queue->getCallBackMessageID("never"), "");
  EXPECT_FALSE(queue->hasCallBackMessage("never"));  // a lookup adds nothing

  EXPECT_TRUE(queue->addCallBackMessage("k", "1", "r1", "m1"));
  EXPECT_TRUE(queue->addCallBackMessage("k", "2", "r2", "m2"));
  EXPECT_EQ(queue->getCallBackMessageID("k"), "2");
  EXPECT_EQ(queue->getCallBackMessageRequest("k"), "r2");
  EXPECT_EQ(queue->getCallBackMessageMsg("k"), "m2");
  queue->completedCallBackMessage("k");
  queue->completedCallBackMessage("k");  // absent: no change
  EXPECT_FALSE(queue->hasCallBackMessage("k"));
  queue->completedMessage("nothing queued");
}

TEST_F(QueueTest, CredentialsAreMaskedInLogLines) {
  start(kNoTimeout);
  queue->addCallBackMessage("hold", "1", "qcloud://VoiceRoomLogout", "{\"password\":\"pw-secret\"}");
  queue->addMessage("trtc://VoiceRoomLogin", "2", "trtc://VoiceRoomLogin",
                    "{\"token\":\"tok-secret\",\"sig\":\"sig-secret\",\"roomid\":12}");
  const QString text = logText();
  EXPECT_TRUE(text.contains("增加信息队列，key:trtc://VoiceRoomLogin,id:2,request:trtc://VoiceRoomLogin,msg:"));
  EXPECT_TRUE(text.contains("增加异步回调，key:hold,id:1"));
  EXPECT_TRUE(text.contains("\"roomid\":12"));
  for (const char* secret : {"tok-secret", "sig-secret", "pw-secret"}) EXPECT_FALSE(text.contains(secret)) << secret;
}

TEST_F(QueueTest, LongPayloadsAreLoggedShort) {
  start(kNoTimeout);
  const QString payload = "{\"pad\":\"" + QString(512 * 1024, 'x') + "\",\"token\":\"tok-secret\"}";
  queue->addMessage("trtc://VoiceRoomLogin", "2", "trtc://VoiceRoomLogin:" + payload, payload);
  const QString text = logText();
  EXPECT_LT(text.size(), 16 * 1024);
  EXPECT_EQ(text.count(QRegularExpression("\\(\\d{6} characters\\)")), 2);  // request and payload
  EXPECT_FALSE(text.contains("tok-secret"));
}

TEST_F(QueueTest, ShutdownEndsTheConsumerWhereverItWaits) {
  // Destruction must return although no wait would time out during the test.
  for (bool answerPending : {false, true}) {
    SCOPED_TRACE(answerPending);
    start(kNoTimeout);
    if (answerPending) {
      queue->addCallBackMessage("hold", "1", "r", "");
      queue->addMessage("A", "2", "r", "");
    }
    settle();
    const int before = logText().count("消费者退出");
    queue.reset();
    EXPECT_EQ(logText().count("消费者退出"), before + 1);
  }
}
