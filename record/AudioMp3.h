#pragma once

#include <QObject>
#include <QString>

class QTimer;

// The mixer: opens and closes the lesson's MP3 file and, every 9 ms, cuts both sides' PCM
// into packets, padding with silence where a side delivers nothing or lags the wall clock.
class AudioMp3 : public QObject
{
    Q_OBJECT
public:
    explicit AudioMp3(QObject *parent = nullptr);

    // The start of the packet clock (file opened); also the time of the last check.
    void startClock(qint64 nowMs);
    // One 9 ms step at the given time.
    void tick(qint64 nowMs);

public slots:
    void mp3Open(QString filePath);
    void mp3Close();
    void mp3WriteTimer();

signals:
    void sgMp3Write();
    // The file of that lesson could not be opened.
    void sgStopRecord(quint64 lesson);
    void sgRecordResult(QString oper, QString token, bool accepted, QString reason);

private:
    void catchUp(qint64 nowMs);

    QTimer *m_mp3WriteTimer;
    qint64 m_startTime = 0;
    qint64 m_lastCheck = 0;
};
