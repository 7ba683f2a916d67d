#pragma once

#include <cstdint>
#include <memory>

#include <QHash>
#include <QObject>

extern "C" {
#include <libavutil/frame.h>
}

class AVAudioConvert;

// Base of the stores that encode audio frames into a file. Frames in another format than the
// target are resampled, with one resampler per distinct source format.
class AVFileStoreAbstract : public QObject
{
    Q_OBJECT
public:
    AVFileStoreAbstract(int sampleRate, int channels, int sampleFormat, QObject *parent = nullptr);
    ~AVFileStoreAbstract() override;

    virtual bool init() = 0;
    virtual void destory() = 0;
    virtual bool fillFrame(AVFrame *frame) = 0;

    int sampleRate() const { return m_sampleRate; }
    int channels() const { return m_channels; }
    int sampleFormat() const { return m_sampleFormat; }
    int resamplerCount() const { return m_converters.size(); }

protected:
    // Converts the frame into the target format, planes back to back in out (outCapacity bytes).
    bool resample(AVFrame *frame, uint8_t *out, int *bytes, int *samples, int outCapacity);

    int m_sampleRate;
    int m_channels;
    int m_sampleFormat;

private:
    QHash<quint64, std::shared_ptr<AVAudioConvert>> m_converters;
};
