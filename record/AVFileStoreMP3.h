#pragma once

#include <memory>

#include <QFile>
#include <QString>

#include "AVFileStoreAbstract.h"

struct AVCodecContext;
struct AVPacket;
struct AVAudioFifo;

// Encodes 16000 Hz stereo planar 16-bit audio into MP3 frames appended to one file (raw MPEG
// audio frames, no header or tag), so a second recording into the same file follows the first.
class AVFileStoreMP3 : public AVFileStoreAbstract
{
    Q_OBJECT
public:
    static constexpr int kBitRate = 32000;
    static constexpr int kWorkBufferSize = 4096;
    // Encoded audio is written to the file in blocks of at most this much sound, so a killed
    // process loses at most that (plus what the encoder holds).
    static constexpr int kWriteBlockMs = 500;

    explicit AVFileStoreMP3(const QString &path, QObject *parent = nullptr);
    ~AVFileStoreMP3() override;

    bool init() override;
    // Drains the encoder into the file, then closes the file and frees the encoder.
    void destory() override;
    bool fillFrame(AVFrame *frame) override;

    QString path() const { return m_path; }

private:
    bool encode(AVFrame *frame);
    bool sendAndReceive(AVFrame *frame);
    void writePacket(const AVPacket *pkt);
    void writePending();

    struct CodecDeleter { void operator()(AVCodecContext *c) const; };
    struct PacketDeleter { void operator()(AVPacket *p) const; };
    struct FifoDeleter { void operator()(AVAudioFifo *f) const; };
    struct FrameDeleter { void operator()(AVFrame *f) const; };

    QString m_path;
    std::unique_ptr<QFile> m_file;
    std::unique_ptr<AVCodecContext, CodecDeleter> m_codec;
    std::unique_ptr<AVPacket, PacketDeleter> m_packet;
    // The encoder takes whole frames of its frame size; the 9 ms frames are gathered here.
    std::unique_ptr<AVAudioFifo, FifoDeleter> m_fifo;
    std::unique_ptr<AVFrame, FrameDeleter> m_chunk;
    bool m_writeErrorLogged = false;
    QByteArray m_pending;
    qint64 m_pendingSamples = 0;
};
