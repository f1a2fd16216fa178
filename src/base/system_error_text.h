#pragma once

#include <QString>

// The system's own description of an error number ("Permission denied"), the text every box
// about a failed file operation shows after its lead-in.
QString system_error_text(int error_number);
