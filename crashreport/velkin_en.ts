<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="en_US">
<context>
    <name>DetailDialog</name>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>MainWidget</name>
    <message>
        <source>Brenik Quorvel Feedback</source>
        <translation>Brenik Quorvel Feedback</translation>
    </message>
    <message>
        <source>Brenik Quorvel has encountered a problem in the last time</source>
        <translation>Brenik Quorvel has encountered a problem in the last time</translation>
    </message>
    <message>
        <source>You can send us a crash report in order to help us diagnose and fix the problem.</source>
        <translation>You can send us a crash report in order to help us diagnose and fix the problem.</translation>
    </message>
    <message>
        <source>Email:</source>
        <translation>Email:</translation>
    </message>
    <message>
        <source>Enter here your email (optional)</source>
        <translation>Enter here your email (optional)</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>Please describe what you did before it crashed</source>
        <translation>Please describe what you did before it crashed</translation>
    </message>
    <message>
        <source>Send Error Report</source>
        <translation>Send Error Report</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>We specifically send the following information:

</source>
        <translation>We specifically send the following information:

</translation>
    </message>
    <message>
        <source>Email: %1
</source>
        <translation>Email: %1
</translation>
    </message>
    <message>
        <source>Comments: %1
</source>
        <translation>Comments: %1
</translation>
    </message>
    <message>
        <source>What is sent is the log file of the last run, %1, together with the program version and the e-mail address and comment given above. This information will help us to identify the cause of the crash and to fix it.</source>
        <translation>What is sent is the log file of the last run, %1, together with the program version and the e-mail address and comment given above. This information will help us to identify the cause of the crash and to fix it.</translation>
    </message>
    <message>
        <source>Thank you. The report has been sent.</source>
        <translation>Thank you. The report has been sent.</translation>
    </message>
    <message>
        <source>The log file &quot;%1&quot; could not be read, so no report was sent.</source>
        <translation>The log file &quot;%1&quot; could not be read, so no report was sent.</translation>
    </message>
    <message>
        <source>The report could not be sent: %1</source>
        <translation>The report could not be sent: %1</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
</TS>
