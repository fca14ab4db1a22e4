// The program's start-up pieces that need a test of their own: the OpenGL check and its message.
#pragma once

#include <QString>

// Whether a context of the default surface format can be created and made current; `missing` names what
// is not there.
bool HasUsableOpenGL(QString* missing);
// Shows the message (also on standard error) and returns the program's exit code 1.
int ReportMissingOpenGL(const QString& missing);
