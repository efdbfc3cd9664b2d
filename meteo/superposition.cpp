/*
 * Blends input grids from the grid pool into one output grid per entity, cell by cell, with
 * weights that depend on the region a cell lies in. The owning module reads the entity blocks of
 * its control file section; each block is parsed, checked against the region table and turned into
 * an object that holds input pointers, a weight table and a registered output grid. At run time
 * the grids are computed first, then written and added to zone statistics, since writing uses the
 * date and the statistic interval that the computation set. Entities keep a reference to the
 * module and use its pool, dimensions and region ranks, so they must be released while the module
 * is still alive.
 */
#include "meteo/superposition.h"

#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"
#include "framework/zonalstatistic.h"

namespace
{

constexpr const char* kBlanks = " \t\r\n\v\f";
// The weights of one region over all inputs may miss 1 by this much, to allow for rounded
// decimals: three times 0.33333 gives 0.99999 and passes, three times 0.333 gives 0.999 and is
// refused.
constexpr double kWeightSumTolerance = 1e-4;
constexpr int kMaxLayers = 3;
// Entry k here pairs with entry k of kWeightGrids: the first names the grid of region codes of
// layer k, the second the grid of that layer's share in the cell. Both arrays must keep the same
// order.
constexpr const char* kRegionGrids[kMaxLayers] = {"regression_regions", "regression_regions2",
                                                  "regression_regions3"};
constexpr const char* kWeightGrids[kMaxLayers] = {"regression_weights1", "regression_weights2",
                                                  "regression_weights3"};

// The result is a view into text and lives no longer than it does. Text of nothing but blanks
// gives an empty view.
std::string_view Trim(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
    {
        return {};
    }
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Without a blank after the token find_first_of gives npos and substr takes the rest; otherwise
// later words are dropped, so "temp old" gives "temp".
std::string FirstToken(std::string_view text)
{
    const std::string_view trimmed = Trim(text);
    return std::string(trimmed.substr(0, trimmed.find_first_of(kBlanks)));
}

std::vector<std::string> SplitList(std::string_view text)
{
    std::vector<std::string> tokens;
    SplitString(text, "\n\t ;,\r", tokens, false);
    return tokens;
}

// The whole token as a number, or false.
bool WholeLong(const std::string& token, long& value)
{
    // An empty token would leave end on the terminating null and pass as the number 0, so it is
    // refused first. A token without digits leaves end at its start and fails the test below.
    if (token.empty())
    {
        return false;
    }
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success; an error left by an earlier
    // call would otherwise refuse a good number.
    errno = 0;
    value = std::strtol(token.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

bool WholeDouble(const std::string& token, double& value)
{
    if (token.empty())
    {
        return false;
    }
    char* end = nullptr;
    value = std::strtod(token.c_str(), &end);
    // The finite test refuses "nan" and "inf", which strtod reads as numbers, and values too large
    // for a double, which it returns as infinity.
    return *end == '\0' && std::isfinite(value);
}

}  // namespace

namespace superpositionsection
{

// Reads "name { key = value; ... }" in one pass over views of text. On failure it returns false
// with the key concerned and the reason, and block keeps what was read so far, so the caller can
// still name the entity. Grid names, region codes and weights remain text here; the constructor
// checks them against the pool and the region table.
bool ParseEntityBlock(std::string_view text, EntityBlock& block, std::string& key,
                      std::string& what)
{
    // Output values left from an earlier call would be reported as given twice.
    block = EntityBlock{};
    const std::size_t open = text.find('{');
    if (open == std::string_view::npos)
    {
        key = '{';
        what = "the block has no \"{\"";
        return false;
    }
    block.name = FirstToken(text.substr(0, open));
    if (block.name.empty())
    {
        key = '{';
        what = "no entity name stands before \"{\"";
        return false;
    }
    // The first "}" after the brace ends the block; text behind it is not looked at.
    const std::size_t close = text.find('}', open);
    if (close == std::string_view::npos)
    {
        key = '}';
        what = "no \"}\" closes the block";
        return false;
    }
    std::string_view body = text.substr(open + 1, close - open - 1);

    // The keys each input needs next, in order; empty between inputs.
    std::string_view expected;
    // Parallel to outputKeys: entry k is the field that key k fills. Both loops over the keys
    // below rely on the same order.
    std::string* outputs[] = {&block.outputGrid, &block.writeCode, &block.outputTable,
                              &block.statCode};
    const char* outputKeys[] = {"outputgrid", "writecode", "outputtable", "statcode"};
    while (!Trim(body).empty())
    {
        // When no ";" is left, end is npos and the statement is the whole remainder. That case is
        // refused only after the key has been cut out, so the message can name it.
        const std::size_t end = body.find(';');
        const std::string_view statement = body.substr(0, end);
        const std::size_t equals = statement.find('=');
        if (equals == std::string_view::npos)
        {
            key = FirstToken(statement);
            what = "no \"=\" follows the key";
            return false;
        }
        key = std::string(Trim(statement.substr(0, equals)));
        const std::string_view value = statement.substr(equals + 1);
        if (end == std::string_view::npos)
        {
            what = "no \";\" ends its value";
            return false;
        }
        // Consuming the statement before it is interpreted lets every branch below simply
        // continue. The value stays valid, as it is a view into text and not into body.
        body.remove_prefix(end + 1);
        if (key.empty())
        {
            key = '=';
            what = "a value stands without its key";
            return false;
        }
        // While an input is incomplete no other key may come between its parts. A non-empty
        // expected implies that an input has been pushed, so back() has an element here.
        if (!expected.empty() && key != expected)
        {
            what = "the input of grid " + block.inputs.back().gridName + " has no \"" +
                   std::string(expected) +
                   "\" next (the keys of an input are entityinputgrid, regions and weights, in "
                   "this order)";
            // The message is to name the key that is missing, not the one found in its place.
            key = std::string(expected);
            return false;
        }
        if (key == "entityinputgrid")
        {
            block.inputs.push_back(EntityInput{FirstToken(value), {}, {}});
            if (block.inputs.back().gridName.empty())
            {
                what = "no grid name follows it";
                return false;
            }
            expected = "regions";
            continue;
        }
        if (key == "regions")
        {
            // Guards back() below, which needs at least one element.
            if (block.inputs.empty())
            {
                what = "it stands before any entityinputgrid";
                return false;
            }
            block.inputs.back().regionCodes = SplitList(value);
            expected = "weights";
            continue;
        }
        if (key == "weights")
        {
            if (block.inputs.empty())
            {
                what = "it stands before any entityinputgrid";
                return false;
            }
            block.inputs.back().weights = SplitList(value);
            expected = {};
            continue;
        }
        // The four output keys may stand before, between or after complete inputs, each once. An
        // empty field marks a key not yet given, which is why an empty value has to be refused
        // too.
        bool known = false;
        for (std::size_t k = 0; k < std::size(outputKeys); ++k)
        {
            if (key != outputKeys[k])
            {
                continue;
            }
            known = true;
            if (!outputs[k]->empty())
            {
                what = "it is given twice";
                return false;
            }
            *outputs[k] = FirstToken(value);
            if (outputs[k]->empty())
            {
                what = "no value follows it";
                return false;
            }
        }
        if (!known)
        {
            what =
                "no such key (keys: entityinputgrid, regions, weights, outputgrid, writecode, "
                "outputtable, statcode)";
            return false;
        }
    }
    // The body ended in the middle of an input, for instance after regions but before weights.
    if (!expected.empty())
    {
        key = std::string(expected);
        what = "the input of grid " + block.inputs.back().gridName + " ends without it";
        return false;
    }
    // All four output keys are required, and the first one missing in this order is reported. A
    // block without any input passes here; if there are regions, the constructor refuses it
    // because its weights sum to 0.
    for (std::size_t k = 0; k < std::size(outputKeys); ++k)
    {
        if (outputs[k]->empty())
        {
            key = outputKeys[k];
            what = "the block lacks it";
            return false;
        }
    }
    return true;
}

}  // namespace superpositionsection

// The type is complete only from here on, so the code that creates, uses or destroys it has to
// follow this definition.
struct cSuperposition::Statistic
{
    RegionalSuperposition::ZoneStatistic zones;
};

// Checks everything that needs no resources first and takes the output grid, its pool entry and
// the statistic last, inside a try block. The code after each Refuse assumes that the tested
// condition holds, so Refuse must not return.
cSuperposition::cSuperposition(RegionalSuperposition& owner, const std::string& text)
    : owner_(owner)
{
    superpositionsection::EntityBlock block;
    std::string key;
    std::string what;
    const std::string section = std::string("[") + owner_.moduleName + "]";
    if (!superpositionsection::ParseEntityBlock(text, block, key, what))
    {
        owner_.Refuse(kControlFileError,
                      "malformed entity block in " + section + ", entity " +
                          (block.name.empty() ? QuotedText(Trim(text)) : block.name) + ", key \"" +
                          key + "\": " + what);
    }
    name_ = block.name;
    // Without a rank table m is 0: every input must then come with empty lists of regions and
    // weights, and no layer is looked up.
    const int m = owner_.regionRank_ != nullptr ? owner_.regionCount_ : 0;
    // Rank 1 to m of a region code, 0 for a code outside the table or not in use. It is called
    // only for positions up to m, hence never when the rank table is null.
    const auto rankOf = [&](long code)
    { return code < 0 || code > owner_.maxRegionCode_ ? 0 : owner_.regionRank_[code]; };

    for (const superpositionsection::EntityInput& in : block.inputs)
    {
        // Index 0 means not found; real pool entries start at 1.
        const int index = owner_.FindGrid(in.gridName.c_str(), true);
        if (index == 0)
        {
            owner_.Refuse(kGridNotFound,
                          "\n---------------- !!! ERROR !!!  --------------------------\n" +
                              in.gridName +
                              " not found in memory,\nThese data are needed as an "
                              "entityinputgrid of the entity " +
                              name_ + " in " + section +
                              " \nif they are interpolated data, please specify an interpolator "
                              "for\n" +
                              in.gridName +
                              " in the control file or read it in as a standardfile,\n"
                              "-----------------------------------------------------------\n");
        }
        // The data pointer is taken once and used in every step, so an input grid must stay where
        // it is as long as the entity computes. The order of inputs_ equals that of block.inputs,
        // and the columns of weights_ depend on it.
        inputs_.push_back(Input{in.gridName, owner_.gridPool[index].data});

        const std::string head = "\nerror reading regions in " + std::string(owner_.moduleName) +
                                 " entity: " + name_ + ", inputgrid " + in.gridName;
        const int count = static_cast<int>(in.regionCodes.size());
        if (count != m)
        {
            owner_.Refuse(kEntityRegions,
                          head + "\nThe number of regions here (" + std::to_string(count) +
                              ") does not equal the number of" + "\nregions in the regiongrid (" +
                              std::to_string(m) + ")\n");
        }
        // The code at position k must have rank k, so that the weight at the same position belongs
        // to that rank. With codes 2, 5 and 9 of ranks 1, 2 and 3, the list "2 9 5" fails at
        // position 2: code 9 has rank 3, and the message asks for 5.
        for (int k = 1; k <= count; ++k)
        {
            const std::string& token = in.regionCodes[static_cast<std::size_t>(k - 1)];
            long code = 0;
            const bool number = WholeLong(token, code);
            const int rank = number ? rankOf(code) : 0;
            if (rank == k)
            {
                continue;
            }
            const std::string tail =
                "regardless of their actual weight for this superposition instance\n";
            // The code exists but stands at the wrong position. The table maps codes to ranks, so
            // the code expected here is found by searching it for rank k.
            if (rank != 0)
            {
                long expectedCode = 0;
                for (long c = 0; c <= owner_.maxRegionCode_; ++c)
                {
                    if (owner_.regionRank_[c] == k)
                    {
                        expectedCode = c;
                        break;
                    }
                }
                owner_.Refuse(kEntityRegions,
                              head + "\nregion on position " + std::to_string(k) +
                                  " in the region list should have value " +
                                  std::to_string(expectedCode) + "\nbut was read as " + token +
                                  "\nAll regions must be listet in ascending order here\n" + tail);
            }
            // Reached by codes that the rank table does not hold and by tokens that are no whole
            // number.
            owner_.Refuse(kEntityRegions,
                          head + "\nregion on position " + std::to_string(k) + " was read as " +
                              token + "\nThere is now region with this code in the region grid\n" +
                              "\nOnly the region codes from the region grid must be listet in "
                              "ascending order here\n" +
                              tail);
        }

        const std::string weightHead = "\nerror reading weights for regions in " +
                                       std::string(owner_.moduleName) + " entity: " + name_ +
                                       ", inputgrid " + in.gridName;
        if (in.weights.size() != in.regionCodes.size())
        {
            owner_.Refuse(kEntityWeights, weightHead + "\nThe number of regions (" +
                                              std::to_string(count) +
                                              ") does not equal the number of weights (" +
                                              std::to_string(in.weights.size()) + ")\n");
        }
    }

    const std::size_t n = inputs_.size();
    // One row of n weights per region rank, stored flat: the weight of input i in rank r is at r *
    // n + i. With 3 inputs, rank 2 and input 1 use entry 7. Row 0 stays unused, since rank 0 means
    // no region, and saves shifting the rank in CellValue.
    weights_.assign(static_cast<std::size_t>(m + 1) * n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
    {
        const superpositionsection::EntityInput& in = block.inputs[i];
        for (int r = 1; r <= m; ++r)
        {
            const std::string& token = in.weights[static_cast<std::size_t>(r - 1)];
            double weight = 0.0;
            if (!WholeDouble(token, weight))
            {
                owner_.Refuse(kEntityWeights,
                              "\nerror reading weights for regions in " +
                                  std::string(owner_.moduleName) + " entity: " + name_ +
                                  ", inputgrid " + in.gridName + "\nthe weight on position " +
                                  std::to_string(r) + " (" + token + ") is not a number\n");
            }
            weights_[static_cast<std::size_t>(r) * n + i] = weight;
        }
    }
    // The sum runs over the inputs for one region, not over the regions of one input. Single
    // weights are not limited: 1.5 and -0.5 pass together. The shares in the layer weight grids
    // are not checked here.
    for (int r = 1; r <= m; ++r)
    {
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i)
        {
            sum += weights_[static_cast<std::size_t>(r) * n + i];
        }
        // Written as a negated comparison so that a sum that is not a number is refused as well.
        if (!(std::fabs(sum - 1.0) <= kWeightSumTolerance))
        {
            owner_.Refuse(kEntityWeights,
                          "\nerror reading weights for regions in " +
                              std::string(owner_.moduleName) + "\nentity: " + name_ + "\nregion " +
                              std::to_string(r) + ": The sum of all weights is not 1.0 but " +
                              NumberText(sum) + " \n");
        }
    }

    const auto wholeNumber = [&](const std::string& token, const char* keyName)
    {
        long value = 0;
        if (!WholeLong(token, value))
        {
            owner_.Refuse(kControlFileError, "malformed entity block in " + section + ", entity " +
                                                 name_ + ", key \"" + keyName + "\": " + token +
                                                 " is not a whole number");
        }
        return value;
    };
    long writeCode = wholeNumber(block.writeCode, "writecode");
    const long statCode = wholeNumber(block.statCode, "statcode");
    // TakeWriteCode may replace the code, so the range check has to come after it.
    if (writeCode == kWriteCodeOff && owner_.diagnostics != nullptr)
    {
        writeCode = TakeWriteCode(*owner_.diagnostics, SectionPlace(section) + ", entity " + name_,
                                  "writecode", kWriteCodeOff);
    }
    // Checked while still a long, because the cast to int below could turn a huge number into one
    // that looks valid.
    if (!kWriteCodeRange.Holds(static_cast<double>(writeCode)))
    {
        owner_.Refuse(kControlFileError,
                      RangeMessage(SectionPlace(section) + ", entity " + name_, "writecode",
                                   static_cast<double>(writeCode), kWriteCodeRange));
    }
    writeCode_ = static_cast<int>(writeCode);
    outputGridName_ = block.outputGrid;

    // Layers of region and weight grids, as far as the pool holds both.
    if (m > 0)
    {
        // There are never more layers than regions: with 2 regions the third pair of grids is not
        // looked up. The loop stops at the first incomplete pair, so the layers in use are 0 to
        // layers_ - 1 without a gap.
        for (int k = 0; k < std::min(m, kMaxLayers); ++k)
        {
            const int regionIndex = owner_.FindGrid(kRegionGrids[k], false);
            const int weightIndex = owner_.FindGrid(kWeightGrids[k], false);
            if (regionIndex == 0 || weightIndex == 0)
            {
                break;
            }
            regionGrids_[k] = owner_.gridPool[regionIndex].data;
            weightGrids_[k] = owner_.gridPool[weightIndex].data;
            layers_ = k + 1;
        }
    }
    // Each cell holds the rank of the instance that computes it. Comparing it with owner_.rank
    // keeps an instance to its own cells.
    regions_ = owner_.gridPool[owner_.GetGridIndex("MPIRegions")].data;

    // The output grid in the lowest pool entry that holds none.
    int index = 1;
    while (index < kNoFreeGridIndex && owner_.gridPool[index].internalName != nullptr)
    {
        ++index;
    }
    if (index >= kNoFreeGridIndex)
    {
        owner_.Refuse(kNoFreeGrid, "no free grid anymore, allowed number of grids is " +
                                       std::to_string(kNoFreeGridIndex) + "! (entity " + name_ +
                                       " in " + section + ")");
    }
    const int firstRow = owner_.firstRow;
    const int lastRow = owner_.lastRow;
    const int ncols = owner_.ncols;
    const double nodata = owner_.nodata;
    output_ = owner_.matrix(firstRow, lastRow, 1, ncols, owner_.nrows);
    // The destructor does not run when a constructor throws, so from the allocation on, the rows,
    // the pool entry and the statistic have to be given back by hand.
    try
    {
        owner_.RegisterGrid(index, outputGridName_.c_str(), output_, nullptr, 1, name_.c_str(),
                            writeCode_, firstRow, lastRow);
        // Set only once registration has succeeded, so that ReleaseSuperposition does not free a
        // pool entry that this entity never took.
        outputIndex_ = index;
        // Cells that are not this instance's hold nodata too, so that no cell outside the basin
        // reads as a value of 0.
        const double instance = owner_.rank;
        for (int row = firstRow; row <= lastRow; ++row)
        {
            for (int column = 1; column <= ncols; ++column)
            {
                output_[row][column] =
                    regions_[row][column] == instance && owner_.zoneGrid[row][column] != nodata
                        ? 0.0
                        : nodata;
            }
        }
        if (block.outputTable.size() > static_cast<std::size_t>(kMaxNameLength - 1))
        {
            owner_.Refuse(kControlFileError, "malformed entity block in " + section + ", entity " +
                                                 name_ +
                                                 ", key \"outputtable\": the file name is longer "
                                                 "than 1199 characters");
        }
        statistic_ = std::make_unique<Statistic>();
        owner_.OpenZoneStatistic(statistic_->zones, block.outputTable, static_cast<int>(statCode),
                                 4, name_, owner_.moduleName, owner_.statisticTable_,
                                 owner_.statisticCapacity_);
    }
    catch (...)
    {
        ReleaseSuperposition();
        throw;
    }
}

// ReleaseSuperposition sets output_ to null, so the rows are not freed a second time here. The
// owner must still exist, as its dimensions are needed.
cSuperposition::~cSuperposition()
{
    // Without ReleaseSuperposition the pool may be gone: only the grid's own rows are freed.
    if (output_ != nullptr)
    {
        owner_.DeleteMatrix(output_, owner_.firstRow, owner_.lastRow, 1, owner_.ncols);
    }
}

// Sums input * regional weight * layer share over layers and inputs. Take inputs 10 and 20, a
// first layer with share 0.7 and weights 1 and 0, and a second with share 0.3 and weights 0.5 and
// 0.5: 7 + 1.5 + 3 = 11.5. The row pointers must belong to one row and follow the order of the
// layers and of inputs_.
double cSuperposition::CellValue(const double* const* regionRows, const double* const* weightRows,
                                 const double* const* inputRows, int column) const
{
    const std::size_t n = inputs_.size();
    const double nodata = owner_.nodata;
    double value = 0.0;
    for (int k = 0; k < layers_; ++k)
    {
        const int code = static_cast<int>(regionRows[k][column]);
        // Tested before the rank table is indexed. A layer without a usable region is skipped, and
        // its share is not spread over the other layers.
        if (code <= 0 || code > owner_.maxRegionCode_)
        {
            continue;
        }
        const int rank = owner_.regionRank_[code];
        if (rank == 0)
        {
            continue;
        }
        const double layerWeight = weightRows[k][column];
        const double* weights = weights_.data() + static_cast<std::size_t>(rank) * n;
        for (std::size_t i = 0; i < n; ++i)
        {
            // A term that weighs nothing adds nothing, whatever its input holds.
            if (weights[i] == 0.0 || layerWeight == 0.0)
            {
                continue;
            }
            const double input = inputRows[i][column];
            // Values at or below nodata count as missing. One missing input that carries weight
            // makes the whole cell nodata, since a sum without it would have weights that no
            // longer add up to 1.
            if (input <= nodata)
            {
                return nodata;
            }
            value += input * weights[i] * layerWeight;
        }
    }
    return value;
}

// Computes one time step. It opens the statistic interval that WriteResults completes, and keeps
// the date for it.
void cSuperposition::ComputeSuperposition(long hour, long day, long month, long year)
{
    date_[0] = year;
    date_[1] = month;
    date_[2] = day;
    date_[3] = hour;
    statistic_->zones.statistic->NewInterval();
    const Matrix zone = owner_.zoneGrid;
    const double nodata = owner_.nodata;
    const double instance = owner_.rank;
    const ColumnRange* ranges = owner_.columnRange;
    const int ncols = owner_.ncols;
    // Per thread the rows of the input grids that the cells of a row read, taken once per row.
    const std::size_t n = inputs_.size();
    const std::size_t threads = static_cast<std::size_t>(std::max(omp_get_max_threads(), 1));
    // The buffer is sized before the parallel loop, because growing it inside would move it under
    // threads already using it. It is replaced only when too small, so later steps normally
    // allocate nothing.
    if (inputRows_.size() < threads * n)
    {
        inputRows_.assign(threads * n, nullptr);
    }
#pragma omp parallel for schedule(runtime)
    // Rows can run in any order and on any thread: each iteration writes only its own output row
    // and the pointer slice of its thread.
    for (int row = owner_.firstRow; row <= owner_.lastRow; ++row)
    {
        const double* regionRows[kMaxLayers] = {};
        const double* weightRows[kMaxLayers] = {};
        for (int k = 0; k < layers_; ++k)
        {
            regionRows[k] = regionGrids_[k][row];
            weightRows[k] = weightGrids_[k][row];
        }
        // Thread t uses entries t * n to t * n + n - 1; with 3 inputs, thread 2 has entries 6 to
        // 8.
        const double** inputRows =
            inputRows_.data() + static_cast<std::size_t>(omp_get_thread_num()) * n;
        for (std::size_t i = 0; i < n; ++i)
        {
            inputRows[i] = inputs_[i].grid[row];
        }
        const double* zoneRow = zone[row];
        const double* owners = regions_[row];
        double* output = output_[row];
        // Both bounds are inclusive, and columns count from 1.
        const int first = ranges != nullptr ? ranges[row].first : 1;
        const int last = ranges != nullptr ? ranges[row].last : ncols;
        for (int column = first; column <= last; ++column)
        {
            // Skipped cells keep the nodata that the constructor wrote, which used this same test.
            if (zoneRow[column] == nodata || owners[column] != instance)
            {
                continue;
            }
            output[column] = CellValue(regionRows, weightRows, inputRows, column);
        }
    }
}

// Needs ComputeSuperposition for the same step before it. The grid is written first, then the
// instance's own cells are added to the statistic of their zones, and the interval is closed with
// the stored date.
void cSuperposition::WriteResults()
{
    owner_.WriteResultGrids(outputIndex_, true, false);
    zonalstatistic& statistic = *statistic_->zones.statistic;
    const Matrix zone = owner_.zoneGrid;
    const double nodata = owner_.nodata;
    const double instance = owner_.rank;
    const ColumnRange* ranges = owner_.columnRange;
    for (int row = owner_.firstRow; row <= owner_.lastRow; ++row)
    {
        const int first = ranges != nullptr ? ranges[row].first : 1;
        const int last = ranges != nullptr ? ranges[row].last : owner_.ncols;
        for (int column = first; column <= last; ++column)
        {
            const double code = zone[row][column];
            // The zone code becomes an index into zoneIndex, so it must lie between 0 and
            // maxZoneCode. The negated form also leaves out a code that is not a number.
            if (code == nodata || regions_[row][column] != instance ||
                owner_.zoneIndex == nullptr || !(code >= 0.0 && code <= owner_.maxZoneCode))
            {
                continue;
            }
            statistic.AddValue(row, column, owner_.zoneIndex[static_cast<int>(code)],
                               output_[row][column], 1.0);
        }
    }
    statistic.CompleteInterval(date_[0], date_[1], date_[2], date_[3], 1);
}

void cSuperposition::FlushStatistics()
{
    if (statistic_ && statistic_->zones.statistic)
    {
        statistic_->zones.statistic->FlushBuffer();
    }
}

// May be called more than once, and also on an entity whose constructor failed halfway: each
// resource is tested first and marked as gone afterwards. The statistic is closed before its
// object is destroyed.
void cSuperposition::ReleaseSuperposition()
{
    if (output_ != nullptr)
    {
        owner_.DeleteMatrix(output_, owner_.firstRow, owner_.lastRow, 1, owner_.ncols);
        output_ = nullptr;
    }
    if (outputIndex_ != 0)
    {
        owner_.FreeGrid(outputIndex_);
        outputIndex_ = 0;
    }
    if (statistic_ && statistic_->zones.statistic)
    {
        statistic_->zones.statistic->CloseStatistic();
    }
    statistic_.reset();
}

// With control flag 0 nothing is read and the list of entities stays empty. The region table is
// stored before the entities are read, because their constructors use it through the owner.
RegionalSuperposition::RegionalSuperposition(int& /*status*/, const SubModelArguments& args,
                                             const char* sectionName)
    : teilmodellklasse(args, sectionName, true),
      statisticTable_(args.statisticTable),
      statisticCapacity_(args.statisticCapacity),
      regionCount_(args.regionCount),
      maxRegionCode_(args.maxRegionCode),
      regionRank_(args.regionIndex)
{
    if (controlFlag == 0)
    {
        return;
    }
    // If reading fails, this class's destructor does not run. The file is closed here, and the
    // entities built so far are released explicitly, since their destructors free the rows but not
    // the pool entries.
    try
    {
        ReadEntities();
        CloseControlFile();
    }
    catch (...)
    {
        if (controlFile != nullptr)
        {
            std::fclose(controlFile);
            controlFile = nullptr;
        }
        for (auto& entity : entities_)
        {
            entity->ReleaseSuperposition();
        }
        entities_.clear();
        throw;
    }
}

// Clears the entities while the members and the base class they refer to still exist.
RegionalSuperposition::~RegionalSuperposition()
{
    entities_.clear();
}

// Passes errors found by an entity on to the module's Fail.
void RegionalSuperposition::Refuse(int code, const std::string& what)
{
    Fail(code, what);
}

void RegionalSuperposition::ReadEntities()
{
    const std::string section = std::string("[") + moduleName + "]";
    std::string line;
    if (!ReadRestOfLine(controlFile, line) || line.find("NumberOfEntities") == std::string::npos)
    {
        Fail(kNoEntityCount,
             "could not read \"NumberOfEntities\" keyword in section " + section + "\n\n");
    }
    // Starting at the keyword keeps an "=" earlier in the line from being taken for the one that
    // precedes the count.
    const std::string_view rest = std::string_view(line).substr(line.find("NumberOfEntities"));
    const std::size_t equals = rest.find('=');
    // Without "=" end becomes npos as well, so the single test below covers both missing
    // characters before the positions are used for arithmetic. From "NumberOfEntities = 3;" the
    // piece " 3" is cut out and trimmed to "3".
    const std::size_t end = equals == std::string_view::npos ? equals : rest.find(';', equals);
    long count = 0;
    if (end == std::string_view::npos ||
        !WholeLong(std::string(Trim(rest.substr(equals + 1, end - equals - 1))), count) ||
        count < 0)
    {
        Fail(kControlFileError, "error in control file, " + section + ": " + QuotedText(line) +
                                    " gives no number of entities (NumberOfEntities = n;)");
    }
    // A switched-on superposition without entities would do nothing; each entity takes an entry
    // of the grid pool for its output.
    constexpr long kMostEntities = kNoFreeGridIndex - 1;
    // Control flag 0 switches the superposition off.
    CheckRange(*diagnostics, SectionPlace(section), "NumberOfEntities", static_cast<double>(count),
               ValueRange{1.0, static_cast<double>(kMostEntities)});
    for (long e = 1; e <= count; ++e)
    {
        // A block is the lines up to and including the first one that holds "}".
        std::string block;
        bool closed = false;
        while (!closed && ReadRestOfLine(controlFile, line))
        {
            if (line.size() > static_cast<std::size_t>(kMaxNameLength))
            {
                Fail(kControlFileError, "error in control file, " + section + ": the line " +
                                            QuotedText(line) + " of entity " + std::to_string(e) +
                                            " is longer than " + std::to_string(kMaxNameLength) +
                                            " characters");
            }
            // The line break keeps tokens of neighbouring lines apart: a region list ending in 2
            // and continued with 3 would otherwise read 23.
            block += line + "\n";
            // Whatever follows "}" on this line belongs to the finished block and is ignored, so
            // the next entity has to start on a new line.
            closed = line.find('}') != std::string::npos;
        }
        if (!closed)
        {
            Fail(kControlFileError, "malformed entity block in " + section + ", entity " +
                                        std::to_string(e) + " of " + std::to_string(count) +
                                        ", key \"}\": the control file ends before the block "
                                        "is closed");
        }
        // The entity registers its output grid while it is built, so a later block can name that
        // grid as input; a block cannot refer to an entity that comes after it.
        entities_.push_back(std::make_unique<cSuperposition>(*this, block));
        const cSuperposition& entity = *entities_.back();
        // Consumers look grids up by name and find the lowest entry: a name taken before hides
        // this entity's grid from them.
        const int found = FindGrid(entity.Name().c_str(), true);
        if (found != entity.PoolIndex())
        {
            *diagnostics << "WARNING: the pool already holds a grid named " << entity.Name()
                         << " (entry " << found << ") when " << section << " registers its entity "
                         << entity.Name() << " (entry " << entity.PoolIndex()
                         << "): every module that looks the name up takes the grid of entry "
                         << found << ", not the entity's" << DiagStream::kEndEntry;
        }
    }
}

void RegionalSuperposition::Run(long hour, long day, long month, long year)
{
    if (controlFlag == 0)
    {
        return;
    }
    StoreDate(hour, day, month, year);
    // Entities run one after another in control file order, so one that takes an earlier entity's
    // output as input reads the values of the current step.
    for (auto& entity : entities_)
    {
        entity->ComputeSuperposition(hour, day, month, year);
    }
}

void RegionalSuperposition::WriteEntities()
{
    if (controlFlag == 0)
    {
        return;
    }
    for (auto& entity : entities_)
    {
        entity->WriteResults();
    }
}

void RegionalSuperposition::FlushStatistics()
{
    if (controlFlag == 0)
    {
        return;
    }
    for (auto& entity : entities_)
    {
        entity->FlushStatistics();
    }
}

// The entities go first because they free their rows and pool entries through this module. The
// list is empty afterwards, which leaves nothing for the destructor to free.
void RegionalSuperposition::ReleaseModule()
{
    for (auto& entity : entities_)
    {
        entity->ReleaseSuperposition();
    }
    entities_.clear();
    teilmodellklasse::ReleaseModule();
}
