#pragma once

#include <QObject>

// The writer: pairs one microphone packet (left) with one speaker packet (right) and encodes
// the pair into the open MP3 file, for as long as the file is open.
class AudioMp3Run : public QObject
{
    Q_OBJECT
public:
    explicit AudioMp3Run(QObject *parent = nullptr);

    // Encodes one pair when both queues hold a packet; false when no pair was available.
    bool writeOnePair();

public slots:
    void mp3Write();
};
