#pragma once

#include <string_view>

class DiagStream;

// The one way to fail: logs "FATAL: " + what as a whole message and throws code.
[[noreturn]] void Fatal(DiagStream& diag, int code, std::string_view what);
