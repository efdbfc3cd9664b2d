#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "meteo/stationfile.h"

class DiagStream;
class FileCloser;

// The checked reading that the meteorological input files share: lines of any length, tokens
// that must be whole numbers, and the dates of records.
namespace meteoinput
{

// Reads the next line, whatever its length and bytes, without its line end. False at the end of
// the file; a read error is fatal (code 49).
bool ReadLine(std::FILE* file, std::string& line, DiagStream& diagnostics, const std::string& path);

// The next blank-separated token of line from position on; false at the end of the line.
bool NextToken(const std::string& line, std::size_t& position, std::string_view& token);

// A whole token that converts completely. Tokens are views into zero-terminated lines and end at
// a blank or at the terminator, so the conversions stop at the token's end.
bool ParseWhole(std::string_view token, long& value);
// "NA" and "nan" are not numbers.
bool ParseNumber(std::string_view token, double& value);

std::string Quoted(std::string_view token);
std::string DateText(const MeteoDate& date);

// The shared check of framework/calendar.h, for a date of the meteorological input.
bool ImpossibleDate(const MeteoDate& date);
std::string ImpossibleDateReason(const MeteoDate& date);

// Closes a file that was read successfully; a failing close is fatal (code 50).
void CloseChecked(FileCloser& file, DiagStream& diagnostics, const std::string& path);

}  // namespace meteoinput
