// Records a lesson until it is killed: the first half of the crash-and-resume test.
// Arguments: token userID. HOME and XDG folders come from the parent test.
#include <chrono>
#include <thread>

#include <QCoreApplication>

#include "AudioDataDispatcherController.h"
#include "TestFrames.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("tessarin"));
    QCoreApplication::setApplicationName(QStringLiteral("kelvorin"));
    if (argc < 3)
        return 2;
    auto *recorder = AudioDataDispatcherController::getInstance();
    recorder->startRecord(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), QStringLiteral("student"));
    std::thread([] {
        const auto t0 = std::chrono::steady_clock::now();
        for (long i = 0;; ++i) {
            AudioDataDispatcherController::SendMicData(rectest::pcmFrame(rectest::sine(440, 160, i * 160)));
            AudioDataDispatcherController::SendSpeakerData(rectest::pcmFrame(rectest::sine(1000, 160, i * 160)));
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(10 * (i + 1)));
        }
    }).detach();
    return app.exec();
}
