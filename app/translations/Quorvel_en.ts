<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>About</name>
    <message>
        <source>About</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Brenik Quorvel</source>
        <translation>Brenik Quorvel</translation>
    </message>
    <message>
        <source>Copyright © Brenik. All rights reserved.</source>
        <translation>Copyright © Brenik. All rights reserved.</translation>
    </message>
</context>
<context>
    <name>DragTreeWidget</name>
    <message>
        <source>The task name must not be empty.</source>
        <translation>The task name must not be empty.</translation>
    </message>
    <message>
        <source>The task name "%1" is not a valid file name.</source>
        <translation>The task name "%1" is not a valid file name.</translation>
    </message>
    <message>
        <source>The task name must not contain "/" or "\".</source>
        <translation>The task name must not contain "/" or "\".</translation>
    </message>
    <message>
        <source>The task name must not contain control characters.</source>
        <translation>The task name must not contain control characters.</translation>
    </message>
    <message>
        <source>Another task is already named "%1".</source>
        <translation>Another task is already named "%1".</translation>
    </message>
    <message>
        <source>The number of files in one task is limited to 16.</source>
        <translation>The number of files in one task is limited to 16.</translation>
    </message>
</context>
<context>
    <name>Prompt</name>
    <message>
        <source>Prompt</source>
        <translation>Prompt</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>No</source>
        <translation>No</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Auto Import</source>
        <translation>Auto Import</translation>
    </message>
    <message>
        <source>Auto import files from the same shot?</source>
        <translation>Auto import files from the same shot?</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Are you sure to delete the file?</source>
        <translation>Are you sure to delete the file?</translation>
    </message>
    <message>
        <source>Are you sure to delete the task?</source>
        <translation>Are you sure to delete the task?</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>Are you sure to empty the list?</source>
        <translation>Are you sure to empty the list?</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Output directory invalid</source>
        <translation>Output directory invalid</translation>
    </message>
    <message>
        <source>DNG Converter is not detected.
Please download and install. </source>
        <translation>DNG Converter is not detected.
Please download and install. </translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Failed</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>ok</source>
        <translation>ok</translation>
    </message>
</context>
<context>
    <name>PromptWindow</name>
    <message>
        <source>PromptWindow</source>
        <translation>PromptWindow</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>No</source>
        <translation>No</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>Completed</source>
        <translation>Completed</translation>
    </message>
    <message>
        <source>Open Folder</source>
        <translation>Open Folder</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>name</source>
        <translation>name</translation>
    </message>
    <message>
        <source>resolution</source>
        <translation>resolution</translation>
    </message>
</context>
<context>
    <name>Quorvel</name>
    <message>
        <source>Stop</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Render</source>
        <translation>Render</translation>
    </message>
    <message>
        <source>Stopping</source>
        <translation>Stopping</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>Select</translation>
    </message>
    <message>
        <source>Input file's resolution is different from the task.</source>
        <translation>Input file's resolution is different from the task.</translation>
    </message>
    <message>
        <source>The number of files in one task is limited to 16.</source>
        <translation>The number of files in one task is limited to 16.</translation>
    </message>
</context>
<context>
    <name>QuorvelClass</name>
    <message>
        <source>Quorvel</source>
        <translation>Quorvel</translation>
    </message>
    <message>
        <source>语言</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>重命名</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>清空</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>导出路径</source>
        <translation>Output</translation>
    </message>
    <message>
        <source>渲染</source>
        <translation>Render</translation>
    </message>
    <message>
        <source>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;
&lt;html&gt;&lt;head&gt;&lt;meta name="qrichtext" content="1" /&gt;&lt;style type="text/css"&gt;
p, li { white-space: pre-wrap; }
&lt;/style&gt;&lt;/head&gt;&lt;body style=" font-family:'SimSun'; font-size:9pt; font-weight:400; font-style:normal;"&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p align="center" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:15px; color:#f0e7e7;"&gt;Notice&lt;/span&gt;&lt;/p&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:13px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;&amp;nbsp;-&amp;nbsp;The&amp;nbsp;file&amp;nbsp;number&amp;nbsp;is&amp;nbsp;limited&amp;nbsp;to&amp;nbsp;16&lt;/span&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;&amp;nbsp;&amp;nbsp;&amp;nbsp;in&amp;nbsp;each&amp;nbsp;task.&lt;/span&gt;&lt;/p&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:13px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;&amp;nbsp;-&amp;nbsp;The&amp;nbsp;images&amp;nbsp;resolution&amp;nbsp;must&amp;nbsp;be&amp;nbsp;the&lt;/span&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;&amp;nbsp;&amp;nbsp;&amp;nbsp;same&amp;nbsp;in&amp;nbsp;each&amp;nbsp;task.&lt;/span&gt;&lt;/p&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:13px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;&amp;nbsp;-&amp;nbsp;The&amp;nbsp;first&amp;nbsp;image&amp;nbsp;in&amp;nbsp;a&amp;nbsp;task&amp;nbsp;is&amp;nbsp;used&lt;/span&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;&amp;nbsp;&amp;nbsp;&amp;nbsp;as&amp;nbsp;reference&amp;nbsp;frame,&amp;nbsp;you&amp;nbsp;can&amp;nbsp;drag&lt;/span&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;&amp;nbsp;&amp;nbsp;&amp;nbsp;to&amp;nbsp;change&amp;nbsp;the&amp;nbsp;order.&lt;/span&gt;&lt;/p&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:13px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt; - Download: &lt;/span&gt;&lt;a href="https://download.dngconverter.example/pub/adobe/dng/win/DNGConverter_10_4.exe"&gt;&lt;span style=" font-size:13px; text-decoration: underline; color:#7dc6ff;"&gt;Adobe DNG Converter&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:13px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt; - &lt;/span&gt;&lt;a href="https://helpx.rawsupport.example/camera-raw/kb/camera-raw-plug-supported-cameras.html"&gt;&lt;span style=" font-size:13px; text-decoration: underline; color:#7dc6ff;"&gt;Raw format support list&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:13px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt; - &lt;/span&gt;&lt;a href="https://www.brenik.example/en/faq/?brenikId=7"&gt;&lt;span style=" font-size:13px; text-decoration: underline; color:#7dc6ff;"&gt;FAQ&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;
&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;
&lt;html&gt;&lt;head&gt;&lt;meta name="qrichtext" content="1" /&gt;&lt;style type="text/css"&gt;
p, li { white-space: pre-wrap; }
&lt;/style&gt;&lt;/head&gt;&lt;body style=" font-family:'SimSun'; font-size:9pt; font-weight:400; font-style:normal;"&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p align="center" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:15px; color:#f0e7e7;"&gt;Notice&lt;/span&gt;&lt;/p&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:13px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;&amp;nbsp;-&amp;nbsp;The&amp;nbsp;file&amp;nbsp;number&amp;nbsp;is&amp;nbsp;limited&amp;nbsp;to&amp;nbsp;16&lt;/span&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;&amp;nbsp;&amp;nbsp;&amp;nbsp;in&amp;nbsp;each&amp;nbsp;task.&lt;/span&gt;&lt;/p&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:13px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;&amp;nbsp;-&amp;nbsp;The&amp;nbsp;images&amp;nbsp;resolution&amp;nbsp;must&amp;nbsp;be&amp;nbsp;the&lt;/span&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;&amp;nbsp;&amp;nbsp;&amp;nbsp;same&amp;nbsp;in&amp;nbsp;each&amp;nbsp;task.&lt;/span&gt;&lt;/p&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:13px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;&amp;nbsp;-&amp;nbsp;The&amp;nbsp;first&amp;nbsp;image&amp;nbsp;in&amp;nbsp;a&amp;nbsp;task&amp;nbsp;is&amp;nbsp;used&lt;/span&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;&amp;nbsp;&amp;nbsp;&amp;nbsp;as&amp;nbsp;reference&amp;nbsp;frame,&amp;nbsp;you&amp;nbsp;can&amp;nbsp;drag&lt;/span&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;&amp;nbsp;&amp;nbsp;&amp;nbsp;to&amp;nbsp;change&amp;nbsp;the&amp;nbsp;order.&lt;/span&gt;&lt;/p&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:13px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt; - Download: &lt;/span&gt;&lt;a href="https://download.dngconverter.example/pub/adobe/dng/win/DNGConverter_10_4.exe"&gt;&lt;span style=" font-size:13px; text-decoration: underline; color:#7dc6ff;"&gt;Adobe DNG Converter&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:13px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt; - &lt;/span&gt;&lt;a href="https://helpx.rawsupport.example/camera-raw/kb/camera-raw-plug-supported-cameras.html"&gt;&lt;span style=" font-size:13px; text-decoration: underline; color:#7dc6ff;"&gt;Raw format support list&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:13px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt; - &lt;/span&gt;&lt;a href="https://www.brenik.example/en/faq/?brenikId=7"&gt;&lt;span style=" font-size:13px; text-decoration: underline; color:#7dc6ff;"&gt;FAQ&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;
&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;
&lt;html&gt;&lt;head&gt;&lt;meta name="qrichtext" content="1" /&gt;&lt;style type="text/css"&gt;
p, li { white-space: pre-wrap; }
&lt;/style&gt;&lt;/head&gt;&lt;body style=" font-family:'SimSun'; font-size:9pt; font-weight:400; font-style:normal;"&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt; &lt;/p&gt;
&lt;p align="center" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:15px; color:#f0e7e7;"&gt;注意事项&lt;/span&gt;&lt;/p&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:13px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;- 单个任务的文件数不能超过16个；&lt;/span&gt;&lt;/p&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:13px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;- 单个任务下图片分辨率必须一致；&lt;/span&gt;&lt;/p&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:13px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;- 每个任务默认以第一张图为参照，&lt;/span&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;&amp;nbsp;&amp;nbsp;可通过拖动来调整图片顺序；&lt;/span&gt;&lt;/p&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:13px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;- 下载: &lt;/span&gt;&lt;a href="https://download.dngconverter.example/pub/adobe/dng/win/DNGConverter_10_4.exe"&gt;&lt;span style=" font-size:13px; text-decoration: underline; color:#7dc6ff;"&gt;Adobe DNG Converter&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:13px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;- &lt;/span&gt;&lt;a href="https://helpx.rawsupport.example/cn/camera-raw/kb/camera-raw-plug-supported-cameras.html"&gt;&lt;span style=" font-size:13px; text-decoration: underline; color:#7dc6ff;"&gt;Raw格式支持列表&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:13px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;- &lt;/span&gt;&lt;a href="https://www.brenik.example/cn/faq/?brenikId=7"&gt;&lt;span style=" font-size:13px; text-decoration: underline; color:#7dc6ff;"&gt;常见问题&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;
&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;
&lt;html&gt;&lt;head&gt;&lt;meta name="qrichtext" content="1" /&gt;&lt;style type="text/css"&gt;
p, li { white-space: pre-wrap; }
&lt;/style&gt;&lt;/head&gt;&lt;body style=" font-family:'SimSun'; font-size:9pt; font-weight:400; font-style:normal;"&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt; &lt;/p&gt;
&lt;p align="center" style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:15px; color:#f0e7e7;"&gt;注意事项&lt;/span&gt;&lt;/p&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:13px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;- 单个任务的文件数不能超过16个；&lt;/span&gt;&lt;/p&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:13px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;- 单个任务下图片分辨率必须一致；&lt;/span&gt;&lt;/p&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:13px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;- 每个任务默认以第一张图为参照，&lt;/span&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;&amp;nbsp;&amp;nbsp;可通过拖动来调整图片顺序；&lt;/span&gt;&lt;/p&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:13px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;- 下载: &lt;/span&gt;&lt;a href="https://download.dngconverter.example/pub/adobe/dng/win/DNGConverter_10_4.exe"&gt;&lt;span style=" font-size:13px; text-decoration: underline; color:#7dc6ff;"&gt;Adobe DNG Converter&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:13px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;- &lt;/span&gt;&lt;a href="https://helpx.rawsupport.example/cn/camera-raw/kb/camera-raw-plug-supported-cameras.html"&gt;&lt;span style=" font-size:13px; text-decoration: underline; color:#7dc6ff;"&gt;Raw格式支持列表&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;
&lt;p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:13px;"&gt;&lt;br /&gt;&lt;/p&gt;
&lt;p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;"&gt;&lt;span style=" font-size:13px; color:#f0e7e7;"&gt;- &lt;/span&gt;&lt;a href="https://www.brenik.example/cn/faq/?brenikId=7"&gt;&lt;span style=" font-size:13px; text-decoration: underline; color:#7dc6ff;"&gt;常见问题&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;
&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>总进度</source>
        <translation>Total</translation>
    </message>
    <message>
        <source>文件名</source>
        <translation>File name</translation>
    </message>
    <message>
        <source>中文</source>
        <translation>中文</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>反馈</source>
        <translation>Feedback</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
</context>
<context>
    <name>QuorvelHelper</name>
    <message>
        <source>Canceled</source>
        <translation>Canceled</translation>
    </message>
    <message>
        <source>no input file</source>
        <translation>no input file</translation>
    </message>
    <message>
        <source>no output directory</source>
        <translation>no output directory</translation>
    </message>
    <message>
        <source>loading dng failed</source>
        <translation>loading dng failed</translation>
    </message>
    <message>
        <source>Loading dng failed.</source>
        <translation>Loading dng failed.</translation>
    </message>
    <message>
        <source>Input file's resolution is different from the task.</source>
        <translation>Input file's resolution is different from the task.</translation>
    </message>
    <message>
        <source>merge dng failed</source>
        <translation>merge dng failed</translation>
    </message>
    <message>
        <source>write dng failed</source>
        <translation>write dng failed</translation>
    </message>
    <message>
        <source>: no render job</source>
        <translation>: no render job</translation>
    </message>
    <message>
        <source>: no input file</source>
        <translation>: no input file</translation>
    </message>
    <message>
        <source>: dng loading timeout</source>
        <translation>: dng loading timeout</translation>
    </message>
    <message>
        <source>: file number mismatch</source>
        <translation>: file number mismatch</translation>
    </message>
    <message>
        <source>: the frames are too large or empty</source>
        <translation>: the frames are too large or empty</translation>
    </message>
    <message>
        <source>: the raw data is not one plane of 16-bit samples</source>
        <translation>: the raw data is not one plane of 16-bit samples</translation>
    </message>
    <message>
        <source>: the frames' active areas differ in size</source>
        <translation>: the frames' active areas differ in size</translation>
    </message>
</context>
</TS>
