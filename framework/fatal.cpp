/*
 * Logs the complete message before throwing, so the cause is recorded first.
 */
#include "framework/fatal.h"

#include <string>

#include "framework/diagstream.h"

void Fatal(DiagStream& diag, int code, std::string_view what)
{
    diag << (std::string("FATAL: ") + std::string(what)).c_str() << DiagStream::kEndEntry;
    throw code;
}
