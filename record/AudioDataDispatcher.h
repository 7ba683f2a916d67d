#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QThread>

#include "AVFrameWrapper.h"

class QTimer;
class LedgerStopWriter;

// The recorder's dispatcher: buffers both sides' PCM, starts and stops recordings, keeps the
// ledger row's stop time and fills interruptions with silence.
class AudioDataDispatcher : public QObject
{
    Q_OBJECT
public:
    explicit AudioDataDispatcher(QObject *parent = nullptr);
    ~AudioDataDispatcher() override;

    // A token or user id becomes part of a file name: only plain names are accepted.
    static bool isSafeName(const QString &name);
    // The record directory + "/" + token + "_" + userID + "_mac.mp3".
    static QString recordFilePath(const QString &token, const QString &userID);

    QString filePath() const { return m_filePath; }
    QString userID() const { return m_userID; }

public slots:
    void acceptMicData(QSharedPointer<AVFrameWrapper> frame);
    void acceptSpeakerData(QSharedPointer<AVFrameWrapper> frame);
    void startRecord(QString token, QString userID, QString userRole);
    void stopRecord();
    // The mixer could not open the file of that lesson: ends it unless another one runs now.
    void stopLesson(quint64 lesson);
    void switchChannel();
    void fillNullAudioData(qint64 ms);
    void fillNullAudioDataNum(qint64 packnum);
    void stopTimeTiemr();

signals:
    void sgMp3Open(QString filePath);
    void sgMp3Close();
    // Whether a start or stop was taken; the reason when it was not.
    void sgRecordResult(QString oper, QString token, bool accepted, QString reason);

private:
    void closeRecording();

    QString m_userID;
    QString m_filePath;
    QTimer *m_stopTimeTimer;
    // The stop time is written ten times a second: on a thread of its own, so that a slow
    // commit never holds up the PCM this thread takes in.
    QThread m_ledgerThread;
    LedgerStopWriter *m_ledger;
};
