/*
 * Drains the two packet queues into the MP3 file, one packet from each side at a time. mp3Write
 * stays in its loop while the file is open, calls writeOnePair until a queue runs dry and then
 * sleeps briefly. Its writing flag and the mixer's fileOpen flag form a handshake that tells
 * mp3Close when the store may be destroyed.
 */
#include "AudioMp3Run.h"

#include <cstring>

#include <QDebug>
#include <QMutexLocker>
#include <QThread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include "AVFileStoreMP3.h"
#include "AudioRecordState.h"
#include "TSpdlog.h"

namespace {
using S = AudioRecordState;
constexpr int kSamples = S::kPacketBytes / 2;
} // namespace

AudioMp3Run::AudioMp3Run(QObject *parent) : QObject(parent) {}

bool AudioMp3Run::writeOnePair()
{
    S &s = S::instance();
    // Two planes of 288 bytes, left and then right, zeroed so that a short packet would end in
    // silence.
    uint8_t buffer[2 * S::kPacketBytes] = {};
    {
        QMutexLocker micLock(&s.micQueueMutex);
        QMutexLocker spkLock(&s.spkQueueMutex);
        if (s.m_micByteCache.isEmpty() || s.m_spkByteCache.isEmpty())
            return false;
        const QByteArray mic = s.m_micByteCache.dequeue();
        const QByteArray spk = s.m_spkByteCache.dequeue();
        std::memcpy(buffer, mic.constData(), std::min<int>(mic.size(), S::kPacketBytes));
        std::memcpy(buffer + S::kPacketBytes, spk.constData(), std::min<int>(spk.size(), S::kPacketBytes));
    }
    AVFrame *frame = av_frame_alloc();
    frame->nb_samples = kSamples;
    frame->format = AV_SAMPLE_FMT_S16P;
    frame->sample_rate = 16000;
    av_channel_layout_default(&frame->ch_layout, 2);
    // Alignment 1 leaves no gap between the planes, so 2 channels x 144 samples x 2 bytes match
    // the 576 bytes of the buffer. The frame only points into this stack buffer.
    const int rc = avcodec_fill_audio_frame(frame, 2, AV_SAMPLE_FMT_S16P, buffer, sizeof buffer, 1);
    if (rc < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(rc, text, sizeof text);
        qDebug() << "fill audio error" << rc << text;
        TSpdlog::getInstance()->avError(QStringLiteral("音频录制: 编码失败:%1&&%2").arg(rc).arg(QString::fromUtf8(text)));
    } else {
        QMutexLocker lock(&s.storeMutex);
        if (s.store)
            s.store->fillFrame(frame);
        else
            TSpdlog::getInstance()->avError(QStringLiteral("音频录制: 编码器初始化失败"));
    }
    av_frame_free(&frame);
    // True means that a pair was taken, even if encoding it failed; such a pair is not tried
    // again.
    return true;
}

void AudioMp3Run::mp3Write()
{
    S &s = S::instance();
    qint64 pairs = 0;
    // Raise the flag before looking at the open flag: a closing mixer that finds it clear
    // knows this loop will not touch the store.
    s.writing = true;
    if (s.fileOpen) {
        for (;;) {
            if (writeOnePair()) {
                ++pairs;
                continue;
            }
            QThread::msleep(20);
            if (!s.fileOpen) {
                // Pairs queued between the last look and the close still belong to the file.
                while (writeOnePair())
                    ++pairs;
                break;
            }
        }
    }
    TSpdlog::getInstance()->avInfo(QStringLiteral("音频录制: 退出写mp3文件循环,package count %1").arg(pairs));
    s.writing = false;
}
