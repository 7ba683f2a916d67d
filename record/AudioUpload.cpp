/*
 * Feeds the upload queue and removes old recordings. Construction deletes what the database lists
 * as due; after that, tokens uploaded by hand go to the front of the queue and those the database
 * lists as pending go to the back, where the upload loop takes them.
 */
#include "AudioUpload.h"

#include "AudioDataDispatcher.h"
#include "AudioUploadState.h"
#include "KVRConfig.h"
#include "KVRRecordSQLite.h"
#include "KVRUserInfo.h"
#include "TSpdlog.h"
#include "Tools.h"

AudioUpload::AudioUpload(QObject *parent) : QObject(parent)
{
    mp3Delete();
}

void AudioUpload::handUpload(QString token, bool callH5)
{
    AudioUploadState::instance().queueFront(token, callH5);
}

void AudioUpload::autoUpload()
{
    KVRRecordSQLite *db = KVRRecordSQLite::getInstance();
    if (!db)
        return;
    const QString userID = KVRUserInfo::getInstance()->userId();
    for (const QString &token : db->getNeedUploadMp3(userID))
        AudioUploadState::instance().queueBack(token, false);
}

void AudioUpload::mp3Delete()
{
    KVRRecordSQLite *db = KVRRecordSQLite::getInstance();
    if (!db)
        return;
    const QString userID = KVRConfig::getInstance()->getUserID();
    // Names that would not make a plain file name are never turned into a path to delete.
    if (!AudioDataDispatcher::isSafeName(userID))
        return;
    for (const QString &token : db->getNeedDel(userID)) {
        if (!AudioDataDispatcher::isSafeName(token)) {
            TSpdlog::getInstance()->avWarn(QStringLiteral("音频录制: 跳过不合法的待删除token"));
            continue;
        }
        KVRRecordSQLite::SendMsg msg;
        msg.Del = 1;
        // The row is marked before the file goes, whatever the outcome of the deletion.
        db->update(token, userID, msg);
        Tools::getInstance()->deleteFile(AudioDataDispatcher::recordFilePath(token, userID));
    }
}
