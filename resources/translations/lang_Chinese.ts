<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>KVRMessageBox</name>
    <message>
        <source>kelvorin app startup failure!</source>
        <translation>kelvorin 启动失败！</translation>
    </message>
</context>
</TS>
