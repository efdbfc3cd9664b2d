#pragma once

#include <string>
#include <string_view>

struct GridPoolEntry;

// Names and moments of the files that the write codes of pool entries produce (result grids and
// stack output). Names are built from an entry's file or output name; the output directory is
// added later by the writers.
namespace resultnames
{

// Moments of the current date at which files are due.
struct OutputMoments
{
    bool dayEnd = false;    // hour + hour shift (truncated) is 24
    bool monthEnd = false;  // a day end on the last day of the month (February: always the 28th)
    bool yearEnd = false;   // a day end on 31 December
    bool runEnd = false;    // the date key of the current date reached the end key
};

// hourShift in hours; month outside 1..12 gives no month end.
OutputMoments MomentsAt(long hour, long day, long month, long hourShift, bool runEnd);

// Whether the current grid (or stack) of a write code's ones digit is written at these moments,
// and under a date-stamped name: 1 and 8 every call, 2 every call stamped, 3 at the end of the run,
// 4 at day ends, 5 at day ends stamped, 6 at month ends and 7 at year ends, stamped; any other
// digit never.
struct CurrentOutput
{
    bool due = false;
    bool stamped = false;
};
CurrentOutput CurrentOutputAt(int onesDigit, const OutputMoments& moments);

// The directory part of name up to and including its last "/"; empty when it has none.
std::string DirectoryPart(std::string_view name);

// The part of name after its last "/", up to its first "." (the whole part when it has none), cut
// after maxLength characters when maxLength is not negative.
std::string BaseName(std::string_view name, int maxLength = -1);

// The file name of vegetation layer `layer` derived from the name given for layer 0: "_Layer_" and
// the layer number before the last "." of the name's last path component, or appended when that
// component has none: "out/etp.grd" gives "out/etp_Layer_2.grd", "out.d/etp" "out.d/etp_Layer_2".
std::string LayerFileName(std::string_view name, int layer);
// text before the last "." of the name's last path component, or appended when that component has
// none: "out/sb2.stat" with "_immo" gives "out/sb2_immo.stat".
std::string InsertBeforeExtension(std::string_view name, std::string_view text);
// Directory part + base + suffix: "out/run1/x.grd" with ".sum" gives "out/run1/x.sum".
std::string AggregateName(std::string_view name, std::string_view suffix);

// Directory part + base + "_YYYYMMDD.HHH", and "_NNN" when the entry's last stamp is this date
// already (the entry's repeat counter grows; otherwise it restarts at 0). The date becomes the
// entry's last stamp. maxBaseLength as for BaseName.
// An intermediate call (one of a step that is not its last) always takes the next "_NNN", and the
// step's last call the name without a counter, unless an earlier call of the date took it: the
// file named by the date alone holds the grid as the step ends.
std::string StampedName(std::string_view name, int maxBaseLength, long year, long month, long day,
                        long hour, GridPoolEntry& entry, bool intermediate = false);

}  // namespace resultnames
