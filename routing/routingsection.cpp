#include "routing/routingsection.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/errorcodes.h"
#include "framework/modelobject.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"
#include "framework/zonalstatistic.h"
#include "routing/descriptiontext.h"
#include "routing/linereader.h"
#include "routing/routingelement.h"

namespace
{

// The four numbers of the table line: qmin, qmax, N (numbers) and S (a whole number).
bool ParseTableLine(const std::string& line, RoutingSection& s)
{
    const char* p = line.c_str();
    char* end = nullptr;
    double* targets[] = {&s.qmin, &s.qmax, &s.tableIntervals};
    for (double* target : targets)
    {
        *target = std::strtod(p, &end);
        if (end == p)
        {
            return false;
        }
        p = end;
    }
    errno = 0;
    const long subintervals = std::strtol(p, &end, 10);
    if (end == p || errno != 0 || subintervals < INT_MIN || subintervals > INT_MAX || *end == '.')
    {
        return false;
    }
    s.subintervals = static_cast<int>(subintervals);
    return true;
}

}  // namespace

RoutingSection ReadRoutingSection(modelobject& reader, std::FILE* file, DiagStream* diagnostics,
                                  const std::string& section)
{
    const std::string where = "[" + section + "]";
    const auto fail = [&](int code, const std::string& what)
    { RoutingFault(diagnostics, code, what); };
    RoutingSection s;

    std::string line;
    if (!ReadRestOfLine(file, line) || !ParseTableLine(line, s))
    {
        fail(kControlFileError,
             "values for min/max specific discharge and/or discharge and time interval splitting  "
             " \nnot found in control file (" +
                 where + ", line " + QuotedText(line) + ")");
    }
    const std::string place = SectionPlace(section);
    const auto check = [&](const char* key, double value, const ValueRange& range)
    {
        if (!range.Holds(value))
        {
            fail(kControlFileError, RangeMessage(place, key, value, range));
        }
    };
    check("qmin", s.qmin, ValueRange{0.0, ValueRange::kNone, "l/(s km²)", true});
    check("qmax", s.qmax, ValueRange{s.qmin, ValueRange::kNone, "l/(s km²)", true});
    // Every channel allocates fourteen columns of N + 2 rows: the count is bounded before any of
    // them is taken. 10000 intervals cut qmax/qmin = 1e6 into steps of 0.14 %.
    constexpr double kMaxTableIntervals = 10000.0;
    check("w-q table intervals N", s.tableIntervals, ValueRange{1.0, kMaxTableIntervals});
    // Rows of the tables run to N + 1; a fractional N would leave the top row off qmax.
    if (!(s.tableIntervals >= 1.0 && s.tableIntervals <= INT_MAX - 2 &&
          s.tableIntervals == std::floor(s.tableIntervals)))
    {
        fail(kControlFileError,
             "error in control file, " + where + ": the number of table intervals N = " +
                 NumberText(s.tableIntervals) + " is not a whole number of at least 1");
    }
    // Each sub-interval passes every channel once per step: beyond one per second of a day the
    // routing would run for ever without following the water any closer.
    check("sub-intervals S", s.subintervals, ValueRange{1.0, 86400.0});

    reader.ReadTwoValues(file, "%s%d", &s.qstatFile, &s.qstatCode, "name of the Qstatfiles for ",
                         nullptr);
    if (!IsStatisticCode(s.qstatCode))
    {
        if (diagnostics != nullptr)
        {
            RefuseValue(*diagnostics, place, "code of the routed discharge statistic", s.qstatCode,
                        kStatisticCodes);
        }
        throw kControlFileError;
    }
    reader.ReadValue(file, "%s", &s.observedFile, "name of spec.discharge files for ", nullptr);
    int pairs = 0;
    reader.ReadValue(file, "%d", &pairs, "number column descriptors for", nullptr);
    // The pairs are appended as they are read: a count beyond them ends at the first missing one.
    check("number of column descriptors", pairs, kNonNegativeRange);
    // The pairs are read as numbers, so that several may stand on one line; the rest of the last
    // pair's line is a comment.
    for (int k = 1; k <= pairs; ++k)
    {
        ColumnPair pair;
        const std::string descriptor = " of column descriptor " + std::to_string(k) + " for ";
        if (!reader.ScanValue(file, "%d", &pair.code, ("the subbasin code" + descriptor).c_str()))
        {
            fail(kControlFileError,
                 "error reading a subbasin index for column indexing in routing model (" + where +
                     ", column descriptor " + std::to_string(k) + ")");
        }
        if (!reader.ScanValue(file, "%d", &pair.column, ("the column" + descriptor).c_str()))
        {
            fail(kControlFileError,
                 "error reading a column number for column indexing in routing model (" + where +
                     ", column descriptor " + std::to_string(k) + ")");
        }
        // Column 0: the subbasin has no observed discharge.
        check(("column of subbasin " + std::to_string(pair.code)).c_str(), pair.column,
              kNonNegativeRange);
        s.columnPairs.push_back(pair);
    }
    if (pairs > 0)
    {
        ReadRestOfLine(file, line);
    }
    reader.ReadValue(file, "%d", &s.fitOffset,
                     "Zeitoffset fuer Beginn der R-square-Berechnung fuer ", nullptr);
    s.descriptions = ReadDescriptionBlock(file, section, fail);
    return s;
}
