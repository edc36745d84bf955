<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>About</name>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Brenik Quorvel</source>
        <translation>Brenik Quorvel</translation>
    </message>
    <message>
        <source>Copyright © Brenik. All rights reserved.</source>
        <translation>版权所有 © Brenik，保留所有权利。</translation>
    </message>
</context>
<context>
    <name>DragTreeWidget</name>
    <message>
        <source>The task name must not be empty.</source>
        <translation>任务名称不能为空。</translation>
    </message>
    <message>
        <source>The task name "%1" is not a valid file name.</source>
        <translation>任务名称“%1”不是有效的文件名。</translation>
    </message>
    <message>
        <source>The task name must not contain "/" or "\".</source>
        <translation>任务名称不能包含“/”或“\”。</translation>
    </message>
    <message>
        <source>The task name must not contain control characters.</source>
        <translation>任务名称不能包含控制字符。</translation>
    </message>
    <message>
        <source>Another task is already named "%1".</source>
        <translation>已有任务名为“%1”。</translation>
    </message>
    <message>
        <source>The number of files in one task is limited to 16.</source>
        <translation>单个任务的文件数不能超过16个。</translation>
    </message>
</context>
<context>
    <name>Prompt</name>
    <message>
        <source>Prompt</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>No</source>
        <translation>否</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>是</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Auto Import</source>
        <translation>自动导入</translation>
    </message>
    <message>
        <source>Auto import files from the same shot?</source>
        <translation>是否自动导入同一组连拍的文件？</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Are you sure to delete the file?</source>
        <translation>确定要删除该文件吗？</translation>
    </message>
    <message>
        <source>Are you sure to delete the task?</source>
        <translation>确定要删除该任务吗？</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>清空</translation>
    </message>
    <message>
        <source>Are you sure to empty the list?</source>
        <translation>确定要清空列表吗？</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Output directory invalid</source>
        <translation>导出路径无效</translation>
    </message>
    <message>
        <source>DNG Converter is not detected.
Please download and install. </source>
        <translation>未检测到 DNG Converter。
请下载并安装。</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>下载</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>返回</translation>
    </message>
    <message>
        <source>ok</source>
        <translation>好</translation>
    </message>
</context>
<context>
    <name>PromptWindow</name>
    <message>
        <source>PromptWindow</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>No</source>
        <translation>否</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>是</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>信息</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>返回</translation>
    </message>
    <message>
        <source>Completed</source>
        <translation>已完成</translation>
    </message>
    <message>
        <source>Open Folder</source>
        <translation>打开文件夹</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>resolution</source>
        <translation>分辨率</translation>
    </message>
</context>
<context>
    <name>Quorvel</name>
    <message>
        <source>Stop</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>Render</source>
        <translation>渲染</translation>
    </message>
    <message>
        <source>Stopping</source>
        <translation>正在停止</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>返回</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>选择</translation>
    </message>
    <message>
        <source>Input file's resolution is different from the task.</source>
        <translation>输入文件的分辨率与任务不一致。</translation>
    </message>
    <message>
        <source>The number of files in one task is limited to 16.</source>
        <translation>单个任务的文件数不能超过16个。</translation>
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
        <translation>语言</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>帮助</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>添加</translation>
    </message>
    <message>
        <source>重命名</source>
        <translation>重命名</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>清空</source>
        <translation>清空</translation>
    </message>
    <message>
        <source>导出路径</source>
        <translation>导出路径</translation>
    </message>
    <message>
        <source>渲染</source>
        <translation>渲染</translation>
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
        <translation>总进度</translation>
    </message>
    <message>
        <source>文件名</source>
        <translation>文件名</translation>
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
        <translation>反馈</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>关于</translation>
    </message>
</context>
<context>
    <name>QuorvelHelper</name>
    <message>
        <source>Canceled</source>
        <translation>已取消</translation>
    </message>
    <message>
        <source>no input file</source>
        <translation>没有输入文件</translation>
    </message>
    <message>
        <source>no output directory</source>
        <translation>没有导出路径</translation>
    </message>
    <message>
        <source>loading dng failed</source>
        <translation>加载 DNG 失败</translation>
    </message>
    <message>
        <source>Loading dng failed.</source>
        <translation>加载 DNG 失败。</translation>
    </message>
    <message>
        <source>Input file's resolution is different from the task.</source>
        <translation>输入文件的分辨率与任务不一致。</translation>
    </message>
    <message>
        <source>merge dng failed</source>
        <translation>合成 DNG 失败</translation>
    </message>
    <message>
        <source>write dng failed</source>
        <translation>写入 DNG 失败</translation>
    </message>
    <message>
        <source>: no render job</source>
        <translation>：没有渲染任务</translation>
    </message>
    <message>
        <source>: no input file</source>
        <translation>：没有输入文件</translation>
    </message>
    <message>
        <source>: dng loading timeout</source>
        <translation>：加载 DNG 超时</translation>
    </message>
    <message>
        <source>: file number mismatch</source>
        <translation>：文件数量不一致</translation>
    </message>
    <message>
        <source>: the frames are too large or empty</source>
        <translation>：图像过大或为空</translation>
    </message>
    <message>
        <source>: the raw data is not one plane of 16-bit samples</source>
        <translation>：原始数据不是单平面的 16 位数据</translation>
    </message>
    <message>
        <source>: the frames' active areas differ in size</source>
        <translation>：各帧的有效区域大小不一致</translation>
    </message>
</context>
</TS>
