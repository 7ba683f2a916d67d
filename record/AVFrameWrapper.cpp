/*
 * Registers the shared pointer type for queued signals and frees the frame at destruction.
 */
#include "AVFrameWrapper.h"

AVFrameWrapper::AVFrameWrapper(AVFrame *frame) : m_frame(frame)
{
    qRegisterMetaType<QSharedPointer<AVFrameWrapper>>("QSharedPointer<AVFrameWrapper>");
}

AVFrameWrapper::~AVFrameWrapper()
{
    if (m_frame) {
        av_frame_unref(m_frame);
        av_frame_free(&m_frame);
    }
}
