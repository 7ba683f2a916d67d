/*
 * Lists the audio devices a user can choose from and gives them readable names. `availableDevices`
 * filters Qt's raw list, and `getDeviceList` adds descriptions from PulseAudio or from ALSA's proc
 * files. Both read through a per-thread cache that exists while a `Snapshot` is alive, so calls
 * within it work from the same device lists. `isPresent` goes past that cache to ask about the
 * current state.
 */
#include "MediaDevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include "PulseDevices.h"

namespace {
// Qt's ALSA back-end registers under this key; the PulseAudio one under another.
const QLatin1String kAlsaRealm("alsa");

// Index 0 is input and 1 is output. The `read` flags are separate from the lists because an empty
// list is a valid answer that should not be read again.
struct SnapshotLists {
  bool read[2] = {false, false};
  QList<QAudioDeviceInfo> devices[2];
  bool pulseRead = false;
  kvr::os::PulseReading pulse;
};
// Both are per thread, so a snapshot serves only the thread that created it and must be destroyed
// there.
thread_local SnapshotLists* t_snapshot = nullptr;
thread_local int t_snapshotDepth = 0;

QList<QAudioDeviceInfo> systemDevices(QAudio::Mode mode) {
  if (!t_snapshot) return QAudioDeviceInfo::availableDevices(mode);
  const int k = mode == QAudio::AudioInput ? 0 : 1;
  if (!t_snapshot->read[k]) {
    t_snapshot->devices[k] = QAudioDeviceInfo::availableDevices(mode);
    t_snapshot->read[k] = true;
  }
  return t_snapshot->devices[k];
}

kvr::os::PulseReading pulseReading() {
  if (!t_snapshot) return kvr::os::readPulse();
  if (!t_snapshot->pulseRead) {
    t_snapshot->pulse = kvr::os::readPulse();
    t_snapshot->pulseRead = true;
  }
  return t_snapshot->pulse;
}

QAudio::Mode modeOf(MediaDevice::MediaDeviceType type) {
  return type == MediaDevice::InputDevice ? QAudio::AudioInput : QAudio::AudioOutput;
}

// "CARD" and "DEV" of an ALSA name such as "plughw:CARD=PCH,DEV=3".
QString field(const QString& name, const QString& key) {
  // A name without a colon, such as "default", has no fields.
  const int colon = name.indexOf(QLatin1Char(':'));
  if (colon < 0) return {};
  for (const QString& part : name.mid(colon + 1).split(QLatin1Char(',')))
    if (part.startsWith(key + QLatin1Char('='))) return part.mid(key.size() + 1);
  return {};
}

// An unreadable file and a missing prefix both give an empty string.
QString firstLine(const QString& path, const QString& prefix) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QString text = QString::fromUtf8(line).trimmed();
    if (text.startsWith(prefix)) return text.mid(prefix.size()).trimmed();
  }
  return {};
}
}  // namespace

// Snapshots nest: the outermost creates the cache, inner ones only raise the depth, and the cache
// goes when the depth is back at 0.
MediaDevice::Snapshot::Snapshot() {
  if (t_snapshotDepth++ == 0) t_snapshot = new SnapshotLists;
}

MediaDevice::Snapshot::Snapshot(const SystemLists& lists) : Snapshot() {
  // The delegated constructor has already counted this snapshot, so 1 means it is the outermost.
  if (t_snapshotDepth != 1) return;  // an outer snapshot already answers
  t_snapshot->devices[0] = lists.input;
  t_snapshot->devices[1] = lists.output;
  t_snapshot->read[0] = t_snapshot->read[1] = true;
  // A reading that found no server is asked again (the lists may come from no reading at all).
  t_snapshot->pulse = lists.pulse;
  t_snapshot->pulseRead = lists.pulse.state == kvr::os::PulseReading::Read;
}

// Reads past any active snapshot, so the result is current and can seed a new one.
MediaDevice::SystemLists MediaDevice::readSystemLists() {
  return {QAudioDeviceInfo::availableDevices(QAudio::AudioInput), QAudioDeviceInfo::availableDevices(QAudio::AudioOutput),
          kvr::os::readPulse()};
}

MediaDevice::Snapshot::~Snapshot() {
  if (--t_snapshotDepth == 0) {
    delete t_snapshot;
    t_snapshot = nullptr;
  }
}

// Keeps one kind of name per card, in two passes: the first finds each card's best kind, the
// second collects its names of that kind. From "hw:CARD=PCH,DEV=0", "plughw:CARD=PCH,DEV=0" and
// "plughw:CARD=PCH,DEV=3" the two plughw names remain.
QStringList MediaDevice::alsaDevices(const QStringList& names) {
  static const QStringList kPreference{QStringLiteral("plughw"), QStringLiteral("hw"), QStringLiteral("sysdefault")};
  QStringList out;
  // The system's default device, as the user's ALSA configuration names it.
  if (names.contains(QStringLiteral("default"))) out << QStringLiteral("default");
  QStringList cards;
  QHash<QString, int> best;  // card -> preference of its best kind
  for (const QString& name : names) {
    const QString card = field(name, QStringLiteral("CARD"));
    // A lower rank is better; -1 marks a kind that is not offered.
    const int rank = kPreference.indexOf(name.section(QLatin1Char(':'), 0, 0));
    if (card.isEmpty() || rank < 0) continue;
    // Tested before the next line inserts the card, so each card is listed once, in order of first
    // appearance.
    if (!best.contains(card)) cards << card;
    best[card] = qMin(best.value(card, rank), rank);
  }
  for (const QString& card : cards)
    for (const QString& name : names)
      if (field(name, QStringLiteral("CARD")) == card &&
          name.section(QLatin1Char(':'), 0, 0) == kPreference[best[card]] && !out.contains(name))
        out << name;
  return out;
}

QString MediaDevice::alsaDescription(const QString& name, MediaDeviceType type, const QString& procDir) {
  if (name == QLatin1String("default")) return QCoreApplication::translate("MediaDevice", "System default");
  const QString card = field(name, QStringLiteral("CARD"));
  if (card.isEmpty()) return name;
  QString cardName;
  QString cardDir;
  QFile cards(procDir + QStringLiteral("/cards"));
  if (cards.open(QIODevice::ReadOnly)) {
    // A line " 0 [PCH ]: HDA-Intel - HDA Intel PCH" gives number 0, id "PCH" and name "HDA Intel
    // PCH". Lines without the bracketed id do not match.
    static const QRegularExpression line(QStringLiteral("^\\s*(\\d+)\\s*\\[(\\S+)\\s*\\]:.* - (.*)$"));
    for (const QByteArray& raw : cards.readAll().split('\n')) {
      const QRegularExpressionMatch m = line.match(QString::fromUtf8(raw));
      if (m.hasMatch() && m.captured(2) == card) {
        cardName = m.captured(3).trimmed();
        cardDir = procDir + QStringLiteral("/card") + m.captured(1);
      }
    }
  }
  if (cardName.isEmpty()) return name;
  const QString dev = field(name, QStringLiteral("DEV"));
  // For card 0, DEV=3 and output this reads "card0/pcm3p/info"; input uses the suffix "c", and a
  // missing DEV counts as 0.
  const QString pcm = firstLine(cardDir + QStringLiteral("/pcm") + (dev.isEmpty() ? QStringLiteral("0") : dev) +
                                    (type == InputDevice ? QStringLiteral("c") : QStringLiteral("p")) +
                                    QStringLiteral("/info"),
                                QStringLiteral("name:"));
  return pcm.isEmpty() ? cardName : cardName + QStringLiteral(", ") + pcm;
}

QList<QAudioDeviceInfo> MediaDevice::availableDevices(MediaDeviceType type) {
  QList<QAudioDeviceInfo> server;
  QList<QAudioDeviceInfo> alsa;
  QStringList seen;
  for (const QAudioDeviceInfo& device : systemDevices(modeOf(type))) {
    const QString name = device.deviceName();
    if (name.isEmpty() || seen.contains(name)) continue;
    const bool isAlsa = device.realm() == kAlsaRealm;
    // A PulseAudio monitor source carries what an output plays, so it is not offered as a
    // microphone.
    if (!isAlsa && type == InputDevice && name.endsWith(QLatin1String(".monitor"))) continue;
    seen << name;
    (isAlsa ? alsa : server) << device;
  }
  // Any sound-server device hides all the ALSA ones, so the result never mixes the two.
  if (!server.isEmpty()) return server;
  QStringList alsaNames;
  for (const QAudioDeviceInfo& device : alsa) alsaNames << device.deviceName();
  // Used only as a filter: the result keeps the order of Qt's list.
  const QStringList cards = alsaDevices(alsaNames);
  QList<QAudioDeviceInfo> out;
  for (const QAudioDeviceInfo& device : alsa)
    if (cards.contains(device.deviceName())) out << device;
  return out;
}

// The two lists run in parallel: the name at an index belongs to the id at the same index.
QPair<QStringList, QStringList> MediaDevice::getDeviceList(MediaDeviceType type) {
  const QList<QAudioDeviceInfo> devices = availableDevices(type);
  QHash<QString, QString> described;
  // The first device speaks for the whole list, which holds one realm kind only. An empty or ALSA
  // list needs no server reading.
  if (!devices.isEmpty() && devices.first().realm() != kAlsaRealm) {
    const kvr::os::PulseReading pulse = pulseReading();
    for (const kvr::os::PulseDevice& d : type == InputDevice ? pulse.sources : pulse.sinks)
      described.insert(d.name, d.description);
  }
  QStringList names;
  QStringList ids;
  for (const QAudioDeviceInfo& device : devices) {
    const QString id = device.deviceName();
    QString name = device.realm() == kAlsaRealm ? alsaDescription(id, type) : described.value(id);
    if (name.isEmpty()) name = id;
    names << name;
    ids << id;
  }
  return {names, ids};
}

bool MediaDevice::isPresent(const QAudioDeviceInfo& device, MediaDeviceType type) {
  const QString name = device.deviceName();
  if (name.isEmpty()) return false;
  if (device.realm() == kAlsaRealm) {
    // Compares with the unfiltered list, so a device `availableDevices` would leave out still
    // counts as present.
    for (const QAudioDeviceInfo& now : QAudioDeviceInfo::availableDevices(modeOf(type)))
      if (now.realm() == device.realm() && now.deviceName() == name) return true;
    return false;
  }
  const kvr::os::PulseReading pulse = kvr::os::readPulse();
  for (const kvr::os::PulseDevice& d : type == InputDevice ? pulse.sources : pulse.sinks)
    if (d.name == name) return true;
  return false;
}
