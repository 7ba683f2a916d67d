/*
 * Ties a frame's lifetime to a non-copyable wrapper, so the last shared pointer to go frees it.
 */
#pragma once

#include <QObject>
#include <QSharedPointer>

extern "C" {
#include <libavutil/frame.h>
}

// Owns one AVFrame; travels between threads only as QSharedPointer<AVFrameWrapper>.
class AVFrameWrapper : public QObject
{
    Q_OBJECT
public:
    explicit AVFrameWrapper(AVFrame *frame);
    ~AVFrameWrapper() override;

    AVFrameWrapper(const AVFrameWrapper &) = delete;
    AVFrameWrapper &operator=(const AVFrameWrapper &) = delete;

    // The wrapper keeps ownership: callers must not free the frame.
    AVFrame *frame() const { return m_frame; }

private:
    AVFrame *m_frame;
};

Q_DECLARE_METATYPE(QSharedPointer<AVFrameWrapper>)
