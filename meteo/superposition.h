#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/teilmod.h"

class RegionalSuperposition;

// The entity blocks of "[RegionalSuperposition]" as written: statements "key = value;" between
// "{" and "}", the entity's name before "{".
namespace superpositionsection
{

struct EntityInput
{
    std::string gridName;
    std::vector<std::string> regionCodes;  // as listed
    std::vector<std::string> weights;      // as listed
};

struct EntityBlock
{
    std::string name;
    std::vector<EntityInput> inputs;
    std::string outputGrid;
    std::string writeCode;
    std::string outputTable;
    std::string statCode;
};

// Splits one block. Each input is "entityinputgrid", "regions" and "weights" in this order; the
// output keys "outputgrid", "writecode", "outputtable" and "statcode" stand once each, anywhere
// outside the inputs. Single values are the first token of theirs, lists are split at blanks,
// tabs, newlines and commas. A block that does not read returns false with the key at fault (or
// the missing mark) in key and what is wrong in what.
bool ParseEntityBlock(std::string_view text, EntityBlock& block, std::string& key,
                      std::string& what);

}  // namespace superpositionsection

// One entity: a grid formed every step as the sum over the region layers of the cell (up to
// three, from the region weight grids) of the layer's weight times the sum of its inputs, each
// weighted for the layer's region; registered in the pool under the entity's name, with its zone
// statistic.
class cSuperposition
{
public:
    // Parses the block and builds the entity over the owner's regions, rows and pool; failures
    // are fatal through the owner: 17 a block that does not read, 33 an input grid not in the
    // pool, 134 region codes not the regions in ascending order, 135 weights not one per region
    // or not summing to 1 for a region, 12 no free pool entry.
    cSuperposition(RegionalSuperposition& owner, const std::string& text);
    virtual ~cSuperposition();
    cSuperposition(const cSuperposition&) = delete;
    cSuperposition& operator=(const cSuperposition&) = delete;

    // Writes the output grid as its write code asks and feeds the zone statistic. Collective.
    virtual void WriteResults();
    virtual void FlushStatistics();
    // Forms the output grid of the step. A cell where an input that weighs in holds nodata
    // becomes nodata.
    virtual void ComputeSuperposition(long hour, long day, long month, long year);
    // Frees the output grid and its pool entry and closes the statistic.
    virtual void ReleaseSuperposition();

    const std::string& Name() const { return name_; }
    int PoolIndex() const { return outputIndex_; }

private:
    struct Input
    {
        std::string gridName;
        Matrix grid = nullptr;
    };
    // The value of an own cell, from the rows of its region, weight and input grids.
    double CellValue(const double* const* regionRows, const double* const* weightRows,
                     const double* const* inputRows, int column) const;

    RegionalSuperposition& owner_;
    std::string name_;
    std::vector<Input> inputs_;
    // Weight of input i for the region of rank r at r * inputs + i (r from 1).
    std::vector<double> weights_;
    std::string outputGridName_;
    int writeCode_ = 0;
    Matrix output_ = nullptr;
    int outputIndex_ = 0;
    int layers_ = 0;  // region layers in use, min(regions, 3)
    Matrix regionGrids_[3] = {};
    Matrix weightGrids_[3] = {};
    Matrix regions_ = nullptr;              // "MPIRegions"
    std::vector<const double*> inputRows_;  // per thread the input rows of the row computed
    long date_[4] = {0, 0, 0, 0};           // year, month, day, hour of the last computation
    struct Statistic;
    std::unique_ptr<Statistic> statistic_;
};

// Regional superposition: grids formed as region-weighted sums of other grids, entity by entity.
// Its section is required.
class RegionalSuperposition : public teilmodellklasse
{
public:
    // It takes the regions of args. Unlike the other sub-models it throws its fatal code and
    // leaves status as it is: 17 the section, its switch or an entity block not readable, 133 no
    // "NumberOfEntities" line, and the codes of the entities.
    RegionalSuperposition(int& status, const SubModelArguments& args, const char* sectionName);
    ~RegionalSuperposition() override;

    void ReleaseModule() override;
    // Forms every entity's grid of the step, after the interpolation.
    void Run(long hour, long day, long month, long year) override;
    // Writes the superposed grids of the step and their statistics. Collective.
    virtual void WriteEntities();
    // Writes the buffered statistics lines.
    virtual void FlushStatistics();

    int EntityCount() const { return static_cast<int>(entities_.size()); }
    const cSuperposition& Entity(int i) const { return *entities_[static_cast<std::size_t>(i)]; }

private:
    friend class cSuperposition;

    void ReadEntities();
    // Fatal with code, naming the section.
    [[noreturn]] void Refuse(int code, const std::string& what);

    StatisticEntry* statisticTable_ = nullptr;
    int statisticCapacity_ = 0;
    int regionCount_ = 0;              // m
    int maxRegionCode_ = 0;            // codes above have no rank
    const int* regionRank_ = nullptr;  // rank 1..m by code, 0 for no region; null: no table
    std::vector<std::unique_ptr<cSuperposition>> entities_;
};
