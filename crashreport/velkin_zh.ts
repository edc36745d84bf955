<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en_US">
<context>
    <name>DetailDialog</name>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
</context>
<context>
    <name>MainWidget</name>
    <message>
        <source>Brenik Quorvel Feedback</source>
        <translation>Brenik Quorvel 反馈</translation>
    </message>
    <message>
        <source>Brenik Quorvel has encountered a problem in the last time</source>
        <translation>Brenik Quorvel 上次运行时遇到了问题</translation>
    </message>
    <message>
        <source>You can send us a crash report in order to help us diagnose and fix the problem.</source>
        <translation>您可以向我们发送崩溃报告，帮助我们诊断并修复该问题。</translation>
    </message>
    <message>
        <source>Email:</source>
        <translation>邮箱：</translation>
    </message>
    <message>
        <source>Enter here your email (optional)</source>
        <translation>在此输入您的邮箱（可选）</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>详细信息</translation>
    </message>
    <message>
        <source>Please describe what you did before it crashed</source>
        <translation>请描述程序崩溃前您进行了哪些操作</translation>
    </message>
    <message>
        <source>Send Error Report</source>
        <translation>发送错误报告</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>We specifically send the following information:

</source>
        <translation>我们具体发送以下信息：

</translation>
    </message>
    <message>
        <source>Email: %1
</source>
        <translation>邮箱：%1
</translation>
    </message>
    <message>
        <source>Comments: %1
</source>
        <translation>备注：%1
</translation>
    </message>
    <message>
        <source>What is sent is the log file of the last run, %1, together with the program version and the e-mail address and comment given above. This information will help us to identify the cause of the crash and to fix it.</source>
        <translation>实际发送的是上次运行的日志文件 %1，以及程序版本和您在上方填写的邮箱与备注。这些信息将帮助我们找出崩溃的原因并加以修复。</translation>
    </message>
    <message>
        <source>Thank you. The report has been sent.</source>
        <translation>谢谢！报告已发送。</translation>
    </message>
    <message>
        <source>The log file &quot;%1&quot; could not be read, so no report was sent.</source>
        <translation>无法读取日志文件“%1”，因此未发送报告。</translation>
    </message>
    <message>
        <source>The report could not be sent: %1</source>
        <translation>报告发送失败：%1</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
</TS>
