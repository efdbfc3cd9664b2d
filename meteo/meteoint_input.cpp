// The interpolation object's input records: the station files, the regression file and the grid
// list, read one record per step, their dates checked, rewound for SpinUp.
#include <mpi.h>

#include <limits>
#include <memory>
#include <string>

#include "framework/ctrlc.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/valuerange.h"
#include "meteo/inputchecks.h"
#include "meteo/meteoint.h"

using interpolationsetup::ReadsStationFiles;

// Puts the file of this slot on the first record for the model start and compares its last date
// with the model end. Data that end early only give a warning, so the run starts all the same; it
// stops later, when NextStationRecord sets endFlag_.
void meteointerpol::SeekStartDate(int slot)
{
    StationFile& file = *stationFiles_[slot];
    file.SeekStartDate(MeteoDate{startYear, startMonth, startDay, startHour});
    // Data that end before the model time would end the run there, after years of computing.
    const MeteoDate end{endYear, endMonth, endDay, endHour};
    MeteoDate last;
    // The comparison is strict: data that end exactly with the model time give no warning. Where
    // LastDate finds no last date, the check is left out.
    if (file.LastDate(last) && last.Key() < end.Key())
    {
        *diagnostics << "WARNING: the data of " << variableName_ << " in " << file.Path()
                     << " end at " << inputchecks::DateText(last)
                     << ", before the end of the model time " << inputchecks::DateText(end)
                     << ": the run will end with the data's last date" << DiagStream::kEndEntry;
    }
}

void meteointerpol::FillStationBuffer(int slot)
{
    stationFiles_[slot]->FillBlock();
}

// Only ever raises endFlag_, so one ended file among several is enough to end the input.
// RewindInput clears the flag again.
void meteointerpol::NextStationRecord(int slot)
{
    if (!stationFiles_[slot]->NextRecord(endKey))
    {
        endFlag_ = 1;
    }
}

// Moves each input of the chosen method on by one record and sets date_ to the new record's date.
// The order matters: the station files come first because the regression file's date is checked
// against theirs, and the spacing check comes last because it needs the final date_.
void meteointerpol::AdvanceInput()
{
    const int method = section_.method;
    // Kept before any reading, since the readers below overwrite date_ and the spacing check needs
    // both dates.
    const MeteoDate before = date_;
    if (ReadsStationFiles(method))
    {
        for (int slot = 0; slot < section_.stationFileCount; ++slot)
        {
            // A file is moved on even if an earlier slot has just ended, so that the files stay in
            // step with each other.
            NextStationRecord(slot);
            if (slot == 0)
            {
                // The first file gives the date of the step; the other files are measured against
                // it.
                date_ = stationFiles_[0]->Date();
            }
        }
        // With a single station file the loop has nothing to compare and differ stays false.
        bool differ = false;
        for (int slot = 1; slot < section_.stationFileCount; ++slot)
        {
            differ = differ || !(stationFiles_[slot]->Date() == date_);
        }
        if (differ)
        {
            std::string message = "error reading date from stationfiles:";
            // Every file is listed with its date, not just the first that deviates, because slot 0
            // itself may be the one that is off.
            for (int slot = 0; slot < section_.stationFileCount; ++slot)
            {
                const MeteoDate& d = stationFiles_[slot]->Date();
                message += "\nfile " + stationFiles_[slot]->Path() +
                           ": YYYY=" + std::to_string(d.year) + ", MM=" + std::to_string(d.month) +
                           ", DD=" + std::to_string(d.day) + ", HH=" + std::to_string(d.hour);
            }
            Fail(kStationFilesDiffer, message + "\n");
        }
    }
    // Method 2 takes date_ from the regression file inside this call, while method 3 leaves date_
    // as the station files set it.
    if (method == 2 || method == 3)
    {
        NextRegressionRecord(1);
    }
    // Method 3 combines stations and regression, so both must stand on the same date. At the end
    // of the station data there is no new step to compare, hence the test of endFlag_.
    if (method == 3 && endFlag_ == 0 && !(regressionFile_->Date() == date_))
    {
        const std::string line(77, '-');
        const auto text = [](const MeteoDate& d)
        {
            return std::to_string(d.day) + "." + std::to_string(d.month) + "." +
                   std::to_string(d.year) + " " + std::to_string(d.hour) + " h";
        };
        Fail(kInputDateMismatch, line + "\nerror in date column of " + variableName_ +
                                     " for IDW*Regress \n\nDate from station/regress file " +
                                     stationFiles_[0]->Path() + ":\n" + text(date_) +
                                     "\n\nbut date from regres file " + regressionFile_->Path() +
                                     ":\n" + text(regressionFile_->Date()) + "\n\n" + line + "\n");
    }
    if (method == 9)
    {
        NextGridListRecord();
        date_ = gridList_->Date();
    }
    // Filled by Follows when the new record does not come one step after the previous one, and
    // used only for the message. Once the data have ended there is no new record whose distance
    // could be checked.
    MeteoDate missing;
    if (endFlag_ == 0 && !recordSpacing_.Follows(before, date_, missing))
    {
        Fail(kInputDateMismatch,
             "no record of " + variableName_ + " for " + inputchecks::DateText(missing) + " in " +
                 InputPath() + ": the record after " + inputchecks::DateText(before) +
                 " is dated " + inputchecks::DateText(date_) + ", where the records lie " +
                 std::to_string(recordSpacing_.StepHours()) + " h apart");
    }
}

// Names the one file that stands for this input in messages. For method 3 this is the station
// file, so messages that also concern the regression file must add its path themselves, as
// CheckFirstInput does.
const std::string& meteointerpol::InputPath() const
{
    if (section_.method == 9)
    {
        return gridList_->Path();
    }
    if (section_.method == 2)
    {
        return regressionFile_->Path();
    }
    return stationFiles_[0]->Path();
}

// Reports a gap at its start and at its end, not at each step. Three silent steps in a row give
// one WARNING at the first, and an INFO naming 3 steps when a station reports again.
void meteointerpol::ReportSilentStations()
{
    bool reports = false;
    // One valid station in any of the files is enough, so the search stops at the first file that
    // has one.
    for (int slot = 0; slot < section_.stationFileCount && !reports; ++slot)
    {
        const StationFile& file = *stationFiles_[slot];
        reports = inputchecks::AnyStationReports(file.Values(), file.StationCount(),
                                                 section_.nodata, nodata);
    }
    if (!reports)
    {
        // Said whatever the station warnings: a grid made without any station is no result.
        if (!stationsSilent_)
        {
            *diagnostics << "WARNING: no station of " << variableName_ << " in "
                         << stationFiles_[0]->Path() << " reports a valid value from "
                         << inputchecks::DateText(date_)
                         << " on; the interpolated grid rests on no station until one reports"
                         << DiagStream::kEndEntry;
            stationsSilent_ = true;
            silentFrom_ = date_;
            // The count restarts with each gap, while silentStepsInRun_ adds up all gaps for the
            // report at the end.
            silentSteps_ = 0;
        }
        // Counted after the reset above, so the first silent step of a gap already counts as 1.
        ++silentSteps_;
        ++silentStepsInRun_;
        return;
    }
    if (stationsSilent_)
    {
        *diagnostics << "INFO: stations of " << variableName_ << " report again at "
                     << inputchecks::DateText(date_) << ", after " << silentSteps_
                     << " steps without a valid value from " << inputchecks::DateText(silentFrom_)
                     << " on" << DiagStream::kEndEntry;
        stationsSilent_ = false;
    }
}

// Tells whether the current record can give the grid any value, judged by what the method draws
// on: profile, stations or either of them. It changes nothing and relies on profile_ and the
// station values being those of the current step.
bool meteointerpol::StepHasInput() const
{
    const int method = section_.method;
    // A listed grid without any value has a WARNING of its own and is read as nodata is.
    if (method == 9)
    {
        return true;
    }
    // Methods 2 and 10 take every cell from the profile, 3 and 11 the profile where no station
    // is in reach.
    const bool profile = profile_.a[1] >= -section_.nodata;
    // These two methods have no second source: without a valid profile the answer is no, whatever
    // the stations report.
    if (method == 2 || method == 10)
    {
        return profile;
    }
    // A missing profile does not settle the matter for methods 3 and 11; the stations are searched
    // next.
    if (profile && (method == 3 || method == 11))
    {
        return true;
    }
    for (int slot = 0; slot < section_.stationFileCount; ++slot)
    {
        const StationFile& file = *stationFiles_[slot];
        if (inputchecks::AnyStationReports(file.Values(), file.StationCount(), section_.nodata,
                                           nodata))
        {
            return true;
        }
    }
    return false;
}

// Stops the run if it would begin without any input. Once a step has had input, hadInput_ stays
// true and later gaps pass, because a grid of an earlier step then exists.
void meteointerpol::CheckFirstInput()
{
    if (hadInput_)
    {
        return;
    }
    if (StepHasInput())
    {
        hadInput_ = true;
        return;
    }
    // A gap later on keeps the grid of the step before; here there is none to keep. What the
    // files' first records look like (percent against N = 9, say) tells why.
    for (int slot = 0; ReadsStationFiles(section_.method) && slot < section_.stationFileCount;
         ++slot)
    {
        stationFiles_[slot]->ReportFirstBlock();
    }
    const std::string what =
        section_.method == 2
            ? "the regression file " + InputPath() + " holds no valid profile of " + variableName_ +
                  " at "
            : "no station of " + variableName_ + " in " + InputPath() +
                  " reports a valid value (every value lies beyond the nodata value " +
                  ValueText(section_.nodata) + " or is the grids' nodata value " +
                  ValueText(nodata) + ")" +
                  (section_.method == 3 ? ", nor does the regression file " +
                                              regressionFile_->Path() + " hold a valid profile,"
                                        : "") +
                  " at ";
    Fail(kMeteoInput, what + inputchecks::DateText(date_) +
                          ", the first step of the run, and no earlier step left a grid to keep: "
                          "every cell would hold the nodata value, and the sub-models would "
                          "compute with it as " +
                          variableName_ +
                          ". Start the model time at the first record with a value, or fill the "
                          "record");
}

// Sums up at the end of the run what was reported only once, or only at its start, while the steps
// were computed.
void meteointerpol::ReportStepsWithoutStations() const
{
    ReportCellsWithoutStations();
    if (silentStepsInRun_ > 0)
    {
        *diagnostics << "WARNING: " << silentStepsInRun_ << " step(s) of " << variableName_
                     << " had no station in " << stationFiles_[0]->Path()
                     << " with a valid value: their grids rest on no station"
                     << DiagStream::kEndEntry;
    }
    for (const std::unique_ptr<StationFile>& file : stationFiles_)
    {
        // A slot may hold no file, for instance with methods that read none.
        if (file)
        {
            file->ReportReading();
        }
    }
    // A single empty grid was already described in full by WarnEmptyListedGrid; the total is worth
    // a line only from the second on.
    if (emptyGrids_ > 1)
    {
        *diagnostics << "WARNING: " << emptyGrids_ << " grids listed in " << gridList_->Path()
                     << " for " << variableName_ << " held no value in the basin, the first "
                     << firstEmptyGrid_ << DiagStream::kEndEntry;
    }
}

// To be called on the input that has ended, with the one that still has records as the argument;
// swapped, the message would blame the wrong file.
void meteointerpol::FailEndedBefore(const meteointerpol& going)
{
    Fail(kInputDateMismatch, "the input of " + variableName_ + " in " + InputPath() + " ends at " +
                                 inputchecks::DateText(date_) + ", while that of " +
                                 going.variableName_ + " in " + going.InputPath() + " goes on to " +
                                 inputchecks::DateText(going.date_) +
                                 ": every meteorological input must hold the same dates");
}

// Sets all open inputs back to the model start so the same records can be read again. hadInput_
// and the counters of silent steps and empty grids are kept, so they run on over the repeated
// period.
void meteointerpol::RewindInput()
{
    // Must be cleared, or NextRegressionRecord would return at once for method 2 and the run would
    // still count as ended.
    endFlag_ = 0;
    const MeteoDate start{startYear, startMonth, startDay, startHour};
    if (ReadsStationFiles(section_.method))
    {
        for (int slot = 0; slot < section_.stationFileCount; ++slot)
        {
            stationFiles_[slot]->Rewind(start);
        }
    }
    // Asked by pointer rather than by method, so any regression file or grid list that was opened
    // is rewound.
    if (regressionFile_)
    {
        regressionFile_->Rewind(start);
    }
    if (gridList_)
    {
        gridList_->Rewind(start);
    }
    // The next AdvanceInput takes this as the previous date in its spacing check; the date of the
    // last record read would make the first step look like a jump backwards.
    date_ = start;
}

// Turns the regression file's current record into profile_. It has to follow each successful read,
// otherwise the profile belongs to an earlier date than the record.
void meteointerpol::TakeRegressionRecord()
{
    profile_ = regressionkernel::ProfileOfRecord(regressionFile_->Coefficients().data());
    // The grids' nodata value marks a profile or a trend plane missing, as it marks a station
    // value, whatever N: taken as an intercept it would reach the grid.
    const double missing = -section_.nodata - 1.0;
    // The replacement lies just below the limit that StepHasInput tests: with section_.nodata = 9
    // a missing profile becomes -10, and a[1] >= -9 is false.
    if (profile_.a[1] == nodata)
    {
        profile_.a[1] = missing;
    }
    // Tested separately from a[1], since either one can be missing while the other is valid.
    if (profile_.c0 == nodata)
    {
        profile_.c0 = missing;
    }
}

// Leaves the object on the first record, with profile_ and date_ already set, so the first step
// needs no call of NextRegressionRecord.
void meteointerpol::OpenRegressionFile(int /*fileIndex*/)
{
    regressionFile_ =
        std::make_unique<RegressionFile>(*diagnostics, variableName_, section_.regressionFileName);
    regressionFile_->Open(MeteoDate{startYear, startMonth, startDay, startHour});
    regressionFile_->AllocateBlock(RegressionFile::kBlockRecords);
    TakeRegressionRecord();
    date_ = regressionFile_->Date();
}

void meteointerpol::NextRegressionRecord(int /*fileIndex*/)
{
    // With method 3 the station file decides the end of the data.
    const long end = section_.method == 3 ? std::numeric_limits<long>::max() : endKey;
    // With method 3 the file is moved on even after endFlag_ is set, to keep pace with the station
    // files.
    if (endFlag_ != 0 && section_.method != 3)
    {
        return;
    }
    if (!regressionFile_->NextRecord(end))
    {
        if (section_.method != 3)
        {
            endFlag_ = 1;
        }
        // Without a new record profile_ keeps the coefficients of the last one read.
        return;
    }
    TakeRegressionRecord();
    // Method 3 must not set date_ here: AdvanceInput compares it with this file's date, and the
    // comparison would then always succeed.
    if (section_.method == 2)
    {
        date_ = regressionFile_->Date();
    }
}

// The list of grids is read by the same class as the station files. The header has to be read
// before its coordinates are used for the georeference below.
void meteointerpol::SeekStartDateGridList()
{
    gridList_ =
        std::make_unique<StationFile>(*diagnostics, variableName_, section_.stationFileName[0],
                                      section_.additionalColumns[0], section_.nodata, true);
    gridList_->ReadHeader();
    gridList_->SeekStartDate(MeteoDate{startYear, startMonth, startDay, startHour});
    gridList_->AllocateBlock(kGridListBlock);
    gifMapping = section_.gifMapping;
    // The header's first column: the cell size and the lower-left corner of the listed grids.
    SetGifGeoReference(gridList_->X()[1], gridList_->Y()[1], gridList_->Altitudes()[1], zoneGrid_);
    date_ = gridList_->Date();
}

void meteointerpol::NextGridListRecord()
{
    if (!gridList_->NextRecord(endKey))
    {
        endFlag_ = 1;
    }
}

// Reads the grid named in the current record into result_. The name -9999 repeats the last valid
// grid: the entries a, -9999, b read a, a, b. Only a list without any valid name so far stops the
// run.
void meteointerpol::ReadListedGrid()
{
    ResetCtrlC();
    const std::string& current = gridList_->GridName();
    if (current == "-9999")
    {
        if (lastValidGridName_.empty())
        {
            Fail(kNoValidGridName,
                 "interpolation method 9 (read from grid) no valid grid name was found (-9999 as "
                 "input) and no last valid grid name present (i.e., simulation starts, when input "
                 "list file contains -9999 only)");
        }
    }
    else
    {
        lastValidGridName_ = current;
    }
    ReadGrid(lastValidGridName_.c_str(), result_, 0, false, false, 0.0, false, true, false, false);
    ArmCtrlC();
    // Has to come after ReadGrid, as it inspects result_ and names the grid by lastValidGridName_.
    WarnEmptyListedGrid();
}

// Counts the values of the grid just read over all MPI ranks and warns if there are none. The
// reduction is collective, so every rank must call this for the same step, and no return may be
// placed before it.
void meteointerpol::WarnEmptyListedGrid()
{
    // A listed grid without any value in the basin (a radar image that failed, say) is read as
    // nodata cells always are: through the scaling factor and the limits.
    const Matrix regions = gridPool[GetGridIndex("MPIRegions")].data;
    const double instance = rank;
    long values = 0;
    for (int row = firstRow; row <= lastRow; ++row)
    {
        // Rows with a known column range are searched only within it, otherwise from column 1 to
        // ncols.
        const int first = columnRange != nullptr ? columnRange[row].first : 1;
        const int last = columnRange != nullptr ? columnRange[row].last : ncols;
        for (int column = first; column <= last; ++column)
        {
            // A cell counts only on the rank its region number names, and only inside the zone
            // grid, so values outside the basin do not hide an empty grid.
            if (zoneGrid_[row][column] != nodata && regions[row][column] == instance &&
                result_[row][column] != nodata)
            {
                ++values;
            }
        }
    }
    long allValues = values;
    MPI_Allreduce(&values, &allValues, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
    // A rank whose own part is empty stays quiet as long as another rank found a value.
    if (allValues > 0)
    {
        return;
    }
    const std::string name = lastValidGridName_ + " (" + inputchecks::DateText(date_) + ")";
    // The first empty grid is described in full, later ones only raise the count that
    // ReportStepsWithoutStations prints.
    if (emptyGrids_++ == 0)
    {
        firstEmptyGrid_ = name;
        const interpolationkernel::Limits limits{section_.limit[1], section_.limit[2],
                                                 section_.limit[3], section_.limit[4]};
        *diagnostics << "WARNING: the grid " << name << " listed in " << gridList_->Path()
                     << " for " << variableName_
                     << " holds no value in the basin, only nodata: its cells become "
                     << ValueText(interpolationkernel::ApplyLimits(nodata * section_.scalingFactor,
                                                                   limits))
                     << " (the nodata value " << ValueText(nodata)
                     << " times the scaling factor, through the limits of "
                     << SectionPlace(variableName_) << "); the end of the run counts such grids"
                     << DiagStream::kEndEntry;
    }
}

// The arguments run from hour to year, the reverse of MeteoDate's order. All four are long, so a
// caller who mixes them up gets no error from the compiler.
void meteointerpol::GetDataDate(long& hour, long& day, long& month, long& year)
{
    hour = date_.hour;
    day = date_.day;
    month = date_.month;
    year = date_.year;
}

int meteointerpol::IsEndOfData()
{
    return endFlag_ != 0 ? 1 : 0;
}

// Passes on the date of the current record, so an input must have been opened or advanced before.
// The order here is year, month, day, hour, unlike in GetDataDate.
void meteointerpol::SetDateKey()
{
    SetEndOfRun(date_.year, date_.month, date_.day, date_.hour);
}
