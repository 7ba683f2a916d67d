<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>KVRWebView</name>
    <message>
        <source>GoTo</source>
        <translation>前往</translation>
    </message>
    <message>
        <source>Hi! welcome </source>
        <translation>你好！欢迎 </translation>
    </message>
    <message>
        <source>No microphone and  was speaker detected, please check whether the device is properly plugged in,  and then click the pinion in the upper right corner to test the device!</source>
        <translation>未检测到麦克风和扬声器，请检查设备是否正确连接，然后点击右上角的齿轮检测设备！</translation>
    </message>
    <message>
        <source>No microphone was detected, please check whether the device is properly plugged in,  and then click the pinion in the upper right corner to test the device!</source>
        <translation>未检测到麦克风，请检查设备是否正确连接，然后点击右上角的齿轮检测设备！</translation>
    </message>
    <message>
        <source>No speaker was detected, please check whether the device is properly plugged in,  and then click the pinion in the upper right corner to test the device!</source>
        <translation>未检测到扬声器，请检查设备是否正确连接，然后点击右上角的齿轮检测设备！</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>The system has detected that you still have courses in progress
 we suggest that you finish the current course first!</source>
        <translation>系统检测到您还有正在进行的课程
建议您先结束当前课程！</translation>
    </message>
    <message>
        <source>assistant</source>
        <translation>教务</translation>
    </message>
    <message>
        <source>student</source>
        <translation>学生</translation>
    </message>
    <message>
        <source>teacher</source>
        <translation>老师</translation>
    </message>
</context>
<context>
    <name>KVRWindow</name>
    <message>
        <source>Are you sure you want to exit the client?</source>
        <translation>确定要退出客户端吗？</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>GoTo</source>
        <translation>前往</translation>
    </message>
    <message>
        <source>QuitApp</source>
        <translation>退出程序</translation>
    </message>
    <message>
        <source>The system has detected that you still have courses in progress
 wse suggest that you finish the current course first!</source>
        <translation>系统检测到您还有正在进行的课程
建议您先结束当前课程！</translation>
    </message>
</context>
<context>
    <name>BCMsgBox</name>
    <message>
        <source>prompt</source>
        <translation>提示</translation>
    </message>
</context>
<context>
    <name>BCMacReviewAccessStatus</name>
    <message>
        <source>Allowed</source>
        <translation>已允许</translation>
    </message>
    <message>
        <source>Rejected</source>
        <translation>已拒绝</translation>
    </message>
</context>
<context>
    <name>KVRMessageBox</name>
    <message>
        <source>kelvorin app startup failure!</source>
        <translation>kelvorin 启动失败！</translation>
    </message>
</context>
</TS>
