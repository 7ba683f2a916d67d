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
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Please exit the classroom and perform equipment testing!</source>
        <translation>请退出教室后再进行设备检测！</translation>
    </message>
    <message>
        <source>Please select a media file!</source>
        <translation>请选择音频文件！</translation>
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
    <name>KVRClassRoom</name>
    <message>
        <source>Your account has been logged in a different place! the classroom will be launched soon!</source>
        <translation>您的账号已在其他地方登录！即将退出教室！</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>AVideoView</name>
    <message>
        <source>online</source>
        <translation>在线</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>离线</translation>
    </message>
</context>
<context>
    <name>KVR1VN</name>
    <message>
        <source>online</source>
        <translation>在线</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>离线</translation>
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
    <name>KVRMacReviewAccess</name>
    <message>
        <source>System review access</source>
        <translation>系统权限</translation>
    </message>
    <message>
        <source>System authorization is required to use the software properly</source>
        <translation>需要系统授权才能正常使用本软件</translation>
    </message>
    <message>
        <source>Screen record</source>
        <translation>屏幕录制</translation>
    </message>
    <message>
        <source>You need &quot;Screen Record Access&quot; to better improve the software's class experience.</source>
        <translation>需要“屏幕录制权限”，以获得更好的上课体验。</translation>
    </message>
    <message>
        <source>Microphone</source>
        <translation>麦克风</translation>
    </message>
    <message>
        <source>Requires &quot;Microphone Access&quot; for course broadcasting.</source>
        <translation>上课直播需要“麦克风权限”。</translation>
    </message>
    <message>
        <source>Camera</source>
        <translation>摄像头</translation>
    </message>
    <message>
        <source>Requires &quot;Camera Access&quot; for course broadcasting.</source>
        <translation>上课直播需要“摄像头权限”。</translation>
    </message>
    <message>
        <source>How to allow</source>
        <translation>如何开启</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
</context>
<context>
    <name>MacAuthority</name>
    <message>
        <source>Add your user to the group &quot;%1&quot; (sudo usermod -aG %1 $USER), then log out and in again.</source>
        <translation>请将当前用户加入“%1”组（sudo usermod -aG %1 $USER），然后注销并重新登录。</translation>
    </message>
    <message>
        <source>Ask the administrator to let your user open %1, then restart the client.</source>
        <translation>请联系管理员为当前用户开放 %1 的访问权限，然后重新启动客户端。</translation>
    </message>
    <message>
        <source>The sound server refuses this program: start the client in your own desktop session (not with sudo or as another user).</source>
        <translation>声音服务拒绝了本程序的连接：请在您自己的桌面会话中启动客户端（不要使用 sudo 或以其他用户身份启动）。</translation>
    </message>
    <message>
        <source>The display server refuses screen capture: on the login screen choose an X11 session (for example &quot;GNOME on Xorg&quot;), then start the client again.</source>
        <translation>显示服务器拒绝截屏：请在登录界面选择 X11 会话（例如“GNOME on Xorg”），然后重新启动客户端。</translation>
    </message>
</context>
<context>
    <name>MediaDevice</name>
    <message>
        <source>System default</source>
        <translation>系统默认设备</translation>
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
<context>
    <name>KVRTestDevice</name>
    <message>
        <source>Device Test</source>
        <translation>设备检测</translation>
    </message>
    <message>
        <source>Test Speaker</source>
        <translation>扬声器检测</translation>
    </message>
    <message>
        <source>Micphone Test</source>
        <translation>麦克风检测</translation>
    </message>
    <message>
        <source>Camera Test</source>
        <translation>摄像头检测</translation>
    </message>
    <message>
        <source>Test Result</source>
        <translation>检测结果</translation>
    </message>
</context>
<context>
    <name>KVRTestDeviceSpeaker</name>
    <message>
        <source>Can't hear</source>
        <translation>听不到</translation>
    </message>
    <message>
        <source>Can hear</source>
        <translation>可以听到</translation>
    </message>
</context>
<context>
    <name>KVRTestDeviceMic</name>
    <message>
        <source>The microphone:</source>
        <translation>麦克风:</translation>
    </message>
    <message>
        <source>start record</source>
        <translation>开始录音</translation>
    </message>
    <message>
        <source>stop record</source>
        <translation>停止录音</translation>
    </message>
    <message>
        <source>Please click the “start recording” button, speak into the microphone, and check the volume bar to see if there is any fluctuation.</source>
        <translation>请点击“开始录音”按钮，对着麦克风说话，观察音量条是否有波动。</translation>
    </message>
    <message>
        <source>If you cannot see the fluctuation of the red volume bar during the test, please check the problem in the following ways:</source>
        <translation>如果测试时您看不到红色音量条波动，请按以下方式排查问题：</translation>
    </message>
    <message>
        <source>1. Confirm that the device is connected normally and the headphone jack is inserted correctly;</source>
        <translation>1、确认设备正常连接，耳机孔插入正确；</translation>
    </message>
    <message>
        <source>2. Confirm that the microphone is connected and turned on and the volume has been adjusted to the maximum;</source>
        <translation>2、确认麦克风连接并开启且音量已调整到最大；</translation>
    </message>
    <message>
        <source>3. Try to switch equipment or replace microphone socket;</source>
        <translation>3、尝试切换设备或更换麦克风插口；</translation>
    </message>
    <message>
        <source>No fluctuation in volume</source>
        <translation>音量无波动</translation>
    </message>
    <message>
        <source>The volume fluctuates</source>
        <translation>音量有波动</translation>
    </message>
</context>
<context>
    <name>KVRTestDeviceCamera</name>
    <message>
        <source>Camera:</source>
        <translation>摄像头:</translation>
    </message>
    <message>
        <source>The video appears the flower screen, does not display, may be the USB contact bad or the camera shooting effect is low!</source>
        <translation>视频出现花屏或不显示，可能是USB接触不良或摄像头拍摄效果差！</translation>
    </message>
    <message>
        <source>Can't see</source>
        <translation>看不到</translation>
    </message>
    <message>
        <source>Can see</source>
        <translation>可以看到</translation>
    </message>
</context>
</TS>
